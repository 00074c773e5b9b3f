#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

#include <qcoro/qcorotask.h>

namespace veskly {

// One call on a named channel: a method name and an argument value (null, bool, number, text,
// bytes, list or map).
struct MethodCall {
    QString method;
    QVariant arguments;
};

// The answer to a call: a value, an error, or "not implemented".
class MethodResult {
public:
    enum class Kind { Success, Error, NotImplemented };

    static MethodResult success(QVariant value = {});
    static MethodResult error(QString code, QString message = {}, QVariant details = {});
    static MethodResult notImplemented();

    Kind kind() const { return m_kind; }
    bool isSuccess() const { return m_kind == Kind::Success; }
    bool isNotImplemented() const { return m_kind == Kind::NotImplemented; }
    const QVariant& value() const { return m_value; }
    const QString& errorCode() const { return m_errorCode; }
    const QString& errorMessage() const { return m_errorMessage; }
    const QVariant& errorDetails() const { return m_errorDetails; }

private:
    Kind m_kind = Kind::NotImplemented;
    QVariant m_value;
    QString m_errorCode;
    QString m_errorMessage;
    QVariant m_errorDetails;
};

using MethodReply = std::function<void(const MethodResult&)>;
using MethodCallHandler = std::function<void(const MethodCall&, const MethodReply&)>;

// Carries calls between App and the runner. Delivery is always asynchronous (the next turn of the
// event loop), as with a real engine: a caller never re-enters the handler's code synchronously.
class BinaryMessenger : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void setHandler(const QString& channel, MethodCallHandler handler);
    bool hasHandler(const QString& channel) const;
    // Calls without a handler are answered as not implemented. The reply runs at most once.
    void send(const QString& channel, const MethodCall& call, MethodReply reply);

private:
    QHash<QString, MethodCallHandler> m_handlers;
};

// Raised by MethodChannel::invoke when the answer is an error or "not implemented".
class MethodChannelError : public std::exception {
public:
    explicit MethodChannelError(MethodResult result);
    const MethodResult& result() const { return m_result; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    MethodResult m_result;
    QByteArray m_what;
};

class MethodChannel {
public:
    MethodChannel(BinaryMessenger* messenger, QString name);

    const QString& name() const { return m_name; }
    void setMethodCallHandler(MethodCallHandler handler);
    // Resolves with the whole answer, whatever its kind.
    QCoro::Task<MethodResult> call(QString method, QVariant arguments = {}) const;
    // Resolves with the value of a successful answer; throws MethodChannelError otherwise.
    QCoro::Task<QVariant> invoke(QString method, QVariant arguments = {}) const;

private:
    BinaryMessenger* m_messenger;
    QString m_name;
};

} // namespace veskly
