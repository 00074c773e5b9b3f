#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "account/config/OrvellAccountConfig.h"
#include "account/models/Feedback.h"

namespace veskly {

class AccountService;
class HttpClient;
struct HttpClientOptions;

// A feedback call that failed, with its Chinese message ready to show.
class FeedbackException : public std::runtime_error {
public:
    explicit FeedbackException(const QString& message);
    const QString& message() const { return m_message; }
    // "FeedbackException: " + the message.
    QString toString() const;

private:
    QString m_message;
};

// The feedback calls of the program's own server: send a report, upload an attachment to the storage
// address the server hands out, and list this device's earlier reports. Every failure a user must
// see is a FeedbackException. Holds no state between calls.
class FeedbackService {
public:
    static constexpr int kTitleMax = 30;
    static constexpr int kContentMax = 500;
    static constexpr int kContactMax = 50;
    static constexpr int kMaxAttachments = 3;
    static constexpr qint64 kImageLimit = 2 * 1024 * 1024;
    static constexpr qint64 kFileLimit = 5 * 1024 * 1024;

    // The client is the account server's one (form bodies, 15 s time-outs, only 2xx).
    FeedbackService(OrvellAccountConfig config, AccountService& accounts, HttpClient& accountClient);

    // The new report's id, or empty when the answer names none.
    QCoro::Task<QString> submit(QString title, QString content, QString contact, FeedbackKind kind, QString logs,
        QList<FeedbackAttachment> attachments);
    // Asks the server where to store the file, stores it there with a PUT and describes it for a report.
    QCoro::Task<FeedbackAttachment> uploadAttachment(QByteArray bytes, QString fileName, QString mime);
    // This device's reports, in the server's order.
    QCoro::Task<QList<FeedbackItem>> listMy();

    // The client of the storage PUT: no base address, 15 s to connect, 30 s to send, 15 s to
    // answer, and no redirects, so the bytes go nowhere but the address the server named.
    static HttpClientOptions uploadClientOptions();

private:
    QCoro::Task<Json> post(QString path, QList<QPair<QString, QString>> form);

    OrvellAccountConfig m_config;
    AccountService& m_accounts;
    HttpClient& m_client;
};

} // namespace veskly
