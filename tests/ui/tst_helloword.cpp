#include "welcome/HelloWord.h"

#include <QDateTime>
#include <QtTest>

class tst_HelloWord : public QObject {
    Q_OBJECT
private slots:
    // Every hour of the day, each in exactly one row of the greeting table.
    void getHelloWord_data() {
        QTest::addColumn<int>("hour");
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("greeting");
        QTest::addColumn<QString>("phrase");
        const QString daytime = QStringLiteral("今天想要看点什么呢？\n我这里什么都有哦！(大概)");
        struct Row {
            QList<int> hours;
            QString period, greeting, phrase;
        };
        const QList<Row> table = {
            {{23, 0, 1},
             QStringLiteral("午夜"),
             QStringLiteral("还没睡呢"),
             QStringLiteral("你是否在思考问题呢，\n不妨跟我一起来放松一下！")},
            {{2, 3, 4},
             QStringLiteral("凌晨"),
             QStringLiteral("快睡觉吧"),
             QStringLiteral("明天还有工作呢！\n真的真的不能熬夜的！")},
            {{5, 6},
             QStringLiteral("清晨"),
             QStringLiteral("起好早啊"),
             QStringLiteral("莫非是通宵了？\n这可不是好习惯呀！")},
            {{7},
             QStringLiteral("早上"),
             QStringLiteral("早上好"),
             QStringLiteral("今天要来点什么呢？\n我这里什么都有哦！")},
            {{8, 9, 10}, QStringLiteral("上午"), QStringLiteral("上午好"), daytime},
            {{11, 12}, QStringLiteral("中午"), QStringLiteral("中午好"), daytime},
            {{13, 14, 15, 16}, QStringLiteral("下午"), QStringLiteral("下午好"), daytime},
            {{17, 18},
             QStringLiteral("傍晚"),
             QStringLiteral("下班了"),
             QStringLiteral("是要先吃饭呢，\n还是先欣赏我呢？")},
            {{19, 20, 21},
             QStringLiteral("晚上"),
             QStringLiteral("晚上好"),
             QStringLiteral("好好放松一下吧，\n我这里有好看的哦！")},
            {{22},
             QStringLiteral("深夜"),
             QStringLiteral("夜深了"),
             QStringLiteral("早点休息吧！\n不要依依不舍了！")},
        };
        QSet<int> seen;
        for (const Row& row : table)
            for (int hour : row.hours) {
                seen.insert(hour);
                QTest::addRow("%02d:xx", hour) << hour << row.period << row.greeting << row.phrase;
            }
        QCOMPARE(seen.size(), 24);
    }
    void getHelloWord() {
        QFETCH(int, hour);
        QFETCH(QString, period);
        QFETCH(QString, greeting);
        QFETCH(QString, phrase);
        const HelloWord expected{period, greeting, phrase};
        // The first and the last second of the hour.
        const QDate day(2024, 3, 9);
        QCOMPARE(HelloWord::getHelloWord(QDateTime(day, QTime(hour, 0, 0))), expected);
        QCOMPARE(HelloWord::getHelloWord(QDateTime(day, QTime(hour, 59, 59))), expected);
        // A time given in another zone counts by the local clock.
        const QDateTime utc = QDateTime(day, QTime(hour, 30)).toUTC();
        QCOMPARE(HelloWord::getHelloWord(utc), expected);
    }
};

QTEST_APPLESS_MAIN(tst_HelloWord)
#include "tst_helloword.moc"
