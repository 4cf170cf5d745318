#include "base/SecretStore.h"

#include "base/SafeFile.h"
#include "base/UserPaths.h"
#include "jobs/HandBack.h"
#include "jobs/JobQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <memory>

#ifdef _WIN32
#include "base/CredentialManager.h"
#else
// GLib's headers name a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")
#endif

Q_LOGGING_CATEGORY(lcSecret, "lumora.secret")

namespace {

// A secret is a short line; a bigger file is not one of ours.
constexpr qint64 kMaxFileBytes = 64 * 1024;

JobQueue& queue() {
    // One after another, so that a read made after a write sees it.
    static JobQueue q(QStringLiteral("密钥"));
    return q;
}

QMutex& noticeMutex() {
    static QMutex m;
    return m;
}

std::function<void(const QString&)>& noticeSink() {
    static std::function<void(const QString&)> sink;
    return sink;
}

QSet<QString>& noticed() {
    static QSet<QString> kinds;
    return kinds;
}

// Once a run per kind; the line names the file, never what it holds.
void noticeFile(const QString& kind, const QString& path, const std::shared_ptr<HandBack>& back) {
    {
        QMutexLocker lock(&noticeMutex());
        if (noticed().contains(kind))
            return;
        noticed().insert(kind);
    }
    const QString line = QStringLiteral("系统密钥环不可用，%1 保存在文件 %2 中（只有本用户可读）")
                             .arg(kind, QDir::toNativeSeparators(path));
    back->post([line] {
        std::function<void(const QString&)> sink;
        {
            QMutexLocker lock(&noticeMutex());
            sink = noticeSink();
        }
        if (sink)
            sink(line);
        else
            qCInfo(lcSecret).noquote() << line;
    });
}

#ifndef _WIN32
const SecretSchema* schema() {
    // Matched by the two attributes alone, so that another program of the desktop finds it the same way.
    static const SecretSchema s = {"org.lumora.Secret",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// The cause of a failed call, for diagnosis: GLib's message, which never holds the secret.
void logError(const char* what, GError* error) {
    if (!error)
        return;
    qCDebug(lcSecret).noquote() << what << QString::fromUtf8(error->message);
    g_error_free(error);
}
#endif

QString keyringRead(const QString& kind) {
#ifdef _WIN32
    return CredentialManager::read(kind);
#else
    GError* error = nullptr;
    const QByteArray k = kind.toUtf8();
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "application", "lumora", "kind",
                                               k.constData(), nullptr);
    logError("lookup:", error);
    if (!found)
        return QString();
    const QString secret = QString::fromUtf8(found);
    secret_password_free(found);
    return secret;
#endif
}

bool keyringWrite(const QString& kind, const QString& secret) {
#ifdef _WIN32
    return CredentialManager::write(kind, secret);
#else
    GError* error = nullptr;
    const QByteArray k = kind.toUtf8();
    QByteArray bytes = secret.toUtf8();
    const QByteArray label = "Lumora: " + k;
    const bool ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), bytes.constData(),
                                   nullptr, &error, "application", "lumora", "kind", k.constData(), nullptr);
    bytes.fill('\0');
    logError("store:", error);
    return ok;
#endif
}

bool keyringForget(const QString& kind) {
#ifdef _WIN32
    return CredentialManager::forget(kind);
#else
    GError* error = nullptr;
    const QByteArray k = kind.toUtf8();
    secret_password_clear_sync(schema(), nullptr, &error, "application", "lumora", "kind", k.constData(),
                               nullptr);
    // No service at all holds nothing either.
    const bool ok = !error || error->domain != SECRET_ERROR;
    logError("clear:", error);
    return ok;
#endif
}

// A regular file of bounded size, never through a link standing in its place.
QString fileRead(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() > kMaxFileBytes)
        return QString();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.read(kMaxFileBytes)).trimmed();
}

bool fileForget(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    return QFile::remove(path);
}

} // namespace

bool SecretStore::isValidKind(const QString& kind) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9-]{0,63}$"));
    return pattern.match(kind).hasMatch();
}

QString SecretStore::filePath(const QString& kind) {
    const UserPaths& paths = UserPaths::current();
    return QDir(QDir(paths.resourceHome()).absoluteFilePath(paths.dataDir())).filePath(kind);
}

void SecretStore::setNotice(std::function<void(const QString&)> notice) {
    QMutexLocker lock(&noticeMutex());
    noticeSink() = std::move(notice);
}

void SecretStore::read(const QString& kind, QObject* context, ReadDone done) {
    const std::shared_ptr<HandBack> back = HandBack::to(context);
    if (!isValidKind(kind)) {
        back->post([done] { done(QString()); });
        return;
    }
    const QString path = filePath(kind);
    queue().post([kind, path, back, done] {
        if (!back->isOpen())
            return;
        // The file first: it is there only while the keyring would not take the secret, so it is the
        // newer of the two, and reading it opens no prompt.
        QString secret = fileRead(path);
        if (!secret.isEmpty())
            noticeFile(kind, path, back);
        else
            secret = keyringRead(kind);
        back->post([done, secret] { done(secret); });
    });
}

void SecretStore::write(const QString& kind, const QString& secret, QObject* context, WriteDone done) {
    const std::shared_ptr<HandBack> back = HandBack::to(context);
    if (!isValidKind(kind) || secret.isEmpty()) {
        back->post([done] {
            if (done)
                done(false, false);
        });
        return;
    }
    const QString path = filePath(kind);
    queue().post([kind, secret, path, back, done] {
        bool ok = keyringWrite(kind, secret);
        bool inFile = false;
        if (ok) {
            // The keyring holds it now: a copy left in the file from before would be read first.
            if (!fileForget(path)) {
                qCWarning(lcSecret).noquote() << "could not remove the old file of" << kind;
                ok = false;
            }
        } else {
            QString reason;
            QDir().mkpath(QFileInfo(path).absolutePath());
            ok = SafeFile::write(path, secret.toUtf8(), &reason, true);
            inFile = ok;
            if (ok)
                noticeFile(kind, path, back);
            else
                qCWarning(lcSecret).noquote() << "could not keep" << kind << "in a file:" << reason;
        }
        back->post([done, ok, inFile] {
            if (done)
                done(ok, inFile);
        });
    });
}

void SecretStore::forget(const QString& kind, QObject* context, ForgetDone done) {
    const std::shared_ptr<HandBack> back = HandBack::to(context);
    if (!isValidKind(kind)) {
        back->post([done] {
            if (done)
                done(false);
        });
        return;
    }
    const QString path = filePath(kind);
    queue().post([kind, path, back, done] {
        const bool fromKeyring = keyringForget(kind);
        const bool fromFile = fileForget(path);
        back->post([done, ok = fromKeyring && fromFile] {
            if (done)
                done(ok);
        });
    });
}
