#include "Forms/RuleRepositoryForm.h"

#include "PlainMessage.h"
#include "Styles.h"
#include "base/TextUtil.h"
#include "jobs/Failure.h"
#include "jobs/HandBack.h"
#include "jobs/Worker.h"
#include "rules/CatalogueCache.h"
#include "rules/RepositoryRecord.h"
#include "rules/RuleBook.h"
#include "sources/Sources.h"
#include "rules/RuleFile.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <utility>

namespace {

QString shown(const QString& text) {
    return TextUtil::elide(text, TextUtil::kLabelChars);
}

bool agreed(QWidget* parent, const QString& text, const QString& details = QString()) {
    return PlainMessage::ask(parent, parent->windowTitle(), text, details);
}

QString dateOf(qint64 ms) {
    return ms > 0 ? QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd"))
                  : QStringLiteral("—");
}

} // namespace

RuleRepositoryForm::Places RuleRepositoryForm::Places::standard() {
    return {RuleBook::defaultFolder(), RepositoryRecord::defaultPath(), CatalogueCache::defaultFolder()};
}

RuleRepositoryForm::RuleRepositoryForm(const NetContext& net, const QString& address, const Places& places,
                                       QWidget* parent)
    : QWidget(parent), m_net(net), m_address(address.trimmed()),
      m_folder(RuleRepository::folderAddress(address)), m_places(places), m_back(HandBack::to(this)) {
    m_token = m_back->token().child();
    setWindowTitle(QStringLiteral("规则仓库"));
    setWindowIcon(QIcon(QStringLiteral("resource/imgs/logo.png")));
    resize(720, 560);
    setStyleSheet(QStringLiteral("QWidget{font: 10pt \"微软雅黑\"}") + TOOL_BUTTON_STYLE);

    txtFilter = new QLineEdit(this);
    txtFilter->setPlaceholderText(QStringLiteral("按名称筛选"));
    txtFilter->setClearButtonEnabled(true);
    comboSort = new QComboBox(this);
    comboSort->addItems({QStringLiteral("按名称排序"), QStringLiteral("按更新时间排序")});
    btnRefresh = new QPushButton(QStringLiteral("刷新"), this);
    btnUpdateAll = new QPushButton(QStringLiteral("全部更新"), this);
    for (QPushButton* button : {btnRefresh, btnUpdateAll})
        button->setFixedSize(90, 30);
    lblSource = new QLabel(this);
    lblSource->setWordWrap(true);
    lblSource->setTextFormat(Qt::PlainText);

    table = new QTableWidget(0, Columns, this);
    table->setHorizontalHeaderLabels({QStringLiteral("名称"), QStringLiteral("版本"),
                                      QStringLiteral("更新时间"), QStringLiteral("标签"),
                                      QStringLiteral("状态"), QStringLiteral("操作")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    // Every column as wide as its content: a narrow window scrolls sideways instead of cutting. The
    // buttons are cell widgets, which the header does not measure: their column is sized below.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(Action, QHeaderView::Fixed);
    table->horizontalHeader()->setStretchLastSection(false);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    txtLines = new QPlainTextEdit(this);
    txtLines->setReadOnly(true);
    txtLines->setMaximumBlockCount(1000);

    auto* layout = new QGridLayout(this);
    layout->addWidget(txtFilter, 0, 0);
    layout->addWidget(comboSort, 0, 1);
    layout->addWidget(btnRefresh, 0, 2);
    layout->addWidget(btnUpdateAll, 0, 3);
    layout->addWidget(lblSource, 1, 0, 1, 4);
    layout->addWidget(table, 2, 0, 1, 4);
    layout->addWidget(txtLines, 3, 0, 1, 4);
    layout->setColumnStretch(0, 1);
    layout->setRowStretch(2, 3);
    layout->setRowStretch(3, 1);

    connect(txtFilter, &QLineEdit::textChanged, this, &RuleRepositoryForm::applyFilter);
    connect(comboSort, qOverload<int>(&QComboBox::currentIndexChanged), this, &RuleRepositoryForm::fill);
    connect(btnRefresh, &QPushButton::clicked, this, &RuleRepositoryForm::refresh);
    connect(btnUpdateAll, &QPushButton::clicked, this, &RuleRepositoryForm::updateAll);
    btnUpdateAll->setEnabled(false);
}

RuleRepositoryForm::~RuleRepositoryForm() {
    m_back->close();
}

void RuleRepositoryForm::closeEvent(QCloseEvent* event) {
    // What runs is dropped: a rule half fetched is never written, the next opening starts afresh.
    m_token.cancel();
    m_token = m_back->token().child();
    m_reading = false;
    m_running = 0;
    m_queue.clear();
    m_inFlight.clear();
    m_held.clear();
    m_batch = {};
    QWidget::closeEvent(event);
}

QStringList RuleRepositoryForm::lines() const {
    return txtLines->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int RuleRepositoryForm::rowOf(const QString& name) const {
    for (int r = 0; r < table->rowCount(); ++r)
        if (!table->isRowHidden(r) && table->item(r, Name) &&
            table->item(r, Name)->data(Qt::UserRole).toString() == name)
            return r;
    return -1;
}

QPushButton* RuleRepositoryForm::actionButton(const QString& name) const {
    const int r = rowOf(name);
    return r < 0 ? nullptr : qobject_cast<QPushButton*>(table->cellWidget(r, Action));
}

QString RuleRepositoryForm::stateOf(const QString& name) const {
    const int r = rowOf(name);
    return r < 0 || !table->item(r, State) ? QString() : table->item(r, State)->text();
}

void RuleRepositoryForm::showLine(const QString& line) {
    txtLines->appendPlainText(TextUtil::elide(line, kLineChars));
}

void RuleRepositoryForm::refresh() {
    if (m_reading)
        return;
    m_reading = true;
    lblSource->setText(QStringLiteral("正在读取规则仓库目录：%1").arg(shown(m_address)));
    const QString folder = m_folder;
    const HttpOptions page = m_net.http.page;
    const CancelToken token = m_token;
    const QString cacheFolder = m_places.cacheFolder;
    Worker::run<Read>(
        QStringLiteral("规则仓库"), m_back, token,
        [folder, page, token, cacheFolder] {
            Read read;
            const CatalogueCache cache(cacheFolder, folder);
            try {
                read.catalogue = RuleRepository::fetchCatalogue(folder, page, token, &cache);
            } catch (const Failure& failure) {
                read.failure = failure.message();
                if (!folder.isEmpty())
                    read.catalogue = RuleRepository::cachedCatalogue(cache);
            }
            return read;
        },
        [this](const Read& read) { showRead(read); },
        [this](const QString& cause) {
            Read read;
            read.failure = QStringLiteral("无法读取规则仓库目录：%1").arg(cause);
            showRead(read);
        });
}

void RuleRepositoryForm::showRead(const Read& read) {
    m_reading = false;
    if (m_folder.isEmpty())
        showLine(QStringLiteral("规则仓库地址“%1”不是带主机名的 http(s) 地址").arg(shown(m_address)));
    else if (!read.failure.isEmpty())
        showLine(read.failure);
    if (!read.catalogue) {
        m_entries.clear();
        lblSource->setText(QStringLiteral("无法读取规则仓库，也没有以前读取的目录"));
        relist();
        return;
    }
    const RuleRepository::Catalogue& catalogue = *read.catalogue;
    m_entries = catalogue.entries;
    for (int i = 0; i < catalogue.skipped.size() && i < kSkippedShown; ++i)
        showLine(catalogue.skipped.at(i));
    if (catalogue.skipped.size() > kSkippedShown)
        showLine(QStringLiteral("另有 %1 条有误的条目已略过").arg(catalogue.skipped.size() - kSkippedShown));
    const QString when = catalogue.readAt.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    lblSource->setText(catalogue.cached ? QStringLiteral("无法读取规则仓库，显示 %1 读取的目录（%2 条规则）")
                                              .arg(when)
                                              .arg(catalogue.entries.size())
                                        : QStringLiteral("%1：%2 条规则，目录读取于 %3")
                                              .arg(shown(m_address))
                                              .arg(catalogue.entries.size())
                                              .arg(when));
    relist();
}

void RuleRepositoryForm::relist() {
    RuleBook book(m_places.rulesFolder, Sources::reservedNames());
    book.load({});
    RepositoryRecord record(m_places.recordPath);
    record.load();
    m_rows = RuleRepository::listing(m_entries, book, record);
    fill();
}

void RuleRepositoryForm::fill() {
    QList<RepositoryRow> rows = m_rows;
    if (comboSort->currentIndex() == 1)
        std::stable_sort(rows.begin(), rows.end(), [](const RepositoryRow& a, const RepositoryRow& b) {
            return a.entry.lastUpdate > b.entry.lastUpdate;
        });
    else
        std::stable_sort(rows.begin(), rows.end(), [](const RepositoryRow& a, const RepositoryRow& b) {
            return QString::localeAwareCompare(a.entry.name, b.entry.name) < 0;
        });

    table->clearContents();
    table->setRowCount(rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        const RepositoryRow& row = rows.at(r);
        const bool inFlight = m_inFlight.contains(row.entry.name);
        auto* name = new QTableWidgetItem(row.entry.name);
        name->setData(Qt::UserRole, row.entry.name);
        name->setToolTip(TextUtil::plainToolTip(
            row.entry.author.isEmpty()
                ? row.entry.name
                : QStringLiteral("%1（作者：%2）").arg(row.entry.name, shown(row.entry.author))));
        table->setItem(r, Name, name);
        table->setItem(r, Version, new QTableWidgetItem(row.entry.version));
        table->setItem(r, Updated, new QTableWidgetItem(dateOf(row.entry.lastUpdate)));
        table->setItem(
            r, Tag,
            new QTableWidgetItem(row.entry.antiCrawlerEnabled ? QStringLiteral("需要验证") : QString()));
        table->setItem(r, State,
                       new QTableWidgetItem(inFlight ? QStringLiteral("正在下载…") : row.stateText()));
        if (row.action == RepositoryRow::Action::None)
            continue;
        auto* button = new QPushButton(row.actionText());
        button->setEnabled(!inFlight);
        const QString key = row.entry.name;
        connect(button, &QPushButton::clicked, this, [this, key] { act(key); });
        table->setCellWidget(r, Action, button);
    }
    int actionWidth = table->horizontalHeader()->sectionSizeHint(Action);
    for (int r = 0; r < table->rowCount(); ++r)
        if (QWidget* button = table->cellWidget(r, Action))
            actionWidth = qMax(actionWidth, button->sizeHint().width());
    table->horizontalHeader()->resizeSection(Action, actionWidth);
    btnUpdateAll->setEnabled(RuleRepository::updatable(m_rows) > 0);
    applyFilter();
}

void RuleRepositoryForm::applyFilter() {
    // Rows are hidden, not rebuilt: a keystroke stays quick with the largest catalogue.
    const QString filter = txtFilter->text().trimmed();
    for (int r = 0; r < table->rowCount(); ++r)
        table->setRowHidden(r, !filter.isEmpty() &&
                                   !table->item(r, Name)->text().contains(filter, Qt::CaseInsensitive));
}

void RuleRepositoryForm::act(const QString& name) {
    const auto it = std::find_if(m_rows.begin(), m_rows.end(),
                                 [&name](const RepositoryRow& row) { return row.entry.name == name; });
    if (it == m_rows.end() || m_inFlight.contains(name))
        return;
    const RepositoryRow row = *it;
    switch (row.action) {
    case RepositoryRow::Action::Install:
    case RepositoryRow::Action::Update:
        install(row);
        break;
    case RepositoryRow::Action::Remove:
        remove(row);
        break;
    case RepositoryRow::Action::None:
        break;
    }
}

void RuleRepositoryForm::install(const RepositoryRow& row) {
    if (row.own && !row.installedName.isEmpty() &&
        !agreed(this,
                QStringLiteral("“%1”是你自己的规则（版本 %2），要用规则仓库的版本 %3 替换吗？")
                    .arg(shown(row.installedName), shown(row.installedVersion), shown(row.entry.version)))) {
        showLine(QStringLiteral("未更新：保留你自己的规则“%1”").arg(shown(row.installedName)));
        return;
    }
    enqueue({row.entry, row.own, false});
}

void RuleRepositoryForm::remove(const RepositoryRow& row) {
    if (row.own && !agreed(this, QStringLiteral("“%1”是你自己的规则，不是从规则仓库安装的，确定删除吗？")
                                     .arg(shown(row.installedName))))
        return;
    RuleBook book(m_places.rulesFolder, Sources::reservedNames());
    RepositoryRecord record(m_places.recordPath);
    record.load();
    QString line;
    const bool removed = RuleRepository::remove(row.installedName, book, record, &line);
    showLine(line);
    if (removed)
        emit ruleRemoved(row.installedName);
    relist();
}

void RuleRepositoryForm::updateAll() {
    if (m_batch.left > 0) {
        showLine(QStringLiteral("正在全部更新，请稍候"));
        return;
    }
    QList<RepositoryRow> chosen;
    QStringList own;
    for (const RepositoryRow& row : m_rows) {
        if (row.state != RepositoryRow::State::Updatable || m_inFlight.contains(row.entry.name))
            continue;
        chosen << row;
        if (row.own)
            own << row.installedName;
    }
    if (!own.isEmpty() &&
        !agreed(this, QStringLiteral("以下规则是你自己的：%1。\n要一并用规则仓库的版本替换吗？")
                          .arg(shown(own.join(QStringLiteral("、")))))) {
        chosen.erase(
            std::remove_if(chosen.begin(), chosen.end(), [](const RepositoryRow& row) { return row.own; }),
            chosen.end());
        showLine(QStringLiteral("保留你自己的规则：%1").arg(shown(own.join(QStringLiteral("、")))));
    }
    if (chosen.isEmpty()) {
        showLine(QStringLiteral("没有要更新的规则"));
        return;
    }
    m_batch = {};
    m_batch.left = chosen.size();
    showLine(QStringLiteral("全部更新：%1 条规则").arg(chosen.size()));
    for (const RepositoryRow& row : chosen)
        enqueue({row.entry, row.own, true});
}

void RuleRepositoryForm::enqueue(const Pending& pending) {
    m_inFlight.insert(pending.entry.name);
    m_queue.append(pending);
    pump();
    fill();
}

void RuleRepositoryForm::pump() {
    while (m_running < RuleRepository::kMaxDownloads && !m_queue.isEmpty()) {
        const Pending pending = m_queue.takeFirst();
        ++m_running;
        const QString folder = m_folder;
        const HttpOptions page = m_net.http.page;
        const CancelToken token = m_token;
        Worker::run<RuleRepository::Download>(
            QStringLiteral("规则下载"), m_back, token,
            [folder, page, token, entry = pending.entry] {
                return RuleRepository::fetchRule(folder, entry, page, token);
            },
            [this, pending](const RuleRepository::Download& download) { downloaded(download, pending); },
            [this, pending](const QString& cause) {
                RuleRepository::Download download;
                download.entry = pending.entry;
                download.problem =
                    QStringLiteral("规则“%1”下载失败：%2").arg(shown(pending.entry.name), cause);
                downloaded(download, pending);
            });
    }
}

void RuleRepositoryForm::downloaded(const RuleRepository::Download& download, const Pending& pending) {
    --m_running;
    const QStringList changes = reachChanges(download);
    if (!changes.isEmpty() && pending.batch) {
        // Asked once for the whole batch, when every download is in; the row waits till then.
        m_held.append({download, pending, changes});
        --m_batch.left;
        finishBatch();
        pump();
        return;
    }
    m_inFlight.remove(pending.entry.name);
    if (!changes.isEmpty()) {
        const CancelToken token = m_token;
        const bool yes =
            agreed(this, QStringLiteral("规则“%1”的新版本 %2 改变了它访问的网站或发送的信息：\n%3\n\n"
                                        "要安装这个更新吗？")
                             .arg(shown(download.rule.name), shown(download.rule.version),
                                  changes.join(QLatin1Char('\n'))));
        // Closed while asking: what ran is dropped.
        if (token != m_token)
            return;
        if (!yes) {
            showLine(
                QStringLiteral("未更新：规则“%1”的新版本改变了访问的网站").arg(shown(download.rule.name)));
            relist();
            pump();
            return;
        }
    }
    const RuleRepository::Outcome outcome = installDownload(download, pending);
    if (pending.batch) {
        count(outcome);
        --m_batch.left;
        finishBatch();
    }
    relist();
    pump();
}

QStringList RuleRepositoryForm::reachChanges(const RuleRepository::Download& download) const {
    if (download.result != RuleRepository::Download::Result::Ok)
        return {};
    RuleBook book(m_places.rulesFolder, Sources::reservedNames());
    book.load({});
    const std::optional<Rule> kept = book.find(download.rule.name);
    if (!kept || RuleFile::compareVersions(download.rule.version, kept->version) <= 0)
        return {};
    return RuleRepository::reachChanges(*kept, download.rule);
}

RuleRepository::Outcome RuleRepositoryForm::installDownload(const RuleRepository::Download& download,
                                                            const Pending& pending) {
    RuleBook book(m_places.rulesFolder, Sources::reservedNames());
    RepositoryRecord record(m_places.recordPath);
    record.load();
    QString line;
    const RuleRepository::Outcome outcome =
        RuleRepository::install(download, book, record, pending.replaceOwn, &line);
    showLine(line);
    if (outcome == RuleRepository::Outcome::Installed)
        emit ruleInstalled(download.rule);
    return outcome;
}

void RuleRepositoryForm::count(RuleRepository::Outcome outcome) {
    switch (outcome) {
    case RuleRepository::Outcome::Installed:
        ++m_batch.updated;
        break;
    case RuleRepository::Outcome::Refused:
        ++m_batch.refused;
        break;
    case RuleRepository::Outcome::Failed:
        ++m_batch.failed;
        break;
    }
}

void RuleRepositoryForm::finishBatch() {
    if (m_batch.left > 0)
        return;
    QList<Held> held = std::exchange(m_held, {});
    // In the order of the list, not of the downloads' arrival.
    std::stable_sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
        return QString::localeAwareCompare(a.download.rule.name, b.download.rule.name) < 0;
    });
    if (!held.isEmpty()) {
        QStringList listed;
        for (const Held& h : held)
            listed << QStringLiteral("“%1”（%2）\n%3")
                          .arg(shown(h.download.rule.name), shown(h.download.rule.version),
                               h.changes.join(QLatin1Char('\n')));
        // The text stays a readable size; every rule is in the details all the same.
        constexpr int kListed = 10;
        QString text = QStringLiteral("以下 %1 条规则的新版本改变了它们访问的网站或发送的信息：\n\n%2")
                           .arg(held.size())
                           .arg(listed.mid(0, kListed).join(QStringLiteral("\n\n")));
        if (held.size() > kListed)
            text += QStringLiteral("\n\n另有 %1 条，见详细信息").arg(held.size() - kListed);
        text += QStringLiteral("\n\n要安装这些更新吗？");
        const CancelToken token = m_token;
        const bool yes =
            agreed(this, text, held.size() > kListed ? listed.join(QStringLiteral("\n\n")) : QString());
        if (token != m_token)
            return;
        for (const Held& h : held) {
            m_inFlight.remove(h.pending.entry.name);
            if (yes) {
                count(installDownload(h.download, h.pending));
            } else {
                showLine(QStringLiteral("未更新：规则“%1”的新版本改变了访问的网站")
                             .arg(shown(h.download.rule.name)));
                ++m_batch.refused;
            }
        }
    }
    showLine(QStringLiteral("全部更新完成：已更新 %1 条，拒绝 %2 条，失败 %3 条")
                 .arg(m_batch.updated)
                 .arg(m_batch.refused)
                 .arg(m_batch.failed));
    m_batch = {};
    relist();
}
