#pragma once

#include <QList>
#include <QString>

#include "account/network/JsonReaders.h"

namespace veskly {

// What a report is about: 0 a problem report, 1 a product suggestion.
enum class FeedbackKind { problem = 0, suggestion = 1 };

// One file uploaded for a report.
struct FeedbackAttachment {
    QString url; // where the stored file can be fetched
    QString name;
    QString mime;
    qint64 size = 0;
    QString kind = QStringLiteral("image"); // "image", "file", or what the server named

    // {"url", "name", "mime", "size", "kind"}, in this order.
    Json toJson() const;
    // An empty "kind" reads as "image".
    static FeedbackAttachment fromJson(const Json& object);
};

enum class FeedbackStatus { pending, processing, done };

// 0 is pending, 1 processing, anything else done.
FeedbackStatus feedbackStatusOf(qint64 status);
QString feedbackStatusLabel(FeedbackStatus status);

// One earlier report as the server lists it.
struct FeedbackItem {
    QString title;
    QString content;
    qint64 status = 0;
    QString reply;
    QString deviceType;
    QList<FeedbackAttachment> attachments; // only those with a url
    qint64 createdAt = 0; // milliseconds since the epoch

    QString statusLabel() const { return feedbackStatusLabel(feedbackStatusOf(status)); }
    // "📱" for android, "🍎" for ios, nothing for no device, "💻" for any other.
    QString deviceBadge() const;
    // Whether the attachment is shown as a picture.
    static bool isImage(const FeedbackAttachment& attachment);

    static FeedbackItem fromJson(const Json& object);
};

} // namespace veskly
