#pragma once

#include "base/NetContext.h"
#include "base/SearchItem.h"
#include "sources/Sources.h"
#include "jobs/CancelToken.h"
#include "jobs/HandBack.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThread>
#include <QVector>
#include <functional>
#include <memory>

// Searches every source at once, each on a worker of its own. Each source's answer is handed back
// alone as soon as it arrives, so a slow or failing source holds up no other; the search takes as
// long as its slowest source. A new start, cancel() or the receiver's end drops whatever is still out.
class AllSearch {
public:
    // Run on the hand-back's receiver; number is the source's number in the list.
    struct Handlers {
        std::function<void(int number, const QList<SearchItem>& items)> answered;
        std::function<void(int number, const QString& reason)> failed;
        // After the last source answered or failed.
        std::function<void()> ended;
    };

    explicit AllSearch(std::shared_ptr<HandBack> back) : m_back(std::move(back)) {}

    // The sources numbered in leftOut are not asked.
    void start(const Sources& sources, const NetContext& net, const QString& word, Handlers handlers,
               const QSet<int>& leftOut = {});
    void cancel() { m_token.cancel(); }
    // True while a worker of this or a cancelled search still runs.
    bool isRunning() const;

    // A failure's cause in a few words for a console line.
    static QString shortReason(const QString& cause);

private:
    std::shared_ptr<HandBack> m_back;
    CancelToken m_token;
    QVector<QPointer<QThread>> m_workers;
};
