#include "search/SearchController.h"

#include "base/TextUtil.h"
#include "common/ByName.h"
#include "jobs/HandBack.h"
#include "jobs/Worker.h"
#include "mainwindow/Consoles.h"
#include "mainwindow/PageStack.h"
#include "mainwindow/SourceChoice.h"
#include "mainwindow/SourceSelector.h"
#include "rules/MediaFinder.h"
#include "rules/RuleVerification.h"
#include "search/CaptchaDialog.h"
#include "search/ItemWidget.h"
#include "search/SearchBarWidget.h"
#include "sources/AllSearch.h"
#include "sources/CrawlInterfaces/RuleAdapter.h"
#include "sources/animedb/AnimeSubject.h"

#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

namespace {
// A slice of card building: a frame's time, so that the window keeps painting and answering.
constexpr qint64 kCardSliceMs = 8;
} // namespace

SearchController::SearchController(QWidget* root, const NetContext& net, std::shared_ptr<HandBack> handBack,
                                   Consoles* consoles, SourceChoice* sources, PageStack* pages,
                                   std::function<bool()> busy, QObject* parent)
    : QObject(parent), txtSearchword(byName<SearchBarWidget>(root, "txtSearchword")),
      searchFinish(new SearchFinish(this)), m_net(net), m_handBack(std::move(handBack)), m_consoles(consoles),
      m_sources(sources), m_pages(pages), m_busy(std::move(busy)), m_grid(byName<QGridLayout>(root, "grid")),
      m_stack(byName<QWidget>(root, "stackedWidget")), m_allSearch(std::make_unique<AllSearch>(m_handBack)) {
    connect(byName<QPushButton>(root, "btnSearch"), &QPushButton::clicked, this, &SearchController::search);
    createVerifyButton(root);
}

SearchController::~SearchController() = default;

bool SearchController::isAllRunning() const {
    return m_allSearch->isRunning();
}

void SearchController::createVerifyButton(QWidget* root) {
    auto* selector = byName<SourceSelector>(root, "comboSelectInterface");
    auto* btnSearch = byName<QPushButton>(root, "btnSearch");
    auto* bar = byName<QWidget>(root, "widget_2");
    auto* barRow = byName<QHBoxLayout>(root, "horizontalLayout");
    auto* widgetSearch = byName<QWidget>(root, "widgetSearch");
    btnVerify = new QPushButton(QStringLiteral("验证"), selector->parentWidget());
    btnVerify->setObjectName(QStringLiteral("btnVerify"));
    btnVerify->setToolTip(QStringLiteral("该接口需要先通过网站的验证"));
    btnVerify->setMinimumSize(QSize(52, 38));
    btnVerify->setStyleSheet(QStringLiteral("QPushButton{color: #ffb347; background: transparent; font: 12pt "
                                            "\"微软雅黑\"; border: 0}QPushButton:hover{color: #ffd08a}"));
    // Its room is kept while hidden, and the field gives up what the selector grows by: the bar
    // does not move under the pointer when the button appears or another entry is chosen.
    btnVerify->setFixedWidth(btnVerify->minimumWidth());
    QSizePolicy verifyPolicy = btnVerify->sizePolicy();
    verifyPolicy.setRetainSizeWhenHidden(true);
    btnVerify->setSizePolicy(verifyPolicy);
    btnVerify->hide();
    barRow->insertWidget(barRow->indexOf(selector) + 1, btnVerify);
    bar->setSizePolicy(QSizePolicy::Expanding, bar->sizePolicy().verticalPolicy());
    const auto keepBarWidth = [this, widgetSearch, bar, selector, btnSearch] {
        widgetSearch->setMinimumWidth(qMax(400, bar->minimumWidth() + selector->widestWidth() +
                                                    btnVerify->width() + btnSearch->width()));
    };
    connect(selector, &SourceSelector::fitted, this, keepBarWidth);
    keepBarWidth();
    connect(btnVerify, &QPushButton::clicked, this, [this] {
        if (m_unverified.size() == 1) {
            verify(m_unverified.first());
            return;
        }
        // Several sources: each gets its own entry.
        QMenu menu;
        for (const int number : m_unverified)
            menu.addAction(
                QStringLiteral("验证「%1」")
                    .arg(TextUtil::elide(m_sources->sources().at(number).name, TextUtil::kLabelChars)),
                this, [this, number] { verify(number); });
        menu.exec(btnVerify->mapToGlobal(QPoint(0, btnVerify->height())));
    });
}

void SearchController::search() {
    // Only a search that starts keeps the fallback: a refused one must not lend it to the running one.
    const QString fallback = std::exchange(m_airingFallback, QString());
    if (isRunning()) {
        m_consoles->log(QStringLiteral("正在搜索中！请稍后再试！"));
        return;
    }
    if (m_busy()) {
        m_consoles->log(QStringLiteral("正在获取详情中！请稍后再试！"));
        return;
    }
    m_searchFallback = fallback;
    // A search over every source still waiting for its slowest one is superseded, not waited for.
    m_allSearch->cancel();
    m_pendingCards.clear();
    m_unverified.clear();
    showVerifyButton();
    while (QLayoutItem* first = m_grid->takeAt(0)) {
        delete first->widget();
        delete first;
    }
    searchword = txtSearchword->text().trimmed();
    m_pages->show(PageStack::Page::Results);
    m_consoles->log(QStringLiteral("正在搜索：「") + searchword + QStringLiteral("」"));
    m_consoles->log(QStringLiteral("..."));
    if (m_sources->allSourcesChosen()) {
        searchAll();
        return;
    }
    // The worker keeps the adapter it started with, even if the interface changes meanwhile.
    const std::shared_ptr<CrawlUtil> adapter = m_sources->current();
    const QString word = searchword;
    const quint64 generation = ++m_generation;
    const int number = m_sources->interfaceIndex();
    // The list comes back with the finish, so a stale finish can never meet a newer list.
    thread_search = Worker::run<QList<SearchItem>>(
        QStringLiteral("搜索"), m_handBack, m_handBack->token().child(),
        [adapter, word] { return adapter->parseSearchResult(CrawlUtil::parseJson(adapter->search(word))); },
        [this, generation](const QList<SearchItem>& items) {
            if (generation != m_generation)
                return;
            searchResult = items;
            emit searchFinish->signal();
            _searchFinished(items);
        },
        [this, generation, adapter, number](const QString& cause) {
            if (generation != m_generation)
                return;
            if (cause == RuleAdapter::needsVerification())
                needsVerification(number);
            // A rule's source says why: what it lacks, a verification page, a changed page.
            if (dynamic_cast<const RuleAdapter*>(adapter.get()))
                m_consoles->log(QStringLiteral("搜索失败：") +
                                TextUtil::elide(cause, TextUtil::kLabelChars * 4));
            else
                m_consoles->log(QStringLiteral("请求有点频繁！不知道这个网站怎么搞的！"));
        });
}

void SearchController::_searchFinished(const QList<SearchItem>& items) {
    m_consoles->log(QStringLiteral("「") + searchword +
                    QStringLiteral("」搜索完成！共%1项结果.").arg(items.size()));
    if (items.isEmpty() && searchByFallback())
        return;
    if (items.isEmpty()) {
        m_pages->show(PageStack::Page::NoResult);
        return;
    }
    for (const SearchItem& item : items)
        addCard(item);
}

void SearchController::searchAll() {
    ++m_generation;
    m_allFound.clear();
    m_allAnswered = false;
    const Sources& list = m_sources->sources();
    AllSearch::Handlers handlers;
    handlers.answered = [this](int number, const QList<SearchItem>& items) {
        const QString name = m_sources->sources().at(number).name;
        m_consoles->log(items.isEmpty() ? name + QStringLiteral("：无结果")
                                        : name + QStringLiteral("：%1项").arg(items.size()));
        for (const SearchItem& item : items)
            m_pendingCards.append(qMakePair(item, number));
        addPendingCards();
        m_allFound += items;
        m_allAnswered = true;
        searchResult = m_allFound;
    };
    handlers.failed = [this](int number, const QString& reason) {
        m_consoles->log(m_sources->sources().at(number).name + QStringLiteral("：失败（") + reason +
                        QStringLiteral("）"));
        if (reason == RuleAdapter::needsVerification())
            needsVerification(number);
    };
    // Rules the repository no longer keeps mostly name dead sites: each is still asked when chosen alone.
    const QSet<int> leftOut = m_sources->deprecatedNumbers();
    const QString skipped =
        leftOut.isEmpty() ? QString() : QStringLiteral("（略过 %1 个已停用的规则）").arg(leftOut.size());
    handlers.ended = [this, skipped] {
        // As for one source: when every source failed there is no count, and page 1 stays empty.
        if (!m_allAnswered)
            return;
        emit searchFinish->signal();
        m_consoles->log(QStringLiteral("「") + searchword +
                        QStringLiteral("」搜索完成！共%1项结果%2.").arg(m_allFound.size()).arg(skipped));
        if (m_allFound.isEmpty() && !searchByFallback())
            m_pages->show(PageStack::Page::NoResult);
    };
    m_allSearch->start(list, m_net, searchword, handlers, leftOut);
}

bool SearchController::searchByFallback() {
    if (m_searchFallback.isEmpty())
        return false;
    const QString next = std::exchange(m_searchFallback, QString());
    // After the search's own steps have ended: the search over every source is still in its handler.
    QTimer::singleShot(0, this, [this, next] {
        txtSearchword->setText(next);
        search();
    });
    return true;
}

void SearchController::searchAiring(const AnimeSubject& subject) {
    const QString original = subject.name.trimmed();
    const QString first = subject.nameCn.trimmed().isEmpty() ? original : subject.nameCn.trimmed();
    if (first.isEmpty())
        return;
    m_sources->chooseAll();
    txtSearchword->setText(first);
    m_airingFallback = original != first ? original : QString();
    // From the timetable window: the results show in the main window.
    m_stack->window()->raise();
    m_stack->window()->activateWindow();
    search();
}

void SearchController::addPendingCards() {
    if (m_cardsScheduled)
        return;
    m_cardsScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_cardsScheduled = false;
        QElapsedTimer slice;
        slice.start();
        while (!m_pendingCards.isEmpty() && slice.elapsed() < kCardSliceMs) {
            const QPair<SearchItem, int> card = m_pendingCards.takeFirst();
            addCard(card.first, card.second);
        }
        if (!m_pendingCards.isEmpty())
            addPendingCards();
    });
}

void SearchController::addCard(const SearchItem& item, int source) {
    const int n = m_grid->count();
    auto* card = new ItemWidget(item);
    if (source > 0)
        card->setSource(m_sources->sources().at(source).name);
    connect(card->itemWidgetMouseRelease, &ItemWidgetMouseRelease::signal, this,
            [this, item, source] { emit cardClicked(item, source); });
    m_grid->addWidget(card, n / 4, n % 4);
}

void SearchController::needsVerification(int number) {
    if (!m_unverified.contains(number))
        m_unverified.append(number);
    showVerifyButton();
}

void SearchController::showVerifyButton() {
    btnVerify->setVisible(!m_unverified.isEmpty());
    btnVerify->setToolTip(TextUtil::plainToolTip(
        m_unverified.size() == 1
            ? QStringLiteral("「%1」需要先通过网站的验证")
                  .arg(TextUtil::elide(m_sources->sources().at(m_unverified.first()).name,
                                       TextUtil::kLabelChars))
            : QStringLiteral("%1 个接口需要先通过网站的验证").arg(m_unverified.size())));
}

void SearchController::verify(int number) {
    const Sources& list = m_sources->sources();
    const auto adapter = std::dynamic_pointer_cast<RuleAdapter>(list.make(number, m_net));
    if (!list.has(number) || !adapter)
        return;
    const QString name = TextUtil::elide(list.at(number).name, TextUtil::kLabelChars);
    const QString why = RuleVerification::unsupported(adapter->rule());
    if (!why.isEmpty()) {
        m_consoles->log(QStringLiteral("「%1」验证失败：%2").arg(name, why));
        return;
    }
    m_consoles->log(QStringLiteral("正在打开「%1」的验证页面").arg(name));
    // The page loader lives as long as this object: a dialog cancelled or closed ends it.
    const auto verification = std::make_shared<RuleVerification>(
        adapter->rule(), m_net, MediaFinder::defaultResolverPath(), QByteArray(RuleAdapter::DEFAULT_UA));
    const QString address =
        adapter->searchRequest(searchword.isEmpty() ? txtSearchword->text().trimmed() : searchword).url;
    const CancelToken token = m_handBack->token().child();
    auto failed = [this, name](const QString& cause) {
        m_consoles->log(QStringLiteral("「%1」验证失败：%2")
                            .arg(name, TextUtil::elide(cause, TextUtil::kLabelChars * 4)));
    };
    auto passed = [this, number, name] {
        m_unverified.removeAll(number);
        showVerifyButton();
        m_consoles->log(QStringLiteral("「%1」验证通过，重新搜索").arg(name));
        search();
    };
    // The site's picture is read on the worker: only a bounded, scaled image reaches this thread.
    struct Challenge {
        bool asked = false;
        CaptchaDialog::Picture picture;
    };
    Worker::run<Challenge>(
        QStringLiteral("验证"), m_handBack, token,
        [verification, address] {
            Challenge challenge;
            const QByteArray image = verification->begin(address);
            challenge.asked = !image.isEmpty();
            if (challenge.asked)
                challenge.picture = CaptchaDialog::readPicture(image);
            return challenge;
        },
        [this, verification, token, name, passed, failed](const Challenge& challenge) {
            if (!challenge.asked) {
                passed();
                return;
            }
            if (!challenge.picture.refusal.isEmpty()) {
                failed(challenge.picture.refusal);
                return;
            }
            auto* dialog = new CaptchaDialog(name, challenge.picture.image, m_stack->window());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            connect(dialog, &QDialog::accepted, this, [this, verification, token, dialog, passed, failed] {
                const QString code = dialog->code();
                Worker::run<bool>(
                    QStringLiteral("验证"), m_handBack, token,
                    [verification, code] {
                        verification->answer(code);
                        return true;
                    },
                    [passed](bool) { passed(); }, failed);
            });
            connect(dialog, &QDialog::rejected, this,
                    [this, name] { m_consoles->log(QStringLiteral("已取消「%1」的验证").arg(name)); });
            dialog->open();
        },
        failed);
}
