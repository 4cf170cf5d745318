#include "animedb/AnimeDbController.h"

#include "base/Configuration.h"
#include "animedb/TimetableForm.h"
#include "base/TextUtil.h"
#include "jobs/Worker.h"
#include "sources/animedb/BangumiApi.h"
#include "sources/animedb/BangumiCache.h"
#include "sources/animedb/SubjectMatch.h"

#include <QDate>
#include <QTimer>
#include <optional>

AnimeDbController::AnimeDbController(const NetContext& net, LogSink console2, QObject* parent)
    : QObject(parent),
      m_api(std::make_shared<BangumiApi>(net.endpoints.BANGUMI_API, net.http.page,
                                         BangumiCache::defaultFolder(), net.endpoints.OPEN_SOURCE)),
      m_back(HandBack::to(this)), m_console(std::move(console2)) {
    auto* midnight = new QTimer(this);
    connect(midnight, &QTimer::timeout, this, [this] {
        if (m_hasCalendar && QDate::currentDate() != m_calendarDate)
            start();
    });
    midnight->start(kDayCheckMs);
    connect(Configuration::getInstance()->notifier(), &SettingsNotifier::changed, this,
            [this](const QString& key) {
                if (key == QLatin1String("use_anime_db"))
                    applySetting();
            });
}

AnimeDbController::~AnimeDbController() {
    m_back->close();
    if (timetable)
        timetable->close();
}

bool AnimeDbController::enabled() {
    return Configuration::getInstance()->use_anime_db;
}

int AnimeDbController::today() {
    return QDate::currentDate().dayOfWeek();
}

QVector<AnimeSubject> AnimeDbController::itemsOf(const QVector<AirDay>& days, int weekday) {
    QVector<AnimeSubject> items;
    for (const AirDay& day : days)
        if (day.weekday == weekday)
            items += day.items;
    return items;
}

bool AnimeDbController::isRunning() const {
    return (m_calendarJob && m_calendarJob->isRunning()) || (m_lookUpJob && m_lookUpJob->isRunning());
}

void AnimeDbController::start() {
    if (!enabled() || m_calendarJob)
        return;
    m_calendarToken = m_back->token().child();
    const std::shared_ptr<BangumiApi> api = m_api;
    const CancelToken token = m_calendarToken;
    const QDate date = QDate::currentDate();
    m_calendarDate = date;
    m_calendarJob = Worker::run<QVector<AirDay>>(
        QStringLiteral("番剧数据库"), m_back, token,
        [api, date, token] { return api->calendar(date, token); },
        [this](const QVector<AirDay>& days) {
            m_days = days;
            m_hasCalendar = true;
            if (!enabled())
                return;
            emit todayReady(itemsOf(m_days, today()));
            if (timetable)
                timetable->setDays(m_days, today());
        },
        [this](const QString& cause) { failed(cause); });
}

void AnimeDbController::applySetting() {
    if (!enabled()) {
        m_calendarToken.cancel();
        cancelLookUp();
        if (timetable)
            timetable->close();
        emit hidden();
        return;
    }
    if (m_hasCalendar)
        emit todayReady(itemsOf(m_days, today()));
    else if (!isRunning())
        start();
}

void AnimeDbController::lookUp(const QString& title, const QString& time,
                               std::function<void(const AnimeSubject&)> found) {
    cancelLookUp();
    if (!enabled() || title.trimmed().isEmpty())
        return;
    m_lookUpToken = m_back->token().child();
    const std::shared_ptr<BangumiApi> api = m_api;
    const CancelToken token = m_lookUpToken;
    const int year = SubjectMatch::yearIn(time);
    m_lookUpJob = Worker::run<std::optional<AnimeSubject>>(
        QStringLiteral("番剧数据库"), m_back, token,
        [api, title, year, token] { return api->find(title, year, token); },
        [found = std::move(found)](const std::optional<AnimeSubject>& subject) {
            if (subject && enabled())
                found(*subject);
        },
        [this](const QString& cause) { failed(cause); });
}

void AnimeDbController::cancelLookUp() {
    m_lookUpToken.cancel();
}

void AnimeDbController::openTimetable(QWidget* parent) {
    if (!enabled())
        return;
    if (!timetable) {
        timetable = new TimetableForm(parent);
        connect(timetable, &TimetableForm::chosen, this, &AnimeDbController::chosen);
        timetable->setDays(m_days, today());
        if (!m_hasCalendar)
            start();
    }
    timetable->show();
    timetable->raise();
    timetable->activateWindow();
}

void AnimeDbController::failed(const QString& cause) {
    if (m_told || !enabled())
        return;
    m_told = true;
    m_console(QStringLiteral("番剧数据库暂时无法使用：") + TextUtil::elide(cause, TextUtil::kLabelChars));
}
