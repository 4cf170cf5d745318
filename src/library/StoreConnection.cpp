/*
 * Opens a uniquely named SQLite connection, runs prepared statements on it and removes it at the
 * end. A failed open is only kept in m_error and shows through isOpen(), while a failed statement
 * throws.
 */
#include "library/StoreConnection.h"

#include "jobs/Failure.h"

#include <atomic>

StoreConnection::StoreConnection(const QString& path, int busyMs) {
    static std::atomic<quint64> serial{0};
    m_name = QStringLiteral("lumora-store-%1").arg(++serial);
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyMs));
    if (!m_db.open())
        m_error = m_db.lastError();
}

StoreConnection::~StoreConnection() {
    m_db.close();
    // removeDatabase() expects no QSqlDatabase object to still refer to the name, so the member is
    // emptied first.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

QSqlQuery StoreConnection::exec(const QString& sql, const QVariantList& values) {
    QSqlQuery q(m_db);
    // Rows are read once, front to back.
    q.setForwardOnly(true);
    bool ok = q.prepare(sql);
    if (ok) {
        for (const QVariant& v : values)
            q.addBindValue(v);
        ok = q.exec();
    }
    if (!ok) {
        m_error = q.lastError();
        throw Failure(m_error.text());
    }
    return q;
}

QVariant StoreConnection::value(const QString& sql, const QVariantList& values) {
    QSqlQuery q = exec(sql, values);
    return q.next() ? q.value(0) : QVariant();
}
