#include "player/SourceFinder.h"

#include "jobs/Worker.h"
#include "sources/AllSearch.h"
#include "sources/animedb/SubjectMatch.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

struct Pending {
    QString title;
    SourceFinder::Done done;
    QVector<SourceMatch> found;
    // The search itself counts as one until it has ended.
    int remaining = 1;

    void settled() {
        if (--remaining > 0)
            return;
        // The same title first, then the order of the sources.
        std::stable_sort(found.begin(), found.end(), [this](const SourceMatch& a, const SourceMatch& b) {
            const bool sameA = a.item.title.trimmed() == title;
            const bool sameB = b.item.title.trimmed() == title;
            return sameA != sameB ? sameA : a.number < b.number;
        });
        if (done)
            done(found);
    }
};

} // namespace

SourceFinder::SourceFinder(std::shared_ptr<HandBack> back)
    : m_back(std::move(back)), m_search(std::make_unique<AllSearch>(m_back)) {}

SourceFinder::~SourceFinder() = default;

void SourceFinder::cancel() {
    m_search->cancel();
    m_token.cancel();
}

bool SourceFinder::isRunning() const {
    if (m_search->isRunning())
        return true;
    for (const QPointer<QThread>& worker : m_workers)
        if (worker && worker->isRunning())
            return true;
    return false;
}

void SourceFinder::find(const Sources& sources, const NetContext& net, const QString& title,
                        const QSet<int>& leftOut, Done done) {
    cancel();
    m_token = m_back->token().child();
    m_workers.removeAll(nullptr);
    auto pending = std::make_shared<Pending>();
    pending->title = title.trimmed();
    pending->done = std::move(done);
    const QString key = seriesKey(title);
    if (key.isEmpty()) {
        pending->settled();
        return;
    }
    const CancelToken token = m_token;
    AllSearch::Handlers handlers;
    handlers.answered = [this, pending, key, token, sources, net](int number,
                                                                  const QList<SearchItem>& items) {
        const auto hit = std::find_if(items.begin(), items.end(), [&key](const SearchItem& item) {
            return seriesKey(item.title) == key;
        });
        if (hit == items.end() || token.isCancelled())
            return;
        SourceMatch match;
        match.number = number;
        match.source = sources.at(number).name;
        match.item = *hit;
        const std::shared_ptr<CrawlUtil> adapter = sources.make(number, net);
        const QString url = hit->url;
        ++pending->remaining;
        // The series' page, quietly: the user asked for none of it.
        m_workers.push_back(Worker::run<QList<Road>>(
            QStringLiteral("换源"), m_back, token.child(), [adapter, url] { return adapter->roads({}, url); },
            [pending, match](const QList<Road>& roads) mutable {
                match.roads = roads;
                if (match.count() > 0)
                    pending->found.push_back(match);
                pending->settled();
            },
            [pending] { pending->settled(); }));
    };
    handlers.ended = [pending] { pending->settled(); };
    m_search->start(sources, net, title, handlers, leftOut);
}

QString SourceFinder::seriesKey(const QString& title) {
    int season = 1;
    const QString name =
        SubjectMatch::normalized(SubjectMatch::withoutSeason(SubjectMatch::cleaned(title), &season));
    return name.isEmpty() ? QString() : name + QLatin1Char('#') + QString::number(season);
}

double SourceFinder::episodeNumber(const QString& name) {
    // A whole name that is a number, or one that opens with "第N集/话"; specials say so in letters.
    static const QRegularExpression plain(
        QStringLiteral("^\\s*(?:第\\s*)?(?:EP?|#)?\\s*(\\d+(?:\\.\\d+)?)\\s*(?:集|话|話)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression opening(QStringLiteral("^\\s*第\\s*(\\d+(?:\\.\\d+)?)\\s*(?:集|话|話)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QRegularExpressionMatch m = plain.match(name);
    if (!m.hasMatch())
        m = opening.match(name);
    if (!m.hasMatch())
        return -1;
    // Full-width digits are digits too.
    QString digits;
    for (const QChar c : m.captured(1))
        digits += c == QLatin1Char('.') ? c : QChar(QLatin1Char('0' + c.digitValue()));
    bool ok = false;
    const double number = digits.toDouble(&ok);
    return ok ? number : -1;
}

int SourceFinder::sameEpisode(const EpisodeTable& table, const QString& name) {
    for (auto it = table.begin(); it != table.end(); ++it)
        if (it.value().first.trimmed() == name.trimmed())
            return it.key();
    const double number = episodeNumber(name);
    if (number < 0)
        return 0;
    for (auto it = table.begin(); it != table.end(); ++it)
        if (episodeNumber(it.value().first) == number)
            return it.key();
    return 0;
}
