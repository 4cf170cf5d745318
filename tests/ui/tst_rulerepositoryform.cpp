#include "base/Configuration.h"
#include "ModalAnswer.h"
#include "RepositoryServer.h"
#include "ShownText.h"
#include "WindowHarness.h"
#include "rules/RuleRepositoryForm.h"
#include "settings/SettingForm.h"
#include "jobs/Worker.h"
#include "net/HttpClient.h"
#include "rules/CatalogueCache.h"
#include "rules/HtmlPage.h"
#include "rules/RepositoryRecord.h"
#include "rules/RuleBook.h"
#include "sources/Sources.h"
#include "rules/RuleCatalogue.h"
#include "rules/RuleRepository.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBlock>
#include <QHeaderView>
#include <QScrollBar>
#include <QtTest>

using TestSupport::catalogueOf;
using TestSupport::ruleText;

namespace {
// The check starts a few seconds after the window; its request is quick.
constexpr int kCheckMs = 30000;
} // namespace

// The rule repository through the windows: the daily check's console line and its click, the
// "规则仓库" window's rows and actions, their effect on the interface selector, the user's own rule,
// "全部更新", a catalogue read offline, and the address set in the settings window.
class tst_RuleRepositoryForm : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<TestSupport::RepositoryServer> repo;
    TestSupport::WindowHarness h;
    QByteArray ownRule; // the demo's rule, the user's own: not installed from the repository

    RuleRepositoryForm* form() const { return h.window ? h.window->ruleRepository.get() : nullptr; }
    QString rulesFolder() const { return RuleBook::defaultFolder(); }
    QStringList ruleFiles() const {
        return QDir(rulesFolder()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    }
    // Opens the window as the user does: "规则仓库" in the settings window, with the address it shows.
    RuleRepositoryForm* openFromSettings() {
        h.window->showSetting();
        Ui_settingForm* ui = h.window->settingForm->settingForm.get();
        ui->txtRulesRepository->setText(repo->folder());
        QTest::mouseClick(ui->btnRuleRepository, Qt::LeftButton);
        RuleRepositoryForm* f = form();
        if (f)
            [&] { QTRY_VERIFY_WITH_TIMEOUT(!f->busy() && f->table->rowCount() > 0, kCheckMs); }();
        return f;
    }
    void click(const QString& name) {
        QPushButton* button = form()->actionButton(name);
        QVERIFY2(button && button->isEnabled(), qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Installs as the window would, for the cases that start from installed rules.
    void preinstall(const QString& name, const QString& version) {
        const HttpOptions page = TestSupport::netVia(repo->server()).http.page;
        repo->serve(name + QStringLiteral(".json"), ruleText(name, version));
        CatalogueEntry entry;
        entry.name = name;
        entry.version = version;
        RuleBook book(rulesFolder(), Sources::reservedNames());
        RepositoryRecord record(RepositoryRecord::defaultPath());
        record.load();
        QString line;
        QCOMPARE(
            RuleRepository::install(RuleRepository::fetchRule(repo->folder(), entry, page, CancelToken()),
                                    book, record, false, &line),
            RuleRepository::Outcome::Installed);
    }
    // The line of console 2 that starts with text, clicked.
    bool clickConsoleLine(const QString& text) {
        QPlainTextEdit* console = h.consoleView(2);
        for (QTextBlock block = console->document()->begin(); block.isValid(); block = block.next()) {
            if (!TestSupport::entryBody(block.text()).startsWith(text))
                continue;
            QTextCursor cursor(block);
            console->setTextCursor(cursor);
            console->ensureCursorVisible();
            QTest::mouseClick(console->viewport(), Qt::LeftButton, {}, console->cursorRect(cursor).center());
            return true;
        }
        return false;
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        HtmlPage::globalInit();
        folder = std::make_unique<TestSupport::WorkingFolder>();
        ownRule = TestSupport::portableWithDemoRule(*folder);
        QVERIFY(!ownRule.isEmpty());
        repo = std::make_unique<TestSupport::RepositoryServer>();
        QVERIFY(repo->listen());
        Configuration::getInstance()->rules_repository = repo->folder();
    }
    void cleanup() {
        if (h.window)
            QVERIFY(h.idle());
        h.close();
        QTRY_COMPARE(Worker::count(), 0);
    }

    // A few seconds after start one request for the catalogue, a line when installed rules can be
    // updated, nothing installed changed; a second start the same day asks nothing. A click on the
    // line opens the window.
    void dailyCheckSaysAndOpens() {
        repo->serve(QStringLiteral("index.json"), catalogueOf({{"演示三站", "1.1"}, {"乙站", "1.0"}}));
        const QStringList files = ruleFiles();
        for (int start = 1; start <= 2; ++start) {
            h.checkRules = true;
            h.open(repo->server());
            QTRY_VERIFY_WITH_TIMEOUT(h.console2().contains(QStringLiteral("规则仓库：1 条规则可以更新")),
                                     kCheckMs);
            QVERIFY(h.idle());
            QCOMPARE(repo->count(QStringLiteral("index.json")), 1);
            QCOMPARE(ruleFiles(), files);
            if (start == 2) {
                QVERIFY(clickConsoleLine(QStringLiteral("规则仓库：")));
                QTRY_VERIFY(form() && form()->isVisible());
                QTRY_COMPARE_WITH_TIMEOUT(form()->stateOf(QStringLiteral("演示三站")),
                                          QStringLiteral("可更新（1.0 → 1.1）"), kCheckMs);
            }
            h.close();
        }
        h.checkRules = false;
        // Off, nothing is asked.
        QFile::remove(CatalogueCache(CatalogueCache::defaultFolder(), repo->folder()).filePath());
        h.open(repo->server());
        // Only shows that nothing more happens: past the check's delay, still no request.
        QTest::qWait(_MainForm::kRuleCheckDelayMs + 500);
        QVERIFY(h.idle());
        QCOMPARE(repo->count(QStringLiteral("index.json")), 2);
    }

    // 安装 lists the rule in the selector at once, 删除 takes it away; the user's own rule is
    // replaced only when they agree.
    void installUpdateRemove() {
        repo->serve(QStringLiteral("index.json"), catalogueOf({{"演示三站", "1.1"}, {"乙站", "1.0"}}));
        repo->serve(QStringLiteral("乙站.json"), ruleText(QStringLiteral("乙站"), QStringLiteral("1.0")));
        QByteArray newer = ownRule;
        newer.replace("\"version\": \"1.0\"", "\"version\": \"1.1\"");
        repo->serve(QStringLiteral("演示三站.json"), newer);
        h.open(repo->server());
        RuleRepositoryForm* f = openFromSettings();
        QVERIFY(f);
        QCOMPARE(f->stateOf(QStringLiteral("乙站")), QStringLiteral("未安装"));
        // Every column holds its content, the buttons whole; a narrow window scrolls sideways.
        const int narrow = f->minimumSizeHint().width();
        for (const int width : {f->width(), narrow}) {
            f->resize(width, f->height());
            QTRY_COMPARE(f->width(), width);
            QHeaderView* header = f->table->horizontalHeader();
            for (int column = 0; column < f->table->columnCount(); ++column) {
                QVERIFY(header->sectionSize(column) >= header->sectionSizeHint(column));
                for (int r = 0; r < f->table->rowCount(); ++r)
                    if (const QTableWidgetItem* item = f->table->item(r, column))
                        QVERIFY2(f->table->fontMetrics().horizontalAdvance(item->text()) <
                                     header->sectionSize(column),
                                 qPrintable(item->text()));
            }
            for (int r = 0; r < f->table->rowCount(); ++r)
                if (QWidget* button = f->table->cellWidget(r, RuleRepositoryForm::Action))
                    QVERIFY(button->width() >= button->sizeHint().width());
            QTRY_COMPARE(f->table->horizontalScrollBar()->maximum() > 0,
                         header->length() > f->table->viewport()->width());
            if (width == narrow)
                QVERIFY2(
                    f->table->horizontalScrollBar()->maximum() > 0,
                    qPrintable(
                        QStringLiteral("%1 in %2").arg(header->length()).arg(f->table->viewport()->width())));
        }
        f->resize(720, f->height());
        QCOMPARE(f->table->item(f->rowOf(QStringLiteral("乙站")), RuleRepositoryForm::Updated)->text(),
                 QDateTime::fromMSecsSinceEpoch(1700000000000LL + 86400000LL)
                     .toString(QStringLiteral("yyyy-MM-dd")));

        click(QStringLiteral("乙站"));
        QTRY_COMPARE_WITH_TIMEOUT(f->stateOf(QStringLiteral("乙站")), QStringLiteral("已安装"), kCheckMs);
        QVERIFY(f->lines().last().endsWith(QStringLiteral("已安装规则“乙站”（版本 1.0）")));
        QCOMPARE(h.selector(),
                 (QStringList{QStringLiteral("接口1"), QStringLiteral("接口2"), QStringLiteral("演示三站"),
                              QStringLiteral("乙站"), QStringLiteral("全部接口")}));

        const QString ownFile = QDir(rulesFolder()).filePath(QStringLiteral("dm3-anime.json"));
        for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
            QString asked;
            TestSupport::whenShown<QMessageBox>([&asked, answer](QMessageBox* box) {
                asked = box->text();
                box->button(answer)->click();
            });
            click(QStringLiteral("演示三站"));
            QTRY_VERIFY(!asked.isEmpty());
            QCOMPARE(asked,
                     QStringLiteral("“演示三站”是你自己的规则（版本 1.0），要用规则仓库的版本 1.1 替换吗？"));
            if (answer == QMessageBox::No) {
                QCOMPARE(f->lines().last(), QStringLiteral("未更新：保留你自己的规则“演示三站”"));
                QVERIFY(QFile::exists(ownFile));
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(f->stateOf(QStringLiteral("演示三站")), QStringLiteral("已安装"), kCheckMs);
        QCOMPARE(f->lines().last(), QStringLiteral("已更新规则“演示三站”（1.0 → 1.1）"));
        QVERIFY(!QFile::exists(ownFile));
        QCOMPARE(h.sources().count(), 4);

        // Removed while the selector stands on it: back to the first interface.
        h.comboSelectInterface()->setCurrentIndex(3);
        click(QStringLiteral("乙站"));
        QTRY_COMPARE(f->stateOf(QStringLiteral("乙站")), QStringLiteral("未安装"));
        QCOMPARE(f->lines().last(), QStringLiteral("已删除规则“乙站”"));
        QCOMPARE(h.selector(), (QStringList{QStringLiteral("接口1"), QStringLiteral("接口2"),
                                            QStringLiteral("演示三站"), QStringLiteral("全部接口")}));
        QCOMPARE(h.interfaceIndex(), 1);
    }

    // "全部更新" takes every updatable rule, at most four at once, and ends in one line; a rule that
    // left the catalogue is listed for removal.
    void updateAllAndLeftTheCatalogue() {
        for (const char* name : {"甲1", "甲2", "甲3", "甲4", "甲5", "坏", "断", "旧"})
            preinstall(QString::fromUtf8(name), QStringLiteral("1.0"));
        // A stall limit well above the late answers.
        h.open(repo->server(), 10);
        QVERIFY(h.selector().contains(QStringLiteral("旧")));
        QList<QPair<QString, QString>> entries;
        for (const char* name : {"甲1", "甲2", "甲3", "甲4", "甲5", "坏", "断"}) {
            entries << qMakePair(QString::fromUtf8(name), QStringLiteral("2.0"));
            repo->serve(QString::fromUtf8(name) + QStringLiteral(".json"),
                        ruleText(QString::fromUtf8(name), QStringLiteral("2.0")));
        }
        // The first four answer late: a fifth download waits for one of them.
        for (const char* name : {"甲1", "甲2", "甲3", "甲4"}) {
            ServedReply late = ServedReply::text(ruleText(QString::fromUtf8(name), QStringLiteral("2.0")));
            late.delayMs = 2000;
            repo->serve(QString::fromUtf8(name) + QStringLiteral(".json"), late);
        }
        const auto downloads = [this] {
            int n = 0;
            for (const char* name : {"甲1", "甲2", "甲3", "甲4", "甲5", "坏", "断"})
                n += repo->count(QString::fromUtf8(name) + QStringLiteral(".json"));
            return n - 7; // each was fetched once when it was installed
        };
        repo->serve(QStringLiteral("坏.json"), ruleText(QStringLiteral("别名"), QStringLiteral("2.0")));
        ServedReply down = ServedReply::text("down");
        down.status = 502;
        repo->serve(QStringLiteral("断.json"), down);
        repo->serve(QStringLiteral("index.json"), catalogueOf(entries));

        RuleRepositoryForm* f = openFromSettings();
        QVERIFY(f);
        QCOMPARE(f->stateOf(QStringLiteral("旧")), QStringLiteral("仓库中已没有"));
        QCOMPARE(f->actionButton(QStringLiteral("旧"))->text(), QStringLiteral("删除"));
        QVERIFY(f->btnUpdateAll->isEnabled());
        QTest::mouseClick(f->btnUpdateAll, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(downloads(), 4, kCheckMs);
        // Only shows that nothing more happens: no fifth download starts while four are out.
        QTest::qWait(500);
        QCOMPARE(downloads(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(f->lines().last().startsWith(QStringLiteral("全部更新完成")), kCheckMs);
        QCOMPARE(downloads(), 7);
        QCOMPARE(f->lines().last(), QStringLiteral("全部更新完成：已更新 5 条，拒绝 1 条，失败 1 条"));
        QVERIFY(f->lines().contains(QStringLiteral("规则“坏”下载到的规则名为“别名”，与目录不符，未安装")));
        QVERIFY(f->lines().contains(QStringLiteral("规则“断”下载失败：服务器返回 HTTP 502")));
        QCOMPARE(f->stateOf(QStringLiteral("甲5")), QStringLiteral("已安装"));
        QCOMPARE(f->stateOf(QStringLiteral("坏")), QStringLiteral("可更新（1.0 → 2.0）"));
        QVERIFY(h.selector().contains(QStringLiteral("甲5")));

        click(QStringLiteral("旧"));
        QTRY_COMPARE(f->rowOf(QStringLiteral("旧")), -1);
        QVERIFY(!h.selector().contains(QStringLiteral("旧")));
    }

    // An update that moves a rule to another site shows what changes and installs nothing until the
    // user agrees; "全部更新" asks once about every such rule and installs the others as before.
    void updateThatMovesIsAsked() {
        for (const char* name : {"迁站", "迁站B", "迁站C", "改式"})
            preinstall(QString::fromUtf8(name), QStringLiteral("1.0"));
        const auto moved = [](const QString& name) {
            return ruleText(name, QStringLiteral("1.1"))
                .replace("\"http://site.example/\"", "\"https://elsewhere.example/\"")
                .replace("http://site.example/s", "http://127.0.0.1:8081/s");
        };
        for (const char* name : {"迁站", "迁站B", "迁站C"})
            repo->serve(QString::fromUtf8(name) + QStringLiteral(".json"), moved(QString::fromUtf8(name)));
        repo->serve(QStringLiteral("改式.json"),
                    ruleText(QStringLiteral("改式"), QStringLiteral("1.1")).replace("\"//li\"", "\"//div\""));
        repo->serve(QStringLiteral("index.json"),
                    catalogueOf({{"迁站", "1.1"}, {"迁站B", "1.1"}, {"迁站C", "1.1"}, {"改式", "1.1"}}));
        h.open(repo->server());
        RuleRepositoryForm* f = openFromSettings();
        QVERIFY(f);
        const auto fileOf = [this](const char* name) {
            QFile file(QDir(rulesFolder()).filePath(RuleBook::fileNameFor(QString::fromUtf8(name))));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = fileOf("迁站");
        QVERIFY(!before.isEmpty());
        const QString changes =
            QStringLiteral("新地址：https://elsewhere.example/\n新搜索地址主机：127.0.0.1:8081");

        for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
            QString asked;
            bool plain = false;
            bool untouched = false;
            TestSupport::whenShown<QMessageBox>([&, answer](QMessageBox* box) {
                asked = box->text();
                plain = box->textFormat() == Qt::PlainText;
                untouched = fileOf("迁站") == before;
                box->button(answer)->click();
            });
            click(QStringLiteral("迁站"));
            QTRY_VERIFY_WITH_TIMEOUT(!asked.isEmpty(), kCheckMs);
            QCOMPARE(asked, QStringLiteral("规则“迁站”的新版本 1.1 改变了它访问的网站或发送的信息：\n%1\n\n"
                                           "要安装这个更新吗？")
                                .arg(changes));
            QVERIFY(plain);
            QVERIFY(untouched);
            if (answer == QMessageBox::No) {
                QTRY_COMPARE(f->lines().last(), QStringLiteral("未更新：规则“迁站”的新版本改变了访问的网站"));
                QCOMPARE(fileOf("迁站"), before);
                QCOMPARE(f->stateOf(QStringLiteral("迁站")), QStringLiteral("可更新（1.0 → 1.1）"));
            }
        }
        QTRY_COMPARE(f->stateOf(QStringLiteral("迁站")), QStringLiteral("已安装"));
        QCOMPARE(f->lines().last(), QStringLiteral("已更新规则“迁站”（1.0 → 1.1）"));
        QVERIFY(fileOf("迁站").contains("elsewhere.example"));

        const QByteArray beforeB = fileOf("迁站B");
        QString asked;
        bool untouched = false;
        TestSupport::whenShown<QMessageBox>([&](QMessageBox* box) {
            asked = box->text();
            untouched = fileOf("迁站B") == beforeB;
            box->button(QMessageBox::No)->click();
        });
        QTest::mouseClick(f->btnUpdateAll, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(f->lines().last().startsWith(QStringLiteral("全部更新完成")), kCheckMs);
        QCOMPARE(
            asked,
            QStringLiteral("以下 2 条规则的新版本改变了它们访问的网站或发送的信息：\n\n“迁站B”（1.1）\n%1\n\n"
                           "“迁站C”（1.1）\n%1\n\n要安装这些更新吗？")
                .arg(changes));
        QVERIFY(untouched);
        QCOMPARE(f->lines().last(), QStringLiteral("全部更新完成：已更新 1 条，拒绝 2 条，失败 0 条"));
        QVERIFY(f->lines().contains(QStringLiteral("未更新：规则“迁站C”的新版本改变了访问的网站")));
        QCOMPARE(fileOf("迁站B"), beforeB);
        QCOMPARE(f->stateOf(QStringLiteral("迁站B")), QStringLiteral("可更新（1.0 → 1.1）"));
        QCOMPARE(f->stateOf(QStringLiteral("改式")), QStringLiteral("已安装"));
    }

    // What the catalogue and the rules say is shown as text: an author's or a name's markup in the
    // tooltip and in the question about the user's own rule is not rendered.
    void catalogueTextStaysText() {
        const QString markup = QStringLiteral("<b>粗</b><img src=resource/imgs/logo.png>");
        QDir().mkpath(rulesFolder());
        // A name may hold no "/".
        const QString name = QStringLiteral("<b>站");
        QFile own(QDir(rulesFolder()).filePath(QStringLiteral("own-markup.json")));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write(ruleText(name, QStringLiteral("1.0")));
        own.close();
        QByteArray catalogue = catalogueOf({{"<b>站", "2<i>"}});
        catalogue.replace("\"author\": \"\"", "\"author\": \"" + markup.toUtf8() + "\"");
        repo->serve(QStringLiteral("index.json"), catalogue);
        h.open(repo->server());
        RuleRepositoryForm* f = openFromSettings();
        QVERIFY(f);
        QVERIFY(f->rowOf(name) >= 0);
        const QString tip = f->table->item(f->rowOf(name), RuleRepositoryForm::Name)->toolTip();
        QVERIFY2(TestSupport::shownText(tip).contains(markup), qPrintable(tip));
        QString asked;
        Qt::TextFormat format = Qt::RichText;
        TestSupport::whenShown<QMessageBox>([&](QMessageBox* box) {
            asked = box->text();
            format = box->textFormat();
            box->button(QMessageBox::No)->click();
        });
        click(name);
        QTRY_VERIFY(!asked.isEmpty());
        QVERIFY2(TestSupport::shownText(asked, format).contains(QStringLiteral("“<b>站”是你自己的规则")),
                 qPrintable(asked));
        QVERIFY(TestSupport::shownText(asked, format).contains(QStringLiteral("版本 2<i> 替换")));
        QVERIFY(own.remove());
    }

    // Closing the window drops a download that has not ended: its worker ends and nothing is written.
    void closedWhileDownloading() {
        repo->serve(QStringLiteral("index.json"), catalogueOf({{"慢站", "1.0"}}));
        ServedReply slow = ServedReply::text(ruleText(QStringLiteral("慢站"), QStringLiteral("1.0")));
        slow.delayMs = 60000;
        repo->serve(QStringLiteral("慢站.json"), slow);
        h.open(repo->server(), 120);
        RuleRepositoryForm* f = openFromSettings();
        QVERIFY(f);
        const QStringList files = ruleFiles();
        click(QStringLiteral("慢站"));
        QCOMPARE(f->stateOf(QStringLiteral("慢站")), QStringLiteral("正在下载…"));
        QTRY_COMPARE_WITH_TIMEOUT(repo->count(QStringLiteral("慢站.json")), 1, kCheckMs);
        f->close();
        QTRY_COMPARE_WITH_TIMEOUT(Worker::count(), 0, 5000);
        QVERIFY(!f->busy());
        QCOMPARE(ruleFiles(), files);
        QVERIFY(!h.selector().contains(QStringLiteral("慢站")));
    }

    // Filtered by name, sorted by name or by the last update, newest first.
    void filterAndSort() {
        repo->serve(QStringLiteral("index.json"), catalogueOf({{"b站", "1"}, {"c站", "1"}, {"a站", "1"}}));
        h.open(repo->server());
        RuleRepositoryForm* f = openFromSettings();
        QVERIFY(f);
        const auto names = [f] {
            QStringList out;
            for (int r = 0; r < f->table->rowCount(); ++r)
                if (!f->table->isRowHidden(r))
                    out << f->table->item(r, RuleRepositoryForm::Name)->text();
            return out;
        };
        QCOMPARE(names().mid(0, 3),
                 (QStringList{QStringLiteral("a站"), QStringLiteral("b站"), QStringLiteral("c站")}));
        f->comboSort->setCurrentIndex(1);
        QCOMPARE(names().mid(0, 3),
                 (QStringList{QStringLiteral("a站"), QStringLiteral("c站"), QStringLiteral("b站")}));
        f->txtFilter->setText(QStringLiteral("B站"));
        QCOMPARE(names(), QStringList{QStringLiteral("b站")});
    }

    // The largest catalogue there may be is listed whole, and a filter goes through it.
    void largestCatalogue() {
        QList<QPair<QString, QString>> entries;
        for (int i = 0; i < RuleCatalogue::kMaxEntries; ++i)
            entries << qMakePair(QStringLiteral("规则%1").arg(i, 4, 10, QLatin1Char('0')),
                                 QStringLiteral("1.0"));
        repo->serve(QStringLiteral("index.json"), catalogueOf(entries));
        h.open(repo->server());
        RuleRepositoryForm* f = openFromSettings();
        QVERIFY(f);
        QVERIFY(f->rowOf(QStringLiteral("规则1999")) >= 0);
        const auto shown = [f] {
            int n = 0;
            for (int r = 0; r < f->table->rowCount(); ++r)
                n += f->table->isRowHidden(r) ? 0 : 1;
            return n;
        };
        f->txtFilter->setText(QStringLiteral("规则0"));
        QCOMPARE(shown(), 1000);
        f->txtFilter->clear();
        QCOMPARE(shown(), f->table->rowCount());
    }

    // Offline the window shows the catalogue last read and says when it was read; a catalogue of
    // another shape is said too, and nothing installed changes.
    void offlineShowsTheCache() {
        repo->serve(QStringLiteral("index.json"), catalogueOf({{"离线站", "1.0"}}));
        h.open(repo->server());
        RuleRepositoryForm* f = openFromSettings();
        QVERIFY(f);
        const QStringList files = ruleFiles();
        ServedReply reply = ServedReply::text("{\"not\": \"an array\"}");
        repo->serve(QStringLiteral("index.json"), reply);
        QTest::mouseClick(f->btnRefresh, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(f->lblSource->text().startsWith(QStringLiteral("无法读取规则仓库，显示")),
                                 kCheckMs);
        QVERIFY2(f->lblSource->text().endsWith(QStringLiteral("读取的目录（1 条规则）")),
                 qPrintable(f->lblSource->text()));
        QCOMPARE(f->lines().last(), QStringLiteral("规则仓库目录不是 JSON 数组"));
        QCOMPARE(f->stateOf(QStringLiteral("离线站")), QStringLiteral("未安装"));

        reply.stall = true;
        repo->serve(QStringLiteral("index.json"), reply);
        QTest::mouseClick(f->btnRefresh, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f->busy(), kCheckMs);
        QVERIFY(f->lines().last().startsWith(QStringLiteral("无法读取规则仓库目录：")));
        QCOMPARE(f->stateOf(QStringLiteral("离线站")), QStringLiteral("未安装"));
        QCOMPARE(ruleFiles(), files);
    }

    // The settings window keeps the address and the switch.
    void settingsKeepTheAddress() {
        h.open(repo->server());
        h.window->showSetting();
        Ui_settingForm* ui = h.window->settingForm->settingForm.get();
        QCOMPARE(ui->txtRulesRepository->text(), repo->folder());
        QVERIFY(!ui->checkCheckRuleUpdates->isChecked());
        ui->txtRulesRepository->setText(QStringLiteral(" http://rules.example/r/ "));
        ui->checkCheckRuleUpdates->setChecked(true);
        QTest::mouseClick(ui->btnFinished, Qt::LeftButton);
        Configuration* config = Configuration::getInstance();
        QCOMPARE(config->rules_repository, QStringLiteral("http://rules.example/r/"));
        QVERIFY(config->check_rule_updates);
        QCOMPARE(h.repositoryAddress(), QStringLiteral("http://rules.example/r/"));
        config->rules_repository.clear();
        QCOMPARE(h.repositoryAddress(), h.netContext().endpoints.RULES_REPOSITORY);
        config->rules_repository = repo->folder();
    }
};

LUMORA_GUI_TEST_MAIN(tst_RuleRepositoryForm)
#include "tst_rulerepositoryform.moc"
