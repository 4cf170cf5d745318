#include "mainwindow/AppMain.h"
#include "about/AboutForm.h"
#include "downloads/BatchDownloadForm.h"
#include "follow/FollowController.h"
#include "follow/FollowForm.h"
#include "follow/FollowListModel.h"
#include "history/HistoryForm.h"
#include "settings/InitDialog.h"
#include "about/LogsForm.h"
#include "rules/RuleTestForm.h"
#include "rules/RuleRepositoryForm.h"
#include "settings/SettingForm.h"
#include "about/UpdateForm.h"
#include "animedb/TimetableForm.h"
#include "common/AiringGrid.h"
#include "sources/animedb/AirDay.h"
#include "welcome/WelcomeWidget.h"
#include "mainwindow/SourceSelector.h"
#include "rules/Rule.h"
#include "VirtualDisplay.h"
#include "library/HistoryStore.h"
#include "WindowHarness.h"
#include "welcome/WelcomeWidget.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QAbstractItemView>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

// Every text of every window fits its box in the font the program really draws it in: the X11
// platform's own default font and the families the windows name, mapped as at the program's start.

namespace {

// The text as drawn: a single "&" marks a shortcut and takes no room.
QString drawnText(const QAbstractButton* button) {
    QString text = button->text();
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The size the label's text needs within width (for a label that wraps).
QSize neededFor(const QLabel* label, int width) {
    const QString text = label->text();
    if (label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        doc.setDocumentMargin(0);
        doc.setHtml(text);
        if (label->wordWrap())
            doc.setTextWidth(width);
        return QSize(int(std::ceil(label->wordWrap() ? doc.size().width() : doc.idealWidth())),
                     int(std::ceil(doc.size().height())));
    }
    const int flags = Qt::TextExpandTabs | (label->wordWrap() ? Qt::TextWordWrap : 0);
    return label->fontMetrics().boundingRect(QRect(0, 0, width, 100000), flags, text).size();
}

// Where a label draws its text: inside its frame, margin and indent.
QRect textBoxOf(const QLabel* label) {
    QRect box = label->contentsRect();
    const int m = label->margin();
    box.adjust(m, m, -m, -m);
    int indent = label->indent();
    if (indent < 0 && label->frameWidth() > 0)
        indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - m;
    if (indent > 0)
        box.setWidth(box.width() - indent);
    return box;
}

QString nameOf(const QWidget* w) {
    return QStringLiteral("%1 %2 \"%3\"")
        .arg(w->window()->objectName(), w->objectName(),
             qobject_cast<const QLabel*>(w) ? qobject_cast<const QLabel*>(w)->text()
                                            : qobject_cast<const QAbstractButton*>(w)->text());
}

// What does not fit, one line each: the widget, what its text needs and what it has.
QStringList cutTexts(QWidget* window) {
    QStringList cut;
    const QList<QWidget*> widgets = window->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(window))
            continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty())
                continue;
            const QRect box = textBoxOf(label);
            const QSize need = neededFor(label, box.width());
            // Height only where a whole line may go missing: a line box a pixel taller than its
            // label cuts no glyph.
            const int lineHeight = label->fontMetrics().lineSpacing();
            const bool linesCut = need.height() > lineHeight && need.height() - box.height() > lineHeight / 4;
            if (need.width() > box.width() || linesCut)
                cut << QStringLiteral("%1 needs %2x%3, has %4x%5")
                           .arg(nameOf(w))
                           .arg(need.width())
                           .arg(need.height())
                           .arg(box.width())
                           .arg(box.height());
            continue;
        }
        auto* button = qobject_cast<QAbstractButton*>(w);
        if (!button || button->text().isEmpty())
            continue;
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = button->text();
        QStyle* style = button->style();
        int need = button->fontMetrics().horizontalAdvance(drawnText(button));
        QRect box = button->rect();
        if (qobject_cast<QCheckBox*>(button)) {
            box = style->subElementRect(QStyle::SE_CheckBoxContents, &opt, button);
        } else if (qobject_cast<QRadioButton*>(button)) {
            box = style->subElementRect(QStyle::SE_RadioButtonContents, &opt, button);
        } else if (auto* push = qobject_cast<QPushButton*>(button)) {
            if (push->autoDefault() || push->isDefault())
                opt.features |= QStyleOptionButton::AutoDefaultButton;
            box = style->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
            need += style->pixelMetric(QStyle::PM_ButtonMargin, &opt, button);
        } else if (qobject_cast<QToolButton*>(button)) {
            // The room a tool button keeps around its text (its size hint adds as much).
            need += 6;
        }
        if (need > box.width())
            cut << QStringLiteral("%1 needs %2x%3, has %4x%5")
                       .arg(nameOf(w))
                       .arg(need)
                       .arg(button->fontMetrics().height())
                       .arg(box.width())
                       .arg(box.height());
    }
    return cut;
}

} // namespace

class tst_TextFit : public QObject {
    Q_OBJECT
public:
    explicit tst_TextFit(const TestSupport::VirtualDisplay& display) : display(display) {}

private:
    const TestSupport::VirtualDisplay& display;
    QTemporaryDir home;
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<LoopbackServer> server;
    TestSupport::WindowHarness h;

    static QStringList cutIn(QWidget* window) {
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return {QStringLiteral("%1 never shown").arg(window->objectName())};
        return cutTexts(window);
    }

private slots:
    void initTestCase() {
        if (!display.ready())
            QSKIP(qPrintable(display.why()));
        // The dense-screen run is one only when the window really is drawn at twice the size.
        if (qEnvironmentVariableIntValue("QT_FONT_DPI") == 192)
            QCOMPARE(qApp->devicePixelRatio(), 2.0);
        installFontSubstitutes();
        HttpClient::globalInit();
        QVERIFY(!TestSupport::useTemporaryHome(home.path()).isEmpty());
        folder = std::make_unique<TestSupport::WorkingFolder>();
        server =
            std::make_unique<LoopbackServer>([](const ServedRequest&) { return ServedReply::notFound(); });
        QVERIFY(server->listen());
        // As long as a name may be, in the widest glyphs.
        Configuration::getInstance()->user_name = QStringLiteral("用户名字八个汉字");
        Configuration::getInstance()->play_anim = false;
        h.open(*server);
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    }
    void cleanupTestCase() { h.close(); }

    // Each page of the main window in turn, the welcome page at every hour's greeting.
    // A Monday of long names, the Chinese and the original, with and without a score.
    static AirDay airingDay() {
        AirDay day;
        day.weekday = 1;
        for (int i = 0; i < 4; ++i) {
            AnimeSubject s;
            s.id = i + 1;
            s.nameCn = i % 2 ? QString() : QStringLiteral("一个很长很长的番剧名字第%1季").arg(i + 1);
            s.name = QStringLiteral("とても長い長いアニメのタイトル %1").arg(i + 1);
            s.score = i < 2 ? 9.9 : 0;
            s.date = QStringLiteral("2026-10-05");
            day.items << s;
        }
        return day;
    }

    void mainWindow() {
        // "继续观看" at its fullest: six cards, long titles, the longest progress lines.
        QVector<ContinueEntry> entries;
        for (int i = 0; i < WelcomeWidget::kContinueCards; ++i) {
            ContinueEntry e;
            e.series.item.title = QStringLiteral("一个很长很长的番剧名字第%1季").arg(i + 1);
            e.episode = QStringLiteral("第105集");
            e.position = 3599;
            e.next = i % 2;
            e.index = 105;
            entries << e;
        }
        h.welcomeWidget()->showContinue(entries);
        // "今日放送" with long names and both kinds of score; a series page with every fact.
        h.welcomeWidget()->showToday(airingDay().items);
        AnimeSubject facts = airingDay().items.first();
        facts.rank = 12345;
        facts.episodes = 1024;
        facts.tags = QStringList{QStringLiteral("原创"), QStringLiteral("校园"), QStringLiteral("奇幻"),
                                 QStringLiteral("日常"), QStringLiteral("搞笑")};
        facts.summary = QString(300, QChar(0x756a));
        QStringList cut;
        for (int page = 0; page < h.stackedWidget()->count(); ++page) {
            h.stackedWidget()->setCurrentIndex(page);
            QCoreApplication::processEvents();
            if (page != 0) {
                cut << cutTexts(h.window.get());
                if (page == 2) {
                    h.showFacts(facts);
                    QCoreApplication::processEvents();
                    cut << cutTexts(h.window.get());
                    // The series page's follow button in its other state.
                    emit h.follows()->followedChanged(true);
                    cut << cutTexts(h.window.get());
                    emit h.follows()->followedChanged(false);
                }
                continue;
            }
            for (int hour = 0; hour < 24; ++hour) {
                h.welcomeWidget()->_timerUpDate(QDateTime(QDate(2024, 5, 28), QTime(hour, 30, 58)));
                h.welcomeWidget()->refreshHello();
                QCoreApplication::processEvents();
                for (const QString& line : cutTexts(h.window.get()))
                    if (!cut.contains(line))
                        cut << line;
            }
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    }

    // The interface selector in every state: each entry current, with and without "验证" beside it,
    // and its open list. Its text is drawn by hand, so it is measured here as the box draws it.
    void selector() {
        SourceSelector* selector = h.comboSelectInterface();
        for (const QString& name : {QStringLiteral("探针接口"), QStringLiteral("ciyuanzhiguang")}) {
            Rule rule;
            rule.name = name;
            rule.deprecated = name.startsWith(QLatin1Char('c'));
            h.addRule(rule);
        }
        QCoreApplication::processEvents();
        QStringList cut;
        const QPoint searchAt = h.btnSearch()->mapTo(h.window.get(), QPoint());
        for (const bool verify : {false, true}) {
            h.btnVerify()->setVisible(verify);
            QCoreApplication::processEvents();
            if (verify)
                cut << cutTexts(h.window.get());
            for (int i = 0; i < selector->count(); ++i) {
                selector->setCurrentIndex(i);
                QCoreApplication::processEvents();
                const QPoint selectorAt = selector->mapTo(h.window.get(), QPoint());
                const QString text = selector->currentText();
                QStyleOptionComboBox opt;
                opt.initFrom(selector);
                const int room =
                    selector->style()
                        ->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, selector)
                        .width() -
                    2;
                const int need = selector->fontMetrics().horizontalAdvance(text);
                // Beyond the limit the name is elided, and whole in the tooltip.
                const bool elided = selector->width() == SourceSelector::kMaxWidth &&
                                    selector->toolTip() == text &&
                                    selector->shownText().endsWith(QChar(0x2026));
                if (!elided && (selector->shownText() != text || need > room))
                    cut << QStringLiteral("selector \"%1\" needs %2, has %3, shows \"%4\"")
                               .arg(text)
                               .arg(need)
                               .arg(room)
                               .arg(selector->shownText());
                // The bar stays put when "验证" comes and goes.
                h.btnVerify()->setVisible(!verify);
                QCoreApplication::processEvents();
                if (selector->mapTo(h.window.get(), QPoint()) != selectorAt ||
                    h.btnSearch()->mapTo(h.window.get(), QPoint()) != searchAt)
                    cut << QStringLiteral("the bar moves with \"验证\" beside \"%1\": %2,%3 %4,%5")
                               .arg(text)
                               .arg(selectorAt.x())
                               .arg(selector->mapTo(h.window.get(), QPoint()).x())
                               .arg(searchAt.x())
                               .arg(h.btnSearch()->mapTo(h.window.get(), QPoint()).x());
                h.btnVerify()->setVisible(verify);
                QCoreApplication::processEvents();
            }
        }
        selector->showPopup();
        QAbstractItemView* list = selector->view();
        QTRY_VERIFY(list->isVisible());
        if (list->viewport()->width() < list->sizeHintForColumn(0))
            cut << QStringLiteral("the list needs %1, has %2")
                       .arg(list->sizeHintForColumn(0))
                       .arg(list->viewport()->width());
        selector->hidePopup();
        h.btnVerify()->hide();
        selector->setCurrentIndex(0);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    }

    void otherWindows() {
        SettingForm setting(h.window.get());
        InitDialog first;
        BatchDownloadForm batch(QStringLiteral("download.txt"));
        UpdateForm update;
        LogsForm logs;
        AboutForm about;
        HistoryForm history(h.history());
        RuleTestForm ruleTest(h.netContext(), QString(), QString());
        RuleRepositoryForm repository(h.netContext(), QString(), RuleRepositoryForm::Places::standard());
        // The follow window with rows of long titles and four-digit counts.
        for (int i = 1; i <= 3; ++i) {
            SearchItem item;
            item.url = QStringLiteral("http://www.anime-site1.com/acg/%1/").arg(i);
            item.title = QStringLiteral("一个很长很长的番剧名字第%1季").arg(i);
            h.history()->follow({1, QString()}, item, 1000 + i, QStringLiteral("第%1集").arg(1000 + i));
        }
        h.follows()->reload();
        QTRY_COMPARE(h.follows()->follows().size(), 3);
        FollowForm follows(h.follows());
        TimetableForm timetable;
        timetable.setDays({airingDay()}, 1);
        QTRY_VERIFY(timetable.gridOf(1)->complete());
        QStringList cut;
        for (QWidget* w :
             std::initializer_list<QWidget*>{&setting, &first, &batch, &update, &logs, &about, &history,
                                             &ruleTest, &repository, &follows, &timetable})
            cut << cutIn(w);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        // The follow rows are painted, not widgets: their button's text must fit the painted button.
        QTRY_COMPARE(follows.model()->rowCount(), 3);
        const int needed = QFontMetrics(follows.list->font()).horizontalAdvance(QStringLiteral("取消追番"));
        QVERIFY2(needed + 4 <= follows.unfollowRect(0).width(), qPrintable(QString::number(needed)));
    }
};

int main(int argc, char** argv) {
    // The program's fonts are those of the X11 platform: a display of the test's own, before the
    // application connects to it.
    const TestSupport::VirtualDisplay display(false);
    if (!display.ready())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program starts: on a dense screen (QT_FONT_DPI=192 stands for Xft.dpi) drawn at twice the size.
    prepareQtVersion();
    QApplication app(argc, argv);
    tst_TextFit tc(display);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_textfit.moc"
