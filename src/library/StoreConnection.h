#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

// One connection to the database for the job that makes it, on that job's thread only: a QSqlDatabase
// must not cross threads, and a connection held between jobs would be one more open file when the
// program replaces itself.
class StoreConnection {
public:
    // Waits up to busyMs for another writer (the other copy of the program) before a statement fails.
    StoreConnection(const QString& path, int busyMs);
    ~StoreConnection();
    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;

    bool isOpen() const { return m_db.isOpen(); }
    // Runs sql with the values bound in order; throws Failure and keeps the error when it fails.
    QSqlQuery exec(const QString& sql, const QVariantList& values = {});
    // The first column of the first row, or an invalid value when there is none.
    QVariant value(const QString& sql, const QVariantList& values = {});
    // The last error, with SQLite's own code in nativeErrorCode().
    QSqlError error() const { return m_error; }
    int errorCode() const { return m_error.nativeErrorCode().toInt(); }

private:
    QString m_name;
    QSqlDatabase m_db;
    QSqlError m_error;
};
