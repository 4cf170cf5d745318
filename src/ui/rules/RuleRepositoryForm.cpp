#include "rules/RuleRepositoryForm.h"

#include "common/PlainMessage.h"
#include "common/Styles.h"
#include "base/TextUtil.h"
#include "sources/Sources.h"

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

namespace {

QString shown(const QString& text) {
    return TextUtil::elide(text, TextUtil::kLabelChars);
}

bool agreed(QWidget* parent, const QString& text, const QString& details) {
    return PlainMessage::ask(parent, parent->windowTitle(), text, details);
}

QString dateOf(qint64 ms) {
    return ms > 0 ? QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd"))
                  : QStringLiteral("—");
}

} // namespace

RuleRepositoryForm::RuleRepositoryForm(const NetContext& net, const QString& address, const Places& places,
                                       QWidget* parent)
    : QWidget(parent),
      m_updater(new RuleUpdater(
          net.http.page, address, places, Sources::reservedNames(),
          [this](const QString& text, const QString& details) { return agreed(this, text, details); },
          this)) {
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
    connect(btnUpdateAll, &QPushButton::clicked, m_updater, &RuleUpdater::updateAll);
    btnUpdateAll->setEnabled(false);
    connect(m_updater, &RuleUpdater::sourceChanged, lblSource, &QLabel::setText);
    connect(m_updater, &RuleUpdater::line, this, &RuleRepositoryForm::showLine);
    connect(m_updater, &RuleUpdater::rowsChanged, this, &RuleRepositoryForm::fill);
    connect(m_updater, &RuleUpdater::ruleInstalled, this, &RuleRepositoryForm::ruleInstalled);
    connect(m_updater, &RuleUpdater::ruleRemoved, this, &RuleRepositoryForm::ruleRemoved);
}

RuleRepositoryForm::~RuleRepositoryForm() = default;

void RuleRepositoryForm::closeEvent(QCloseEvent* event) {
    // What runs is dropped: a rule half fetched is never written, the next opening starts afresh.
    m_updater->stop();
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

void RuleRepositoryForm::fill() {
    QList<RepositoryRow> rows = m_updater->rows();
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
        const bool inFlight = m_updater->inFlight(row.entry.name);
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
        connect(button, &QPushButton::clicked, this, [this, key] { m_updater->act(key); });
        table->setCellWidget(r, Action, button);
    }
    int actionWidth = table->horizontalHeader()->sectionSizeHint(Action);
    for (int r = 0; r < table->rowCount(); ++r)
        if (QWidget* button = table->cellWidget(r, Action))
            actionWidth = qMax(actionWidth, button->sizeHint().width());
    table->horizontalHeader()->resizeSection(Action, actionWidth);
    btnUpdateAll->setEnabled(RuleRepository::updatable(m_updater->rows()) > 0);
    applyFilter();
}

void RuleRepositoryForm::applyFilter() {
    // Rows are hidden, not rebuilt: a keystroke stays quick with the largest catalogue.
    const QString filter = txtFilter->text().trimmed();
    for (int r = 0; r < table->rowCount(); ++r)
        table->setRowHidden(r, !filter.isEmpty() &&
                                   !table->item(r, Name)->text().contains(filter, Qt::CaseInsensitive));
}
