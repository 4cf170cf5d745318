#pragma once

#include <QMutex>
#include <QString>
#include <QWaitCondition>
#include <optional>

// An episode's comments file on its way to the player: the fetch settles it (a file, or none) on its
// worker, and the player's session takes it when the player can use it. Any thread.
class DanmakuTrack {
public:
    // The subtitle track's title in the player.
    static QString title() { return QStringLiteral("弹幕"); }

    void setFile(const QString& path);
    void setNone();
    // The file once it is written; nullopt while pending or when there is none.
    std::optional<QString> file() const;
    bool isSettled() const;
    // Waits at most ms for the fetch to settle; the file if there is one.
    std::optional<QString> waitForFile(int ms) const;

private:
    mutable QMutex m_mutex;
    mutable QWaitCondition m_settled;
    bool m_done = false;
    QString m_path;
};
