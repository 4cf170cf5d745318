#pragma once

#include "jobs/HandBack.h"
#include "sources/animedb/BangumiEpisode.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVector>
#include <memory>
#include <optional>

class BangumiAccountController;
class EpisodeButton;
class QComboBox;
class QWidget;

// The user's Bangumi account on the series page, once its series is matched to a subject: the
// collection state as a small selector (a change is sent), the episodes they marked watched there
// shown on the episode buttons as local ones are, and each button's menu "标为看过" / "标为未看".
class SeriesAccount : public QObject {
    Q_OBJECT
public:
    SeriesAccount(BangumiAccountController* account, QWidget* selectorParent, QObject* parent = nullptr);

    QComboBox* selector() const { return m_selector; }

    // The page's series is subjectId on the database.
    void showSubject(int subjectId);
    // The page's episode buttons and their names, in the source's order.
    void setButtons(const QVector<QPointer<EpisodeButton>>& buttons, const QStringList& names);
    // Another series, or none: nothing of the account shows.
    void clear();
    int subjectId() const { return m_subjectId; }

    // The selector's entries: the collection types in the order shown, and 未收藏 (0).
    static QString typeName(int type);

private:
    void showCollection(std::optional<int> type);
    void showMarks();
    void markFromMenu(int index, int mark);
    void chooseType(int row);

    QPointer<BangumiAccountController> m_account;
    QComboBox* m_selector = nullptr;
    QObject* m_anchor = nullptr; // goes, and closes m_page, when another series comes
    std::shared_ptr<HandBack> m_page;
    int m_subjectId = 0;
    std::optional<int> m_type;
    QVector<QPointer<EpisodeButton>> m_buttons;
    QStringList m_names;
    QVector<BangumiEpisode> m_marks;
    bool m_filling = false;
};
