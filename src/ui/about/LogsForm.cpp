#include "about/LogsForm.h"

#include "base/R.h"

#include <QIcon>
#include <QLabel>

LogsForm::LogsForm(QWidget* parent) : QWidget(parent) {
    logsForm.setupUi(this);
    setWindowIcon(QIcon(QStringLiteral("resource/imgs/logo.png")));
    initLogs();
}

QString LogsForm::recordText(const ReleaseRecord& record) {
    QString text = QStringLiteral("时间：") + record.time + QStringLiteral("\n版本：") + record.version +
                   QStringLiteral("\n该版本总下载数：") + QString::number(record.downloadNum) +
                   QStringLiteral("\n更新详情：");
    for (const QString& line : record.detail)
        text += QLatin1Char('\n') + line;
    return text;
}

void LogsForm::initLogs() {
    for (const ReleaseRecord& record : R::string::UPDATE_LOG) {
        auto* label = new QLabel(recordText(record), logsForm.scrollAreaWidgetContents);
        label->setFixedWidth(270);
        label->setStyleSheet(
            QStringLiteral("font: 10pt \"微软雅黑\";padding: 3px;border: 1px solid #7f7f7f;"));
        label->setWordWrap(true);
        label->adjustSize();
        logsForm.layout->addWidget(label);
    }
    // Keeps the boxes packed at the top of a window taller than they are.
    logsForm.layout->addStretch();
}
