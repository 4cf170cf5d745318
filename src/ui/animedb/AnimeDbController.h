#pragma once

#include "base/NetContext.h"
#include "jobs/CancelToken.h"
#include "jobs/HandBack.h"
#include "sources/animedb/AirDay.h"
#include "sources/animedb/AnimeSubject.h"
#include "base/EpisodeTable.h"

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QVector>
#include <functional>
#include <memory>

class BangumiApi;
class TimetableForm;
class QWidget;

// What the main window takes from the public anime database: the week's calendar (today's series on
// the welcome page, the timetable window) and the facts of the series on the detail page. Every
// request runs on a worker; with the setting off nothing is asked. Failures are quiet but for one
// console line per run.
class AnimeDbController : public QObject {
    Q_OBJECT
public:
    AnimeDbController(const NetContext& net, LogSink console2, QObject* parent = nullptr);
    ~AnimeDbController() override;

    // How often the controller looks whether the day changed.
    static constexpr int kDayCheckMs = 60000;

    static bool enabled();
    // The calendar (today's cached copy, else one request); its today's series go to todayReady.
    void start();
    // The setting changed: off hides what was shown; on asks for what is missing.
    void applySetting();

    // The subject of a series with this title and year text, handed to found on the GUI thread when
    // one is close enough. A newer call supersedes the one still running.
    void lookUp(const QString& title, const QString& time, std::function<void(const AnimeSubject&)> found);
    void cancelLookUp();

    void openTimetable(QWidget* parent);
    QPointer<TimetableForm> timetable;

    bool isRunning() const;
    bool hasCalendar() const { return m_hasCalendar; }
    const QVector<AirDay>& days() const { return m_days; }
    static QVector<AnimeSubject> itemsOf(const QVector<AirDay>& days, int weekday);
    static int today();
    std::shared_ptr<BangumiApi> api() const { return m_api; }

signals:
    void todayReady(const QVector<AnimeSubject>& today);
    void hidden();
    void chosen(const AnimeSubject& subject);

private:
    void failed(const QString& cause);

    std::shared_ptr<BangumiApi> m_api;
    std::shared_ptr<HandBack> m_back;
    LogSink m_console;
    QVector<AirDay> m_days;
    bool m_hasCalendar = false;
    bool m_told = false;
    // The day the calendar shown was asked for: past midnight "today" is another day.
    QDate m_calendarDate;
    CancelToken m_calendarToken;
    CancelToken m_lookUpToken;
    QPointer<QThread> m_calendarJob;
    QPointer<QThread> m_lookUpJob;
};
