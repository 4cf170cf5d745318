#pragma once

#include <QObject>
#include <QUrl>

class QAudioOutput;
class QMediaPlayer;

// The greeting played once after the welcome page's slide-in. Qt 5 and Qt 6 play a file differently
// (Qt 6 needs an audio output of its own); that difference lives here alone. No sound device, a
// broken file or a missing back end plays nothing and ends nothing.
class GreetingSound : public QObject {
    Q_OBJECT
public:
    GreetingSound(const QUrl& source, int volumePercent, QObject* parent);
    void play();

    QUrl source() const;
    int volume() const;
    // Played to its end, or given up on.
    bool over() const { return m_over; }

private:
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    bool m_over = false;
};
