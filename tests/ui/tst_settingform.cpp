#include "settings/BangumiAccountGroup.h"
#include "settings/SettingForm.h"
#include "base/SecretStore.h"
#include "playback/DanmakuHandOver.h"
#include "settings/DanmakuSettingsGroup.h"
#include "PlayersOnPath.h"
#include "ModalAnswer.h"
#include "base/R.h"
#include "jobs/Worker.h"
#include "WindowHarness.h"
#include "welcome/WelcomeWidget.h"

#include <QDesktopServices>
#include <QDirIterator>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QtTest>
#include <memory>
#include <nlohmann/json.hpp>

using TestSupport::answerFileDialog;
using TestSupport::answerMessageBox;
using TestSupport::FileQuestion;

namespace {

// Stands in for the browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

} // namespace

class tst_SettingForm : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<LoopbackServer> server;
    TestSupport::WindowHarness h;
    Configuration* config = nullptr;

    // The settings window as the tool bar opens it.
    SettingForm* openSettings() {
        QTest::mouseClick(h.btnSetting(), Qt::LeftButton);
        SettingForm* form = h.window->settingForm.get();
        if (form && !QTest::qWaitForWindowExposed(form))
            return nullptr;
        return form;
    }
    nlohmann::json savedFile() const {
        QFile f(folder->path() + QStringLiteral("/user data/config.json"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
    }
    // A script that appends its argument count to record each time it runs.
    QString recorder(const QString& name, const QString& record) {
        const QString path = folder->path() + QLatin1Char('/') + name;
        folder->writeFile(name, QStringLiteral("#!/bin/sh\necho \"$#\" >> '%1'\n").arg(record).toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QString readAll(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase() {
        folder = std::make_unique<TestSupport::WorkingFolder>();
        folder->writeFile(
            QStringLiteral("user data/config.json"),
            R"({"first_open": false, "user_name": "\u5c0f\u660e", "anim_duration": 600, "curr_interface": 1, )"
            R"("player_vlc_path": null, "player_pot_path": "/opt/pot", "idm_path": "", "play_anim": false, )"
            R"("play_sound": false, "showClosingWarning": true, "checkUpdate": false})");
        server = std::make_unique<LoopbackServer>([](const ServedRequest&) { return ServedReply(); });
        QVERIFY(server->listen());
        h.open(*server);
        config = Configuration::getInstance();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    }
    void cleanup() {
        if (h.window)
            h.window->settingForm.reset();
        QTRY_COMPARE(Worker::count(), 0);
    }
    void cleanupTestCase() { h.close(); }

    void windowAsLaidOut() {
        SettingForm* form = openSettings();
        QVERIFY(form);
        QVERIFY(form->isWindow());
        QVERIFY(!form->isModal());
        QCOMPARE(form->windowTitle(), QStringLiteral("设置"));
        // The comments' group stands to the right of the rest, the Bangumi account's below both.
        const int grown = BangumiAccountGroup::kHeight + 4;
        QCOMPARE(form->size(), QSize(700, 500 + grown));
        QCOMPARE(form->minimumSize(), QSize(700, 375 + grown));
        QCOMPARE(form->maximumSize(), QSize(700, 500 + grown));
        QCOMPARE(form->danmaku->geometry(), QRect(380, 20, 300, 440));
        QVERIFY(!form->windowIcon().isNull());
        // Tab follows the order the widgets were made in, through the switches in the group.
        const QStringList expected = {QStringLiteral("txtUserName"),
                                      QStringLiteral("checkClosingWarning"),
                                      QStringLiteral("checkPlaySound"),
                                      QStringLiteral("checkCheckUpdate"),
                                      QStringLiteral("checkRecordHistory"),
                                      QStringLiteral("checkPlayOn"),
                                      QStringLiteral("checkCheckFollows"),
                                      QStringLiteral("checkCutAds"),
                                      QStringLiteral("checkCutAdsAllSources"),
                                      QStringLiteral("checkUseAnimeDb"),
                                      QStringLiteral("btnCheckUpdate"),
                                      QStringLiteral("checkCheckRuleUpdates"),
                                      QStringLiteral("btnChoosePlayer"),
                                      QStringLiteral("btnChooseIDM"),
                                      QStringLiteral("btnTestPlayer"),
                                      QStringLiteral("btnTestIDM"),
                                      QStringLiteral("btnFinished"),
                                      QStringLiteral("comboBox"),
                                      QStringLiteral("btnTestPlayer2"),
                                      QStringLiteral("btnChoosePlayer2"),
                                      QStringLiteral("btnRuleTest"),
                                      QStringLiteral("txtRulesRepository"),
                                      QStringLiteral("btnRuleRepository"),
                                      QStringLiteral("checkDanmaku"),
                                      QStringLiteral("txtDanmakuAppId"),
                                      QStringLiteral("txtDanmakuAppSecret"),
                                      QStringLiteral("btnForgetDanmakuSecret"),
                                      QStringLiteral("spinDanmakuFontSize"),
                                      QStringLiteral("qt_spinbox_lineedit"),
                                      QStringLiteral("spinDanmakuOpacity"),
                                      QStringLiteral("qt_spinbox_lineedit"),
                                      QStringLiteral("comboDanmakuArea"),
                                      QStringLiteral("txtDanmakuBlocked"),
                                      QStringLiteral("txtBangumiToken"),
                                      QStringLiteral("btnBangumiVerify"),
                                      QStringLiteral("btnBangumiSignOut"),
                                      QStringLiteral("checkSyncBangumi")};
        QStringList chain;
        QWidget* w = form->settingForm->txtUserName;
        do {
            if (w->focusPolicy() & Qt::TabFocus)
                chain << w->objectName();
            w = w->nextInFocusChain();
        } while (w != form->settingForm->txtUserName && chain.size() < 40);
        QCOMPARE(chain, expected);
        QCOMPARE(form->settingForm->comboBox->count(), 1);
        for (QLabel* l :
             {form->settingForm->lblPlayer, form->settingForm->lblPlayer2, form->settingForm->lblIDM}) {
            QVERIFY(l->wordWrap());
            QCOMPARE(l->alignment(), Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
        }
    }

    void loadsTheStore() {
        const TestSupport::PlayersOnPath none;
        SettingForm* form = openSettings();
        QVERIFY(form);
        Ui_settingForm* ui = form->settingForm.get();
        QCOMPARE(ui->txtUserName->text(), QStringLiteral("小明"));
        QCOMPARE(ui->lblPlayer->text(), QStringLiteral("/opt/pot"));
        // Null in the file and the empty text alike show as an empty label, never as "无".
        QCOMPARE(ui->lblPlayer2->text(), QString());
        QCOMPARE(ui->lblIDM->text(), QString());
        QVERIFY(ui->checkClosingWarning->isChecked());
        QVERIFY(!ui->checkPlaySound->isChecked());
        QVERIFY(!ui->checkCheckUpdate->isChecked());
        // Absent from the file: on.
        QVERIFY(ui->checkRecordHistory->isChecked());
        QVERIFY(ui->checkPlayOn->isChecked());
    }

    void finishSavesTheWidgets_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pot");
        QTest::addColumn<QString>("vlc");
        QTest::addColumn<QString>("idm");
        QTest::addColumn<bool>("switches");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("storedPot");
        QTest::newRow("blank name, untouched empty labels")
            << QStringLiteral("   ") << QStringLiteral("/opt/pot") << QString() << QString() << true
            << QString() << QStringLiteral("/opt/pot");
        QTest::newRow("blanks around name and path")
            << QStringLiteral(" 阿 明 ") << QStringLiteral("  /opt/my player \n")
            << QStringLiteral("/usr/bin/vlc") << QStringLiteral("/opt/idm") << false
            << QStringLiteral("阿 明") << QStringLiteral("/opt/my player");
    }
    void finishSavesTheWidgets() {
        QFETCH(QString, name);
        QFETCH(QString, pot);
        QFETCH(QString, vlc);
        QFETCH(QString, idm);
        QFETCH(bool, switches);
        QFETCH(QString, storedName);
        QFETCH(QString, storedPot);

        SettingForm* form = openSettings();
        QVERIFY(form);
        Ui_settingForm* ui = form->settingForm.get();
        ui->txtUserName->setText(name);
        ui->lblPlayer->setText(pot);
        ui->lblPlayer2->setText(vlc);
        ui->lblIDM->setText(idm);
        ui->checkClosingWarning->setChecked(switches);
        ui->checkPlaySound->setChecked(!switches);
        ui->checkCheckUpdate->setChecked(switches);
        ui->checkRecordHistory->setChecked(!switches);
        ui->checkPlayOn->setChecked(switches);
        ui->checkCheckFollows->setChecked(!switches);
        ui->checkCutAds->setChecked(!switches);
        ui->checkCutAdsAllSources->setChecked(switches);
        ui->checkUseAnimeDb->setChecked(!switches);
        QTest::mouseClick(ui->btnFinished, Qt::LeftButton);
        QTRY_VERIFY(!form->isVisible());

        QCOMPARE(config->user_name, storedName);
        QCOMPARE(config->player_pot_path, std::optional<QString>(storedPot));
        QCOMPARE(config->player_vlc_path, std::optional<QString>(vlc));
        QCOMPARE(config->idm_path, std::optional<QString>(idm));
        const nlohmann::json file = savedFile();
        QCOMPARE(QString::fromStdString(file.value("user_name", "?")), storedName);
        QCOMPARE(QString::fromStdString(file.value("player_pot_path", "?")), storedPot);
        // An empty label is the empty text in the file, not null.
        QVERIFY(file["player_vlc_path"].is_string());
        QCOMPARE(QString::fromStdString(file.value("player_vlc_path", "?")), vlc);
        QCOMPARE(QString::fromStdString(file.value("idm_path", "?")), idm);
        QCOMPARE(file.value("showClosingWarning", !switches), switches);
        QCOMPARE(file.value("play_sound", switches), !switches);
        QCOMPARE(file.value("checkUpdate", !switches), switches);
        QCOMPARE(config->record_history, !switches);
        QCOMPARE(config->play_on, switches);
        QCOMPARE(file.value("record_history", true), !switches);
        QCOMPARE(file.value("play_on", true), switches);
        QCOMPARE(config->check_follows, !switches);
        QCOMPARE(file.value("check_follows", true), !switches);
        QCOMPARE(config->cut_ads, !switches);
        QCOMPARE(config->cut_ads_all_sources, switches);
        QCOMPARE(file.value("cut_ads", true), !switches);
        QCOMPARE(file.value("cut_ads_all_sources", false), switches);
        QCOMPARE(config->use_anime_db, !switches);
        QCOMPARE(file.value("use_anime_db", true), !switches);
        QCOMPARE(file.value("first_open", true), false);
    }

    // The "弹幕" group: its settings in the file, the AppSecret in the secret store and in no other
    // file; the field shows only that one is kept, and 清除 forgets it.
    void danmakuGroupKeepsTheSecretApart() {
        const QString secret = QStringLiteral("s3cret-of-the-user");
        SettingForm* form = openSettings();
        QVERIFY(form);
        DanmakuSettingsGroup* g = form->danmaku;
        QVERIFY(g->enabled->isChecked());
        g->enabled->setChecked(false);
        g->appId->setText(QStringLiteral("  my-app "));
        g->appSecret->setText(secret);
        g->fontSize->setValue(50);
        g->opacity->setValue(60);
        g->area->setCurrentIndex(2);
        g->blocked->setPlainText(QStringLiteral("剧透\n\n  spoiler \n"));
        QTest::mouseClick(form->settingForm->btnFinished, Qt::LeftButton);
        QTRY_VERIFY(!form->isVisible());
        QCOMPARE(config->danmaku_enabled, false);
        QCOMPARE(config->danmaku_area, 25);
        const nlohmann::json file = savedFile();
        QCOMPARE(QString::fromStdString(file.value("danmaku_app_id", "?")), QStringLiteral("my-app"));
        QCOMPARE(file.value("danmaku_font_size", 0), 50);
        QCOMPARE(file.value("danmaku_opacity", 0), 60);
        QCOMPARE(QString::fromStdString(file.value("danmaku_blocked_words", "?")),
                 QStringLiteral("剧透\nspoiler"));
        QString kept;
        bool answered = false;
        const auto readBack = [&] {
            answered = false;
            SecretStore::read(DanmakuHandOver::secretKind(), this, [&](const QString& s) {
                kept = s;
                answered = true;
            });
            QTRY_VERIFY(answered);
        };
        QTRY_VERIFY([&] {
            readBack();
            return kept == secret;
        }());
        QDirIterator it(folder->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).canonicalFilePath() ==
                QFileInfo(SecretStore::filePath(DanmakuHandOver::secretKind())).canonicalFilePath())
                continue;
            QVERIFY2(!readAll(path).contains(secret), qPrintable(path));
        }

        form = openSettings();
        QVERIFY(form);
        QCOMPARE(form->danmaku->appSecret->text(), QString());
        QTRY_COMPARE(form->danmaku->appSecret->placeholderText(), QStringLiteral("已保存（留空则不变）"));
        QTest::mouseClick(form->danmaku->forgetSecret, Qt::LeftButton);
        QTest::mouseClick(form->settingForm->btnFinished, Qt::LeftButton);
        QTRY_VERIFY(!form->isVisible());
        QTRY_VERIFY([&] {
            readBack();
            return kept.isEmpty();
        }());
        config->danmaku_enabled = true;
    }

    void failedSaveKeepsWindowAndEdits() {
        SettingForm* form = openSettings();
        QVERIFY(form);
        const QString nameBefore = config->user_name;
        const bool warningBefore = config->showClosingWarning;
        // A folder where the settings file should be: no rename can replace it, whoever runs the test.
        const QString file = folder->path() + QStringLiteral("/user data/config.json");
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir().mkpath(file + QStringLiteral("/in the way")));

        Ui_settingForm* ui = form->settingForm.get();
        ui->txtUserName->setText(QStringLiteral("未保存"));
        ui->checkClosingWarning->setChecked(!warningBefore);
        QString said;
        answerMessageBox(&said);
        QTest::mouseClick(ui->btnFinished, Qt::LeftButton);
        QVERIFY2(said.contains(QStringLiteral("config.json")), qPrintable(said));
        QVERIFY(form->isVisible());
        // The console says it too, with the reason.
        QTRY_COMPARE(h.console2().filter(QStringLiteral("设置未能保存：")).size(), 1);
        QVERIFY(h.console2()
                    .filter(QStringLiteral("设置未能保存："))
                    .first()
                    .contains(QStringLiteral("config.json")));
        QLabel* hello = h.welcomeWidget()->welcomeWidget.lblHello;
        QVERIFY(!hello->text().endsWith(QStringLiteral(" 未保存")));
        QCOMPARE(ui->txtUserName->text(), QStringLiteral("未保存"));
        QCOMPARE(config->user_name, nameBefore);
        QCOMPARE(config->showClosingWarning, warningBefore);

        // Once the folder is out of the way, the same edits save.
        QVERIFY(QDir(file).removeRecursively());
        QTest::mouseClick(ui->btnFinished, Qt::LeftButton);
        QTRY_VERIFY(!form->isVisible());
        QCOMPARE(QString::fromStdString(savedFile().value("user_name", "?")), QStringLiteral("未保存"));
        QCOMPARE(config->showClosingWarning, !warningBefore);
        // Only a saved name reaches the main window's greeting.
        QVERIFY(hello->text().endsWith(QStringLiteral(" 未保存")));
    }

    void testStartsTheLabelAsItShows_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("label");
        QTest::newRow("player") << QStringLiteral("btnTestPlayer") << QStringLiteral("lblPlayer");
        QTest::newRow("backup player") << QStringLiteral("btnTestPlayer2") << QStringLiteral("lblPlayer2");
        QTest::newRow("downloader") << QStringLiteral("btnTestIDM") << QStringLiteral("lblIDM");
    }
    void testStartsTheLabelAsItShows() {
        QFETCH(QString, button);
        QFETCH(QString, label);
        // Two programs whose names differ only by the blanks around them: the label names the one
        // with blanks, so trimming would start the other.
        const QString blanked = folder->path() + QStringLiteral("/blanked.txt");
        const QString trimmed = folder->path() + QStringLiteral("/trimmed.txt");
        QFile::remove(blanked);
        QFile::remove(trimmed);
        const QString withBlanks = recorder(QStringLiteral(" tool.sh "), blanked);
        recorder(QStringLiteral(" tool.sh"), trimmed);

        SettingForm* form = openSettings();
        QVERIFY(form);
        form->findChild<QLabel*>(label)->setText(withBlanks);
        QTest::mouseClick(form->findChild<QPushButton*>(button), Qt::LeftButton);
        QTRY_COMPARE(readAll(blanked), QStringLiteral("0\n")); // run once, with no arguments
        QTRY_COMPARE(Worker::count(), 0);
        QVERIFY(!QFileInfo::exists(trimmed));

        // Stored without the trailing blank.
        QVERIFY(form->save());
        const std::optional<QString> stored = label == QLatin1String("lblPlayer")    ? config->player_pot_path
                                              : label == QLatin1String("lblPlayer2") ? config->player_vlc_path
                                                                                     : config->idm_path;
        QCOMPARE(stored, std::optional<QString>(folder->path() + QStringLiteral("/ tool.sh")));
    }

    void testOfNothingIsQuiet() {
        SettingForm* form = openSettings();
        QVERIFY(form);
        form->settingForm->lblIDM->setText(QString());
        form->settingForm->lblPlayer->setText(folder->path() + QStringLiteral("/missing"));
        QTest::mouseClick(form->settingForm->btnTestIDM, Qt::LeftButton);
        QTest::mouseClick(form->settingForm->btnTestPlayer, Qt::LeftButton);
        QTRY_COMPARE(Worker::count(), 0);
        QVERIFY(form->isVisible());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void chooseThenCancelKeepsTheFirstChoice_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("filter");
        QTest::newRow("player") << QStringLiteral("btnChoosePlayer") << QStringLiteral("lblPlayer")
                                << QStringLiteral("选择播放器") << QStringLiteral("播放器 (*)");
        QTest::newRow("backup player") << QStringLiteral("btnChoosePlayer2") << QStringLiteral("lblPlayer2")
                                       << QStringLiteral("选择播放器") << QStringLiteral("播放器 (*)");
        QTest::newRow("downloader") << QStringLiteral("btnChooseIDM") << QStringLiteral("lblIDM")
                                    << QStringLiteral("选择下载器") << QStringLiteral("下载器 (*)");
    }
    void chooseThenCancelKeepsTheFirstChoice() {
        QFETCH(QString, button);
        QFETCH(QString, label);
        QFETCH(QString, title);
        QFETCH(QString, filter);
        // No extension, as programs here have.
        const QString program = recorder(QStringLiteral("mpv"), folder->path() + QStringLiteral("/unused"));
        SettingForm* form = openSettings();
        QVERIFY(form);
        auto* chooser = form->findChild<QToolButton*>(button);
        auto* shown = form->findChild<QLabel*>(label);

        FileQuestion asked;
        answerFileDialog(program, &asked);
        QTest::mouseClick(chooser, Qt::LeftButton);
        QCOMPARE(shown->text(), program);
        QCOMPARE(asked.title, title);
        QCOMPARE(asked.filters, QStringList{filter});
        QCOMPARE(asked.directory, QDir::current().absolutePath());

        answerFileDialog(QString());
        QTest::mouseClick(chooser, Qt::LeftButton);
        QCOMPARE(shown->text(), program);
    }

    // Players not set show the installed mpv and VLC, saved when the user finishes.
    void offersThePlayersFound() {
        const TestSupport::PlayersOnPath found({QStringLiteral("mpv"), QStringLiteral("vlc")});
        const std::optional<QString> pot = config->player_pot_path;
        const std::optional<QString> vlc = config->player_vlc_path;
        config->player_pot_path = std::nullopt;
        config->player_vlc_path = QString();
        SettingForm* form = openSettings();
        QVERIFY(form);
        QCOMPARE(form->settingForm->lblPlayer->text(), found.folder(QStringLiteral("mpv")));
        QCOMPARE(form->settingForm->lblPlayer2->text(), found.folder(QStringLiteral("vlc")));
        QTest::mouseClick(form->settingForm->btnFinished, Qt::LeftButton);
        QTRY_VERIFY(!form->isVisible());
        QCOMPARE(config->player_pot_path, std::optional<QString>(found.folder(QStringLiteral("mpv"))));
        QCOMPARE(QString::fromStdString(savedFile().value("player_vlc_path", "?")),
                 found.folder(QStringLiteral("vlc")));
        config->player_pot_path = pot;
        config->player_vlc_path = vlc;
    }

    void toolBarTwiceLeavesOneFreshWindow() {
        QPointer<SettingForm> first = openSettings();
        QVERIFY(first);
        first->settingForm->txtUserName->setText(QStringLiteral("未完成"));
        config->user_name = QStringLiteral("来自设置");
        SettingForm* second = openSettings();
        QVERIFY(second);
        QVERIFY(!first);
        QCOMPARE(second->settingForm->txtUserName->text(), QStringLiteral("来自设置"));
        int windows = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            windows += qobject_cast<SettingForm*>(w) ? 1 : 0;
        QCOMPARE(windows, 1);
    }

    void opensTheDownloadPage() {
        UrlCatcher browser;
        const QString scheme = QUrl(R::string::DOWNLOAD_LINK()).scheme();
        QDesktopServices::setUrlHandler(scheme, &browser, "open");
        SettingForm* form = openSettings();
        QVERIFY(form);
        QTest::mouseClick(form->settingForm->btnCheckUpdate, Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(scheme);
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(R::string::DOWNLOAD_LINK())});
        QVERIFY(!h.isRunning(_MainForm::Job::UpdateCheck));
    }
};

LUMORA_GUI_TEST_MAIN(tst_SettingForm)
#include "tst_settingform.moc"
