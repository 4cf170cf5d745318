#include "rules/RuleBook.h"

#include "base/UserPaths.h"
#include "rules/RuleCookies.h"
#include "rules/RuleFile.h"
#include "base/SafeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

RuleBook::RuleBook(const QString& folder, const QStringList& reservedNames)
    : m_folder(folder), m_reservedNames(reservedNames) {}

QString RuleBook::defaultFolder() {
    return UserPaths::current().dataDir() + QStringLiteral("/rules");
}

void RuleBook::load(const LogSink& console2) {
    auto say = [&console2](const QString& line) {
        if (console2)
            console2(line);
    };
    m_rules.clear();
    m_files.clear();
    const QFileInfo folder(m_folder);
    if (folder.exists() && !folder.isDir()) {
        say(QStringLiteral("规则文件夹 %1 不是文件夹，其中的规则未载入").arg(m_folder));
        return;
    }
    if (folder.exists() && !folder.isReadable()) {
        say(QStringLiteral("规则文件夹 %1 无法读取，其中的规则未载入").arg(m_folder));
        return;
    }
    const QDir dir(m_folder);
    // Unreadable files too: each is named below rather than left out without a word.
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QFileInfo& info : files) {
        const QString fileName = info.fileName();
        if (info.size() > RuleFile::kMaxBytes) {
            say(QStringLiteral("规则文件 %1 无法载入：超过 1 MB").arg(fileName));
            continue;
        }
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            say(QStringLiteral("规则文件 %1 无法载入：无法读取（%2）").arg(fileName, file.errorString()));
            continue;
        }
        // Read to one byte past the limit: a file that grew since the size was looked at is refused too.
        const QByteArray text = file.read(RuleFile::kMaxBytes + 1);
        Rule rule;
        QString reason;
        if (!RuleFile::parse(text, &rule, &reason)) {
            say(QStringLiteral("规则文件 %1 无法载入：%2").arg(fileName, reason));
            continue;
        }
        const int kept = [&] {
            for (int i = 0; i < m_rules.size(); ++i)
                if (m_rules.at(i).name == rule.name)
                    return i;
            return -1;
        }();
        if (kept < 0) {
            m_rules.append(rule);
            m_files.append(info.filePath());
        } else if (RuleFile::compareVersions(rule.version, m_rules.at(kept).version) > 0) {
            say(QStringLiteral("规则文件 %1 未载入：同名规则「%2」有更新的版本")
                    .arg(QFileInfo(m_files.at(kept)).fileName(), rule.name));
            m_rules[kept] = rule;
            m_files[kept] = info.filePath();
        } else {
            say(QStringLiteral("规则文件 %1 未载入：同名规则「%2」有更新或相同的版本")
                    .arg(fileName, rule.name));
        }
    }
}

std::optional<Rule> RuleBook::find(const QString& name) const {
    for (const Rule& rule : m_rules)
        if (rule.name == name)
            return rule;
    return std::nullopt;
}

QString RuleBook::fileOf(const QString& name) const {
    for (int i = 0; i < m_rules.size(); ++i)
        if (m_rules.at(i).name == name)
            return m_files.at(i);
    return QString();
}

bool RuleBook::remove(const QString& name, QString* error) {
    for (int i = 0; i < m_rules.size(); ++i) {
        if (m_rules.at(i).name != name)
            continue;
        QFile file(m_files.at(i));
        if (file.exists() && !file.remove()) {
            if (error)
                *error = QStringLiteral("无法删除规则文件 %1：%2").arg(m_files.at(i), file.errorString());
            return false;
        }
        // What a verification left for the rule goes with it, but not a file another rule reads:
        // names that differ only by case shared one before they were told apart.
        const Rule& gone = m_rules.at(i);
        QStringList inUse;
        for (const Rule& other : m_rules)
            if (&other != &gone && other.name.toLower() == gone.name.toLower())
                inUse << RuleCookies::readFileOf(other);
        RuleCookies::forget(gone, inUse);
        m_rules.removeAt(i);
        m_files.removeAt(i);
        return true;
    }
    if (error)
        *error = QStringLiteral("没有名为“%1”的规则").arg(name);
    return false;
}

RuleBook::Standing RuleBook::standing(const Rule& rule) const {
    const std::optional<Rule> kept = find(rule.name);
    if (!kept)
        return Standing::New;
    const int c = RuleFile::compareVersions(rule.version, kept->version);
    return c > 0 ? Standing::ReplacesOlder : c == 0 ? Standing::SameVersion : Standing::OlderThanKept;
}

RuleBook::SaveResult RuleBook::save(const Rule& rule, const QByteArray& text, bool replaceOlder,
                                    QString* error) {
    QString why;
    QString* e = error ? error : &why;
    Rule checked;
    if (!RuleFile::parse(text, &checked, e))
        return SaveResult::Invalid;
    if (checked.name != rule.name) {
        *e = QStringLiteral("规则文本与规则不符");
        return SaveResult::Invalid;
    }
    // Saved, it would only be refused at the next start.
    if (m_reservedNames.contains(checked.name)) {
        *e = QStringLiteral("规则名称「%1」是界面自带的接口名称，请换一个名称").arg(checked.name);
        return SaveResult::Invalid;
    }
    const Standing s = standing(checked);
    if (s == Standing::SameVersion || s == Standing::OlderThanKept) {
        *e = QStringLiteral("已有同名规则「%1」，版本不低于 %2").arg(checked.name, checked.version);
        return SaveResult::NotNewer;
    }
    if (s == Standing::ReplacesOlder && !replaceOlder) {
        *e = QStringLiteral("已有同名规则「%1」的旧版本").arg(checked.name);
        return SaveResult::NeedsConfirmation;
    }

    if (!QDir().mkpath(m_folder)) {
        *e = QStringLiteral("无法创建规则文件夹 %1").arg(m_folder);
        return SaveResult::WriteFailed;
    }
    const QString path = QDir(m_folder).filePath(fileNameFor(checked.name));
    QString reason;
    if (!SafeFile::write(path, text, &reason)) {
        *e = QStringLiteral("无法写入规则文件 %1：%2").arg(path, reason);
        return SaveResult::WriteFailed;
    }
    // The older file goes only once the new one reads back as the very text checked above.
    QFile written(path);
    if (!written.open(QIODevice::ReadOnly) || written.read(RuleFile::kMaxBytes + 1) != text) {
        written.close();
        if (fileOf(checked.name).isEmpty() ||
            QFileInfo(fileOf(checked.name)).absoluteFilePath() != QFileInfo(path).absoluteFilePath())
            QFile::remove(path);
        *e = QStringLiteral("规则文件 %1 写入后读回不符，原有规则保持不变").arg(path);
        return SaveResult::WriteFailed;
    }
    for (int i = 0; i < m_rules.size(); ++i) {
        if (m_rules.at(i).name != checked.name)
            continue;
        if (QFileInfo(m_files.at(i)).absoluteFilePath() != QFileInfo(path).absoluteFilePath())
            QFile::remove(m_files.at(i));
        m_rules.removeAt(i);
        m_files.removeAt(i);
        break;
    }
    m_rules.append(checked);
    m_files.append(path);
    return SaveResult::Saved;
}

QString RuleBook::fileNameFor(const QString& name) {
    QString base;
    for (const QChar c : name.left(40))
        base.append(c.isLetterOrNumber() && !c.isSurrogate() ? c : QLatin1Char('_'));
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
    return base + QLatin1Char('-') + QString::fromLatin1(hash) + QStringLiteral(".json");
}
