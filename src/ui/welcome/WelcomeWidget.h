#pragma once

#include "jobs/HandBack.h"
#include "library/ContinueEntry.h"
#include "sources/animedb/AnimeSubject.h"
#include "welcome/HelloWord.h"
#include "ui_welcomeWidget.h"

#include <QDateTime>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>
#include <QWidget>
#include <memory>

class Configuration;
class GreetingSound;
class QPropertyAnimation;
class QTimer;
class QGridLayout;
class QPushButton;
class ContinueCard;
class AiringGrid;
class QLabel;
class QScrollArea;
class WatchingPanel;

// Page 0 of the main window: a background picture under three boxes (date and clock, version, a
// greeting by the hour). With the animation setting on, the boxes slide in shortly after start and a
// greeting sound follows.
class WelcomeWidget : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeWidget(QWidget* parent = nullptr);

    // Relative to the working folder.
    static inline const QString kBackgroundPath = QStringLiteral("resource/imgs/welcome/welcome_01.png");
    static inline const QString kSoundPath = QStringLiteral("resource/sounds/hello.mp3");

    // Greets with the greeting of the last clock tick and the current user name; shows the version.
    void refreshHello();
    // One clock tick as if it were now.
    void _timerUpDate(const QDateTime& now);
    // The "继续观看" cards, newest first; hidden when there are none.
    void showContinue(const QVector<ContinueEntry>& entries);
    QVector<ContinueCard*> continueCards() const;
    // Beside the heading: how many followed series have new episodes; hidden at none.
    void showFollowNews(int seriesWithNewEpisodes);
    QPushButton* followNews = nullptr;
    static constexpr int kContinueCards = 6;
    // Where "继续观看" may stand: bottom right, clear of the clock above and the greeting on the left.
    static constexpr QRect kContinueArea{456, 300, 510, 231};
    // "今日放送": the series airing today, from the anime database; hidden until it has answered. At
    // most kTodayCards of them: a day never has that many, and the timetable shows every one.
    static constexpr int kTodayCards = 200;
    void showToday(const QVector<AnimeSubject>& subjects);
    void hideToday();
    QWidget* todayPanel = nullptr;
    AiringGrid* todayGrid = nullptr;
    QLabel* todayNone = nullptr;
    QPushButton* btnTimetable = nullptr;
    // "我的在看", in the place of "今日放送" when asked for.
    WatchingPanel* watchingPanel = nullptr;

    Configuration* config = nullptr;
    Ui_welcomeWidget welcomeWidget;
    QTimer* timer = nullptr;
    QPropertyAnimation* animDateTime = nullptr;
    QPropertyAnimation* animWidget = nullptr;
    QPropertyAnimation* animVersion = nullptr;
    HelloWord hello;
    QDateTime currDateTime;
    QString currDate;
    QString currTime;
    QImage imgData;
    bool canDraw = false;
    // Created when the greeting plays; kept so that it lives while it plays.
    GreetingSound* sound = nullptr;
    QWidget* continuePanel = nullptr;

signals:
    void continueClicked(const ContinueEntry& entry);
    void followNewsClicked();
    void airingClicked(const AnimeSubject& subject);
    void timetableRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void initAppearance();
    void _timerUpDate();
    void getImgData();
    void initContinue();
    void fitContinuePanel();
    void initToday();
    void initAnimation();
    void doAnim();
    void _animFinished();

    // The picture at path, scaled down to fit bound when it is larger; a null image when the file is
    // missing, is no picture or declares a size the decoder must not be trusted with.
    static QImage readBackground(const QString& path, const QSize& bound);

    // The background worker reaches the page only through here, so a page gone first gets nothing.
    std::shared_ptr<HandBack> m_back;
    QGridLayout* m_continueGrid = nullptr;
    QScrollArea* m_todayScroll = nullptr;
    bool m_hasContinue = false;
};
