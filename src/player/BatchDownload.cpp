#include "player/BatchDownload.h"

#include "jobs/Failure.h"
#include "jobs/ChildProcess.h"
#include "base/TextCodecs.h"
#include "base/TextViewer.h"
#include "player/VideoUtil.h"
#include "jobs/Worker.h"

#include <QFile>
#include <QRegularExpression>

namespace {
// The list is a few kilobytes per series; anything far larger is not one.
constexpr qint64 kMaxListBytes = 16 * 1024 * 1024;
constexpr qint64 kReadPieceBytes = 64 * 1024;
} // namespace

QPointer<QThread> BatchDownload::start(const QString& listPath, const QString& folder,
                                       const std::optional<QString>& idmPath, const PlayerHeaders& headers) {
    return Worker::start(QStringLiteral("doBatch"),
                         [listPath, folder, idmPath, headers] { run(listPath, folder, idmPath, headers); });
}

QList<QByteArray> BatchDownload::idmEnvironment(const PlayerHeaders& headers) {
    // Always set, so that a value in our own environment never reaches a download it is not for.
    return {"LUMORA_IDM_REFERER=" + headers.referer.toUtf8(),
            "LUMORA_IDM_USER_AGENT=" + headers.userAgent.toUtf8(),
            QByteArray("LUMORA_IDM_CUT_ADS=") + (headers.cutAds ? "1" : "")};
}

QPointer<QThread> BatchDownload::checkIdm(const std::optional<QString>& idmPath) {
    return startAndWait(QStringLiteral("testIDM"), idmPath, {});
}

QPointer<QThread> BatchDownload::openList(const QString& listPath) {
    return startAndWait(QStringLiteral("testLinks"), TextViewer::program(), {listPath});
}

QPointer<QThread> BatchDownload::startAndWait(const QString& name, const std::optional<QString>& program,
                                              const QStringList& arguments) {
    return Worker::start(name, [program, arguments] {
        if (!program || program->isEmpty())
            throw Failure(QStringLiteral("no program set"));
        qint64 pid = 0;
        QString error;
        if (!ChildProcess::start(*program, arguments, &pid, &error))
            throw Failure(error);
        ChildProcess::waitForEnd(pid, CancelToken::current());
    });
}

QStringList BatchDownload::idmArguments(const QString& address, const QString& folder,
                                        const QString& fileName) {
    return {QStringLiteral("/d"), address,  QStringLiteral("/p"), folder,
            QStringLiteral("/f"), fileName, QStringLiteral("/n"), QStringLiteral("/a")};
}

QString BatchDownload::safeFileName(const QString& name) {
    QString out = name;
    for (QChar& c : out)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char('_');
    out.replace(QLatin1String(".."), QLatin1String("__"));
    return out;
}

std::optional<QStringList> BatchDownload::readLines(const QString& listPath) {
    QFile file(listPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxListBytes)
        return std::nullopt;
    // In pieces: one read of the whole cap would allocate all of it, however short the list.
    QByteArray bytes;
    for (QByteArray piece; bytes.size() <= kMaxListBytes && !(piece = file.read(kReadPieceBytes)).isEmpty();)
        bytes += piece;
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxListBytes)
        return std::nullopt;
    QString text;
    if (!TextCodecs::decodeLocaleStrict(bytes, &text))
        return std::nullopt;
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineEnd);
    // The break after the last line ends it; it starts no further line.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void BatchDownload::run(const QString& listPath, const QString& folder, const std::optional<QString>& idmPath,
                        const PlayerHeaders& headers) {
    const std::optional<QStringList> lines = readLines(listPath);
    if (!lines)
        throw Failure(QStringLiteral("cannot read the download list %1").arg(listPath));
    checkIdm(idmPath);
    for (const QString& line : *lines) {
        const QStringList pieces = line.trimmed().split(QLatin1Char('@'));
        if (pieces.size() < 2)
            return;
        const QString& address = pieces.at(1);
        // An option or a local file would reach the manager as such; the rest of the list still counts.
        if (!VideoUtil::isSafeLink(address))
            continue;
        if (!headers.addressPolicy.allowsUrl(address)) {
            qCWarning(lcWorker).noquote() << AddressPolicy::refusal(address);
            continue;
        }
        if (!idmPath || idmPath->isEmpty())
            throw Failure(QStringLiteral("no download manager set"));
        qint64 pid = 0;
        QString error;
        const QString fileName = safeFileName(pieces.at(0)) + QStringLiteral(".mp4");
        if (!ChildProcess::start(*idmPath, idmArguments(address, folder, fileName), &pid, &error,
                                 idmEnvironment(headers)))
            throw Failure(error);
        // Exit status does not matter; a program that is ending stops here.
        if (!ChildProcess::waitForEnd(pid, CancelToken::current()))
            return;
    }
}
