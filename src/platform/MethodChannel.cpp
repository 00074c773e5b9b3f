/*
 * Routes named method calls to the handler registered for their channel and brings the answer back
 * as a coroutine result. MethodChannel::invoke builds on call, which posts through
 * BinaryMessenger::send and sleeps on an AsyncEvent until the reply sets it. The handler table
 * lives in the messenger, so channels with the same name on one messenger share one handler.
 */
#include "MethodChannel.h"

#include <QPointer>
#include <QTimer>

#include "AsyncEvent.h"

#include <memory>

namespace veskly {

MethodResult MethodResult::success(QVariant value)
{
    MethodResult r;
    r.m_kind = Kind::Success;
    r.m_value = std::move(value);
    return r;
}

MethodResult MethodResult::error(QString code, QString message, QVariant details)
{
    MethodResult r;
    r.m_kind = Kind::Error;
    r.m_errorCode = std::move(code);
    r.m_errorMessage = std::move(message);
    r.m_errorDetails = std::move(details);
    return r;
}

MethodResult MethodResult::notImplemented()
{
    // A default-constructed result already has the NotImplemented kind.
    return {};
}

void BinaryMessenger::setHandler(const QString& channel, MethodCallHandler handler)
{
    // An empty handler unregisters the channel, so the table holds only callable entries and send
    // need not test them.
    if (handler)
        m_handlers.insert(channel, std::move(handler));
    else
        m_handlers.remove(channel);
}

bool BinaryMessenger::hasHandler(const QString& channel) const
{
    return m_handlers.contains(channel);
}

void BinaryMessenger::send(const QString& channel, const MethodCall& call, MethodReply reply)
{
    QTimer::singleShot(0, this, [this, channel, call, reply = std::move(reply)] {
        // The flag is shared because std::function may be copied: every copy of the guarded reply
        // sees the same answer state.
        auto once = std::make_shared<bool>(false);
        MethodReply guarded = [once, reply](const MethodResult& result) {
            if (*once)
                return;
            *once = true;
            if (reply)
                reply(result);
        };
        // Looked up on delivery, not when send was called, so a handler set or removed in between
        // counts.
        const auto it = m_handlers.constFind(channel);
        if (it == m_handlers.constEnd()) {
            guarded(MethodResult::notImplemented());
            return;
        }
        const MethodCallHandler handler = it.value(); // a copy: the handler may replace itself
        handler(call, guarded);
    });
}

static QByteArray describe(const MethodResult& result)
{
    if (result.isNotImplemented())
        return QByteArrayLiteral("method not implemented");
    // Code "io" with message "disk full" gives "method failed: io: disk full"; an empty message
    // drops the last colon.
    return (QStringLiteral("method failed: ") + result.errorCode()
        + (result.errorMessage().isEmpty() ? QString() : QStringLiteral(": ") + result.errorMessage()))
        .toUtf8();
}

// m_what is built from the member, as the parameter has been moved from; this relies on m_result
// being declared first.
MethodChannelError::MethodChannelError(MethodResult result)
    : m_result(std::move(result))
    , m_what(describe(m_result))
{
}

MethodChannel::MethodChannel(BinaryMessenger* messenger, QString name)
    : m_messenger(messenger)
    , m_name(std::move(name))
{
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    m_messenger->setHandler(m_name, std::move(handler));
}

QCoro::Task<MethodResult> MethodChannel::call(QString method, QVariant arguments) const
{
    QPointer<BinaryMessenger> messenger = m_messenger;
    if (!messenger)
        co_return MethodResult::notImplemented();
    // Shared with the reply, which can outlive this coroutine's frame.
    auto answered = std::make_shared<AsyncEvent>();
    auto result = std::make_shared<MethodResult>();
    messenger->send(m_name, MethodCall { method, arguments }, [answered, result](const MethodResult& r) {
        *result = r;
        // Set only after the result is stored, since the waiter reads it once woken.
        answered->set();
    });
    co_await answered->wait();
    co_return *result;
}

QCoro::Task<QVariant> MethodChannel::invoke(QString method, QVariant arguments) const
{
    const MethodResult result = co_await call(method, arguments);
    if (!result.isSuccess())
        throw MethodChannelError(result);
    co_return result.value();
}

} // namespace veskly
