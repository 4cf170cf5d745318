#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The one exception type of the program: adapters and HTTP report failure by throwing it, and every
// worker catches it (and anything else) at its top.
class Failure : public std::exception {
public:
    explicit Failure(const QString& message) : m_message(message), m_utf8(message.toUtf8()) {}
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};
