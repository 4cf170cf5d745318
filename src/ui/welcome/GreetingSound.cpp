#include "welcome/GreetingSound.h"

#include <QMediaPlayer>
#include <QtGlobal>
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QAudioOutput>
#endif

GreetingSound::GreetingSound(const QUrl& source, int volumePercent, QObject* parent)
    : QObject(parent), m_player(new QMediaPlayer(this)) {
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia)
            m_over = true;
    });
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    m_output = new QAudioOutput(this);
    m_output->setVolume(float(volumePercent) / 100.0f);
    m_player->setAudioOutput(m_output);
    m_player->setSource(source);
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this] { m_over = true; });
#else
    m_player->setMedia(source);
    m_player->setVolume(volumePercent);
    connect(m_player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), this,
            [this] { m_over = true; });
#endif
}

void GreetingSound::play() {
    m_player->play();
}

QUrl GreetingSound::source() const {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return m_player->source();
#else
    return m_player->media().request().url();
#endif
}

int GreetingSound::volume() const {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return qRound(m_output->volume() * 100.0f);
#else
    return m_player->volume();
#endif
}
