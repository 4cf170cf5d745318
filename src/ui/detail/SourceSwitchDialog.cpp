#include "detail/SourceSwitchDialog.h"

#include "base/TextUtil.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

SourceSwitchDialog::SourceSwitchDialog(const QString& title, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("换源 - %1").arg(TextUtil::elide(title, TextUtil::kLabelChars)));
    resize(420, 300);
    auto* layout = new QVBoxLayout(this);
    status = new QLabel(
        QStringLiteral("正在其他接口中查找「%1」…").arg(TextUtil::elide(title, TextUtil::kLabelChars)), this);
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    layout->addWidget(status);
    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("listSources"));
    layout->addWidget(list, 1);
    auto* buttons = new QHBoxLayout;
    checkAutomatic = new QCheckBox(QStringLiteral("自动换源"), this);
    checkAutomatic->setObjectName(QStringLiteral("checkAutoSwitchSource"));
    checkAutomatic->setToolTip(QStringLiteral("一集在当前接口无法播放时，自动从其他有这部番剧的接口播放"));
    buttons->addWidget(checkAutomatic);
    buttons->addStretch(1);
    btnOpen = new QPushButton(QStringLiteral("打开"), this);
    btnOpen->setEnabled(false);
    auto* btnCancel = new QPushButton(QStringLiteral("取消"), this);
    buttons->addWidget(btnOpen);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnOpen, &QPushButton::clicked, this, &SourceSwitchDialog::openSelected);
    connect(list, &QListWidget::itemDoubleClicked, this, &SourceSwitchDialog::openSelected);
    connect(list, &QListWidget::currentRowChanged, this, [this](int row) {
        btnOpen->setEnabled(row >= 0 && list->item(row)->flags().testFlag(Qt::ItemIsEnabled));
    });
}

void SourceSwitchDialog::showSources(const QVector<SourceMatch>& sources, const QString& current) {
    m_sources = sources;
    list->clear();
    for (const SourceMatch& match : sources) {
        const bool own = match.source == current;
        QString row = TextUtil::elide(match.source, TextUtil::kLabelChars);
        if (own)
            row += QStringLiteral("（当前）");
        row += QStringLiteral("  共%1集").arg(match.count());
        if (!match.latest().isEmpty())
            row += QStringLiteral("  最新：") + TextUtil::elide(match.latest(), TextUtil::kLabelChars);
        auto* item = new QListWidgetItem(row, list);
        if (own)
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
    }
    status->setText(sources.size() > 1 ? QStringLiteral("以下接口有这部番剧：")
                                       : QStringLiteral("没有找到有这部番剧的其他接口"));
}

QStringList SourceSwitchDialog::rows() const {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

void SourceSwitchDialog::chooseRow(int row) {
    list->setCurrentRow(row);
    openSelected();
}

void SourceSwitchDialog::openSelected() {
    const int row = list->currentRow();
    if (row < 0 || row >= m_sources.size() || !list->item(row)->flags().testFlag(Qt::ItemIsEnabled))
        return;
    const SourceMatch match = m_sources[row];
    accept();
    emit chosen(match);
}
