#pragma once

#include "base/NetContext.h"
#include "detail/SourceSwitchDialog.h"
#include "jobs/CancelToken.h"
#include "jobs/HandBack.h"
#include "library/ChosenSource.h"
#include "library/HistoryEpisode.h"
#include "player/EpisodeFallback.h"
#include "player/PlayOrigin.h"
#include "player/SourceMatch.h"
#include "sources/Sources.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QPushButton;
class SourceFinder;

// Another source for the series on the page: "换源" lists the sources that carry it and opens the
// one chosen at the same episode; an episode that cannot be played from its source is played from
// another by itself. The sources found are kept for the run, per series.
class SourceSwitch : public QObject {
    Q_OBJECT
public:
    // What the window lends: its sources, its page and its console.
    struct Host {
        std::function<const Sources&()> sources;
        // Sources never asked: deprecated rules, and those whose search met a verification page.
        std::function<QSet<int>()> leftOut;
        // The series on the page and where it came from; no item url while no series is shown.
        std::function<PlayOrigin()> page;
        // The episode the user is at on the page (playing, or marked to continue); may be empty.
        std::function<QString()> episodeOnPage;
        std::function<PlayOrigin(const SourceMatch&)> originOf;
        std::function<EpisodeFallback::Stream(const PlayOrigin&)> streamOf;
        // Console 2.
        std::function<void(const QString&)> say;
        // Opens match's series page on its source with episode (may be empty) marked.
        std::function<void(const SourceMatch& match, const QString& episode)> open;
        // Keeps the choice of match for the series titled title beyond the run.
        std::function<void(const QString& title, const SourceMatch& match)> remember;
        // "自动换源", and its change, which is saved at once.
        std::function<bool()> automatic;
        std::function<void(bool)> setAutomatic;
    };

    SourceSwitch(const NetContext& net, std::shared_ptr<HandBack> back, Host host, QObject* parent = nullptr);
    ~SourceSwitch() override;

    // The series page's button; made by the first call, parented to parent.
    QPushButton* button(QWidget* parent);

    // Plays episode (named on failed's table) from another source that carries the series; play gets
    // what resolved. False when the switch is off or nothing is known to search by: the caller says
    // failureLine then. Otherwise this says it, with why no other source could play.
    bool playElsewhere(const PlayOrigin& failed, const HistoryEpisode& episode, const QString& failureLine,
                       const CancelToken& token, std::function<void(const EpisodeFallback::Played&)> play);
    // Console 2's line when a player made no progress with an episode.
    static QString noProgressLine(const QString& episode, const QString& source);
    static QString switchedLine(const QString& episode, const QString& from, const QString& to);

    // The source chosen last for the series of item, when it is loaded and is not source number: the
    // page opens there (its number and its item).
    std::optional<std::pair<int, SearchItem>> chosenFor(const SearchItem& item, int number) const;
    // The choices kept from earlier runs; one made in this run meanwhile wins.
    void setChosen(const QVector<ChosenSource>& chosen);
    // Whether the store's choices have arrived.
    bool knowsChoices() const { return m_choicesRead; }

    // "换源": the dialog, finding the sources first when they are not known yet.
    void showChoice();
    // The dialog shown now, if any.
    SourceSwitchDialog* dialog() const { return m_dialog; }

    bool isRunning() const;

private:
    // Every source that carries the series of origin (origin's own among them), best first; done
    // now when known, else once found. Several callers for one series share one search.
    void withSources(const PlayOrigin& origin, std::function<void(const QVector<SourceMatch>&)> done);
    void choose(const SourceMatch& match, const QString& episode);

    NetContext m_net;
    std::shared_ptr<HandBack> m_back;
    Host m_host;
    // By series key: the sources found, and the searches still running with the callers they owe.
    QHash<QString, QVector<SourceMatch>> m_known;
    struct Finding {
        std::shared_ptr<SourceFinder> finder;
        QVector<std::function<void(const QVector<SourceMatch>&)>> waiting;
    };
    QHash<QString, Finding> m_finding;
    // By series key: the source chosen last.
    QHash<QString, ChosenSource> m_chosen;
    bool m_choicesRead = false;
    QPointer<QThread> m_fallback;
    QPointer<QPushButton> m_button;
    QPointer<SourceSwitchDialog> m_dialog;
};
