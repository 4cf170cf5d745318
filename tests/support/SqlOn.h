#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QtTest>

namespace TestSupport {

// Runs sql on a connection of the test's own, as another program (or an older build) would.
inline void execOn(const QString& path, const QStringList& statements) {
    const QString name = QStringLiteral("tst-%1").arg(quintptr(&statements));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        for (const QString& sql : statements) {
            QSqlQuery q(db);
            QVERIFY2(q.exec(sql), qPrintable(q.lastError().text() + QStringLiteral(" in ") + sql));
        }
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace TestSupport
