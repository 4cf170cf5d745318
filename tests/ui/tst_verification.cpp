#include "DemoSite4.h"
#include "DemoSites.h"
#include "search/CaptchaDialog.h"
#include "LoopbackServer.h"
#include "WindowHarness.h"
#include "search/SearchBarWidget.h"
#include "mainwindow/SourceSelector.h"
#include "net/HttpClient.h"
#include "rules/ExtractProcess.h"
#include "rules/HtmlPage.h"
#include "rules/MediaFinder.h"
#include "rules/RuleCookies.h"
#include "rules/RuleFile.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
// Each verification starts Chromium, which takes its time on a busy machine.
constexpr int kFlowMs = 60000;

quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray bigEndian(quint32 v) {
    return QByteArray(1, char(v >> 24)) + char(v >> 16) + char(v >> 8) + char(v);
}

// A PNG whose header claims width×height (8-bit grey) and whose data is a few bytes: decoding it in
// full would take width×height bytes.
QByteArray pngClaiming(quint32 width, quint32 height) {
    const QByteArray header =
        "IHDR" + bigEndian(width) + bigEndian(height) + QByteArray("\x08\x00\x00\x00\x00", 5);
    const QByteArray data = "IDAT" + QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + bigEndian(13) + header + bigEndian(crc32(header)) +
           bigEndian(8) + data + bigEndian(crc32(data)) + bigEndian(0) + "IEND" + bigEndian(crc32("IEND"));
}
} // namespace

// A rule's site behind a verification page, through the window: the search says so and offers
// "验证"; the code read from our dialog passes the page in the hidden page loader, the cookies it
// left go with the rule's later requests and the search runs again. A wrong code and a pass that ran
// out each ask again.
class tst_Verification : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestSupport::WorkingFolder> folder;
    std::unique_ptr<LoopbackServer> server;
    TestSupport::WindowHarness h;
    Rule rule;

    // Clicks 验证 and waits for our dialog with the site's picture in it.
    CaptchaDialog* openDialog() {
        QTest::mouseClick(h.btnVerify(), Qt::LeftButton);
        CaptchaDialog* dialog = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                dialog = h.window->findChild<CaptchaDialog*>();
                return dialog && dialog->isVisible();
            },
            kFlowMs);
        return shown ? dialog : nullptr;
    }
    void answer(CaptchaDialog* dialog, const QString& code) {
        QTest::keyClicks(dialog->codeEdit, code);
        QTest::keyClick(dialog->codeEdit, Qt::Key_Return);
    }

private slots:
    void initTestCase() {
        HttpClient::globalInit();
        HtmlPage::globalInit();
        ExtractProcess::setProgram(QStringLiteral(LUMORA_EXTRACT));
        MediaFinder::setDefaultResolverPath(QStringLiteral(LUMORA_RESOLVE));
        folder = std::make_unique<TestSupport::WorkingFolder>();
        QVERIFY(!TestSupport::portableWithDemoRule(*folder).isEmpty());
        QFile shipped(QDir(qEnvironmentVariable("LUMORA_SOURCE_DIR"))
                          .filePath(QStringLiteral("tools/demo-sites/rules/dm4-verify.json")));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        const QByteArray text = shipped.readAll();
        QString reason;
        QVERIFY2(RuleFile::parse(text, &rule, &reason), qPrintable(reason));
        folder->writeFile(QStringLiteral("user data/rules/dm4-verify.json"), text);
        server = std::make_unique<LoopbackServer>(&DemoSites::handle);
        QVERIFY(server->listen());
        h.open(*server, 5);
    }
    void cleanupTestCase() {
        if (h.window)
            QVERIFY(h.idle(kFlowMs));
        h.close();
    }

    // The code picture is bounded by the size it declares, before anything is decoded; a picture
    // within the bounds is scaled to be shown.
    void pictureBounded_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("shown");
        QTest::newRow("the site's code") << DemoSite4::codeImage(QStringLiteral("1234")) << QString() << true;
        QTest::newRow("PNG claiming 16384x12000")
            << pngClaiming(16384, 12000)
            << QStringLiteral("验证码图片太大（16384×12000 像素，上限 4096×4096），未显示") << false;
        QTest::newRow("PGM claiming 5000x10")
            << QByteArray("P5\n5000 10\n255\n") + QByteArray(64, '\0')
            << QStringLiteral("验证码图片太大（5000×10 像素，上限 4096×4096），未显示") << false;
        QTest::newRow("over 4 MB") << QByteArray(CaptchaDialog::kMaxBytes + 1, 'x')
                                   << QStringLiteral("验证码图片超过 4 MB，未显示") << false;
        QTest::newRow("no picture") << QByteArray("<html>") << QString() << false;
    }
    void pictureBounded() {
        QFETCH(QByteArray, image);
        QFETCH(QString, refusal);
        QFETCH(bool, shown);
        const CaptchaDialog::Picture picture = CaptchaDialog::readPicture(image);
        QCOMPARE(picture.refusal, refusal);
        QCOMPARE(!picture.image.isNull(), shown);
        if (shown)
            QVERIFY(picture.image.width() <= 480 && picture.image.height() <= 240 &&
                    picture.image.width() > 120);
    }

    void searchAsksThenPasses() {
        h.choose(QStringLiteral("演示四站"));
        h.search(QStringLiteral("少女"));
        QTRY_VERIFY_WITH_TIMEOUT(!h.console1().filter(QStringLiteral("搜索失败：需要验证")).isEmpty(),
                                 kFlowMs);
        QVERIFY(h.btnVerify()->isVisible());
        QVERIFY(h.results().isEmpty());

        CaptchaDialog* dialog = openDialog();
        QVERIFY2(dialog, qPrintable(h.console1().join(QLatin1Char('|'))));
        QVERIFY(!dialog->picture->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(!DemoSite4::shownCode().isEmpty());
        answer(dialog, DemoSite4::shownCode());
        QTRY_VERIFY_WITH_TIMEOUT(!h.results().isEmpty(), kFlowMs);
        QVERIFY(!h.console1().filter(QStringLiteral("「演示四站」验证通过，重新搜索")).isEmpty());
        QVERIFY(!h.btnVerify()->isVisible());

        // Kept for the rule, for the user alone, and sent with its series pages too.
        const QFileInfo kept(RuleCookies::fileOf(rule));
        QVERIFY(kept.exists());
        QCOMPARE(int(kept.permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)),
                 0);
        QCOMPARE(RuleCookies::of(rule).cookies.size(), 1);
        h.openSeries(h.results().first());
        QTRY_VERIFY_WITH_TIMEOUT(!h.episodeButtons().isEmpty(), kFlowMs);
        QVERIFY(h.idle(kFlowMs));
    }

    // A wrong code passes nothing and the offer stays; a cancelled dialog says so.
    void wrongCodeAndCancel() {
        DemoSite4::expirePasses();
        h.search(QStringLiteral("少女"));
        QTRY_VERIFY_WITH_TIMEOUT(h.btnVerify()->isVisible(), kFlowMs);
        CaptchaDialog* dialog = openDialog();
        QVERIFY(dialog);
        answer(dialog, DemoSite4::shownCode() + QStringLiteral("9"));
        QTRY_VERIFY_WITH_TIMEOUT(
            !h.console1().filter(QStringLiteral("「演示四站」验证失败：验证未通过")).isEmpty(), kFlowMs);
        QVERIFY(h.btnVerify()->isVisible());
        QCOMPARE(h.grid()->count(), 0);

        dialog = openDialog();
        QVERIFY(dialog);
        dialog->reject();
        QTRY_VERIFY(!h.console1().filter(QStringLiteral("已取消「演示四站」的验证")).isEmpty());
        QVERIFY(h.idle(kFlowMs));
    }

    // Over every source, only the source that needs it is offered; the others' cards come as ever.
    void everySource() {
        DemoSite4::expirePasses();
        h.choose(Sources::allName());
        const int before = h.console1().size();
        h.search(QStringLiteral("少女"));
        QTRY_VERIFY_WITH_TIMEOUT(!h.console1().mid(before).filter(QStringLiteral("搜索完成")).isEmpty(),
                                 kFlowMs);
        QVERIFY2(!h.console1().mid(before).filter(QStringLiteral("演示四站：失败（需要验证）")).isEmpty(),
                 qPrintable(h.console1().join(QLatin1Char('|'))));
        QVERIFY(h.btnVerify()->isVisible());
        QTRY_VERIFY(!h.results().isEmpty());
        QVERIFY(h.idle(kFlowMs));
    }
};

LUMORA_GUI_TEST_MAIN(tst_Verification)
#include "tst_verification.moc"
