#include "base/TextUtil.h"

#include <QtTest>

class tst_TextUtil : public QObject {
    Q_OBJECT
private slots:
    void elide_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short stays") << QStringLiteral("第1集") << 3 << QStringLiteral("第1集");
        QTest::newRow("cut with a note")
            << QStringLiteral("abcdef") << 4 << QStringLiteral("abcd…（省略 2 字）");
        // A character beyond U+FFFF is two UTF-16 units; half of one is no text.
        QTest::newRow("surrogate pair kept whole")
            << QStringLiteral("ab") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("cd") << 3
            << QStringLiteral("ab…（省略 4 字）");
    }
    void elide() {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, shown);
        QCOMPARE(TextUtil::elide(text, max), shown);
    }
};

QTEST_APPLESS_MAIN(tst_TextUtil)
#include "tst_textutil.moc"
