#pragma once

#include <QObject>
#include <functional>

class AnimeDbController;
class BangumiAccountController;
struct AnimeSubject;
class QGridLayout;
class QLabel;
class QWidget;
class SeriesAccount;

// The series page's facts from the anime database below the ones the source gives: score, a link to
// the database's page and the summary, hidden until a close subject is found.
class SeriesFacts : public QObject {
    Q_OBJECT
public:
    static constexpr int kSummaryLines = 2;

    SeriesFacts(QWidget* page, AnimeDbController* animeDb, BangumiAccountController* account,
                QObject* parent = nullptr);

    // Looks the series up: matched hears every subject found; only the newest look-up shows its
    // subject, and then shown is called.
    void lookUp(const QString& title, const QString& time, std::function<void(const AnimeSubject&)> matched,
                std::function<void(const AnimeSubject&)> shown);
    // Fills the page's empty facts from the database's subject.
    void show(const AnimeSubject& subject);
    void hide();
    // "8.1（第 123 名）  共 12 集".
    static QString scoreLine(const AnimeSubject& subject);

    QLabel* lblScoreCaption;
    QLabel* lblScore;
    QLabel* lblBangumiLink;
    QLabel* lblSummary;
    // The series' state on the user's Bangumi account, beside the score.
    SeriesAccount* seriesAccount = nullptr;

private:
    AnimeDbController* m_animeDb;
    QWidget* m_widgetDesc;
    QLabel* m_lblTime;
    QLabel* m_lblType;
    quint64 m_generation = 0;
};
