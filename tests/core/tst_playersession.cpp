#include <QtTest>
class tst_PlayerSession : public QObject {
    Q_OBJECT
};
QTEST_GUILESS_MAIN(tst_PlayerSession)
#include "tst_playersession.moc"
