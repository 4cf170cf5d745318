#pragma once

#include "TestServer.h"
#include "base/Configuration.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QVector>
#include <nlohmann/json.hpp>

namespace TestSupport {

// The stand-in mpv (fake_player.py) as the main player, its sockets and records in the working folder.
struct FakeMpv {
    // Copies it in as "mpv" and sets it up (one second of video a hundredth of a second); false when
    // it could not be copied.
    static bool install(const WorkingFolder& folder) {
        qputenv("XDG_RUNTIME_DIR", folder.path().toLocal8Bit());
        qputenv("FAKE_PLAYER_TICK", "0.01");
        const QString mpv = folder.path() + QStringLiteral("/mpv");
        if (!QFile::copy(QDir(qEnvironmentVariable("LUMORA_SOURCE_DIR"))
                             .filePath(QStringLiteral("tests/support/fake_player.py")),
                         mpv))
            return false;
        QFile::setPermissions(mpv, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Configuration::getInstance()->player_pot_path = mpv;
        return true;
    }
    // Every record of the players started so far, oldest first: their arguments, then the commands
    // they got.
    static QVector<QStringList> logs(const QString& folder) {
        QVector<QStringList> out;
        const QDir dir(folder);
        for (const QString& name :
             dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Time | QDir::Reversed)) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                out.push_back(QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
        }
        return out;
    }
    // The arguments of one record.
    static QStringList argv(const QStringList& log) {
        QStringList out;
        if (log.isEmpty())
            return out;
        const nlohmann::json record = nlohmann::json::parse(log.first().toStdString());
        for (const auto& a : record["argv"])
            out << QString::fromStdString(a.get<std::string>());
        return out;
    }
};

} // namespace TestSupport
