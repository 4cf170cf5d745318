#include "rules/RepositoryRecord.h"

#include "base/UserPaths.h"
#include "base/SafeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

RepositoryRecord::RepositoryRecord(const QString& path) : m_path(path) {}

QString RepositoryRecord::defaultPath() {
    return UserPaths::current().dataDir() + QStringLiteral("/rule-repository.json");
}

void RepositoryRecord::load() {
    m_installed.clear();
    m_tooNew.clear();
    QFile file(m_path);
    // Ours, and small; anything larger is not what we wrote.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4 * 1024 * 1024)
        return;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject installed = root.value(QStringLiteral("installed")).toObject();
    for (auto it = installed.begin(); it != installed.end(); ++it)
        if (it.value().isString())
            m_installed.insert(it.key(), it.value().toString());
    const QJsonObject tooNew = root.value(QStringLiteral("needsNewerProgram")).toObject();
    for (auto it = tooNew.begin(); it != tooNew.end(); ++it)
        if (it.value().isString())
            m_tooNew.insert(it.key(), it.value().toString());
}

bool RepositoryRecord::save(QString* error) const {
    QJsonObject installed;
    for (auto it = m_installed.begin(); it != m_installed.end(); ++it)
        installed.insert(it.key(), it.value());
    QJsonObject tooNew;
    for (auto it = m_tooNew.begin(); it != m_tooNew.end(); ++it)
        tooNew.insert(it.key(), it.value());
    QJsonObject root;
    root.insert(QStringLiteral("installed"), installed);
    root.insert(QStringLiteral("needsNewerProgram"), tooNew);
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Compact);
    QString reason = QStringLiteral("无法创建文件夹");
    if (QDir().mkpath(QFileInfo(m_path).absolutePath()) && SafeFile::write(m_path, text, &reason))
        return true;
    if (error)
        *error = QStringLiteral("无法写入 %1：%2").arg(m_path, reason);
    return false;
}

bool RepositoryRecord::fromRepository(const QString& name, const QByteArray& text) const {
    const auto it = m_installed.constFind(name);
    return it != m_installed.constEnd() && *it == hashOf(text);
}

void RepositoryRecord::markInstalled(const QString& name, const QByteArray& text) {
    m_installed.insert(name, hashOf(text));
}

void RepositoryRecord::forget(const QString& name) {
    m_installed.remove(name);
}

void RepositoryRecord::markTooNew(const QString& name, const QString& version) {
    m_tooNew.insert(name, version);
}

QString RepositoryRecord::hashOf(const QByteArray& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}
