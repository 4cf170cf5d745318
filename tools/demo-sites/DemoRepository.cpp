/*
 * Serves the JSON files of one folder, fixed at build time, under the repository's host and path.
 * A request for another host or path is handed back with false; after that check the request
 * counts as answered, even when the file is missing.
 */
#include "DemoRepository.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

QString DemoRepository::folder() {
    return QStringLiteral(LUMORA_DEMO_REPOSITORY_DIR);
}

bool DemoRepository::serve(const ServedRequest& request, ServedReply* reply) {
    if (request.host != host() || !request.path.startsWith(path()))
        return false;
    // Decoded before the checks, so that an encoded slash (%2F) is refused like a plain one.
    const QString name = QUrl::fromPercentEncoding(request.path.mid(path().size()));
    // Only the files of the folder itself: no way up or down.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.startsWith(QLatin1Char('.')) || !name.endsWith(QLatin1String(".json"))) {
        *reply = ServedReply::notFound();
        return true;
    }
    QFile file(QDir(folder()).filePath(name));
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) {
        *reply = ServedReply::notFound();
        return true;
    }
    // As raw file hosts serve them.
    *reply = ServedReply::text(file.readAll(), "text/plain; charset=utf-8");
    return true;
}
