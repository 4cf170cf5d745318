#include "history/HistoryForm.h"

#include "common/PlainMessage.h"
#include "common/Styles.h"
#include "base/TextUtil.h"
#include "jobs/HandBack.h"
#include "library/HistoryStore.h"
#include "sources/Sources.h"

#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

HistoryForm::HistoryForm(std::shared_ptr<HistoryStore> store, QWidget* parent)
    : QWidget(parent), m_store(std::move(store)), m_back(HandBack::to(this)) {
    setWindowTitle(QStringLiteral("观看历史"));
    setWindowIcon(QIcon(QStringLiteral("resource/imgs/logo.png")));
    resize(520, 460);
    setStyleSheet(QStringLiteral("QWidget{font: 10pt \"微软雅黑\"}") + TOOL_BUTTON_STYLE);
    filter = new QLineEdit(this);
    filter->setPlaceholderText(QStringLiteral("按标题筛选"));
    filter->setClearButtonEnabled(true);
    list = new QListWidget(this);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    btnDelete = new QPushButton(QStringLiteral("删除"), this);
    btnClear = new QPushButton(QStringLiteral("清空"), this);
    btnExport = new QPushButton(QStringLiteral("导出"), this);
    btnImport = new QPushButton(QStringLiteral("导入"), this);
    lblStatus = new QLabel(this);
    // It names the file read, whatever its name.
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setWordWrap(true);
    auto* layout = new QGridLayout(this);
    layout->addWidget(filter, 0, 0, 1, 4);
    layout->addWidget(list, 1, 0, 1, 4);
    int column = 0;
    for (QPushButton* b : {btnDelete, btnClear, btnExport, btnImport}) {
        b->setFixedSize(75, 30);
        layout->addWidget(b, 2, column++);
    }
    layout->addWidget(lblStatus, 3, 0, 1, 4);

    connect(filter, &QLineEdit::textChanged, this, &HistoryForm::reload);
    connect(btnDelete, &QPushButton::clicked, this, &HistoryForm::deleteSelected);
    connect(btnClear, &QPushButton::clicked, this, &HistoryForm::clearAll);
    connect(btnExport, &QPushButton::clicked, this, &HistoryForm::chooseExport);
    connect(btnImport, &QPushButton::clicked, this, &HistoryForm::chooseImport);
    reload();
}

HistoryForm::~HistoryForm() {
    m_back->close();
}

void HistoryForm::reload() {
    const quint64 generation = ++m_generation;
    m_store->list(filter->text().trimmed(), m_back, [this, generation](const QVector<HistorySeries>& series) {
        if (generation == m_generation)
            fill(WatchedSeries::group(series));
    });
}

void HistoryForm::fill(const QVector<WatchedSeries>& series) {
    m_shown = series;
    list->clear();
    for (const WatchedSeries& watched : series) {
        const HistorySeries& s = watched.latest();
        const QString when =
            QDateTime::fromMSecsSinceEpoch(s.playedAt).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        QString text = TextUtil::elide(s.item.title, TextUtil::kLabelChars);
        if (!s.lastEpisode.isEmpty())
            text += QStringLiteral("　看到 ") + TextUtil::elide(s.lastEpisode, TextUtil::kLabelChars);
        QStringList sources;
        for (const HistorySeries& on : watched.sources)
            sources << TextUtil::elide(Sources::nameOf(on.source()), TextUtil::kLabelChars);
        sources.removeDuplicates();
        list->addItem(text + QStringLiteral("　") + when + QStringLiteral("　来源：") +
                      sources.join(QStringLiteral("、")));
    }
}

void HistoryForm::deleteSelected() {
    const int row = list->currentRow();
    if (row < 0 || row >= m_shown.size())
        return;
    for (const HistorySeries& on : m_shown[row].sources)
        m_store->remove(on.source(), on.item.url);
    // The store runs its jobs in order: the list read next already lacks the series.
    reload();
    emit historyChanged();
}

void HistoryForm::clearAll() {
    if (QMessageBox::question(this, windowTitle(),
                              QStringLiteral("确定清空全部观看历史吗？此操作无法撤销。")) != QMessageBox::Yes)
        return;
    m_store->clear();
    reload();
    emit historyChanged();
}

void HistoryForm::chooseExport() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出观看历史"),
                                                      QStringLiteral("lumora-history.json"),
                                                      QStringLiteral("JSON 文件 (*.json)"));
    if (!path.isEmpty())
        exportTo(path);
}

void HistoryForm::chooseImport() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("导入观看历史"), QString(),
                                                      QStringLiteral("JSON 文件 (*.json)"));
    if (!path.isEmpty())
        importFrom(path);
}

void HistoryForm::exportTo(const QString& path) {
    m_store->exportJson(path, m_back,
                        [this](bool ok, const QString& message) { fileDone(ok, message, false); });
}

void HistoryForm::importFrom(const QString& path) {
    m_store->importJson(path, m_back, [this](bool ok, const QString& message) { fileDone(ok, message, ok); });
}

void HistoryForm::fileDone(bool ok, const QString& message, bool changed) {
    lblStatus->setText(message);
    if (!ok) {
        PlainMessage::warn(this, windowTitle(), message);
        return;
    }
    if (changed) {
        reload();
        emit historyChanged();
    }
}
