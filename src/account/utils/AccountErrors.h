#pragma once

#include <QString>

#include <stdexcept>

namespace veskly {

// Something was used before it was set up (for example the account layer before its launch).
class StateError : public std::logic_error {
public:
    explicit StateError(const QString& message)
        : std::logic_error(message.toStdString())
        , m_message(message)
    {
    }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// A plain failure with a text ready to show (a refused login, a refused account deletion).
class AccountFailure : public std::runtime_error {
public:
    explicit AccountFailure(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// A parameter that cannot be used; the message is ready to show.
class ArgumentError : public std::invalid_argument {
public:
    ArgumentError(QString name, const QString& message)
        : std::invalid_argument(message.toStdString())
        , m_name(std::move(name))
        , m_message(message)
    {
    }
    const QString& name() const { return m_name; }
    const QString& message() const { return m_message; }

private:
    QString m_name;
    QString m_message;
};

// The text of any exception, as Qt text.
QString exceptionText(const std::exception& e);
// The name of an exception's type as logs show it ("ApiError", "HttpError", …).
QString exceptionTypeName(const std::exception& e);
// "<type>: <text>" of the exception being handled (call from inside a catch block).
QString describeCurrentException();
// The exception being handled, as the log records it, with the readable type name and text.
struct LogError;
LogError currentLogError();

} // namespace veskly
