#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <string_view>

#include "LibraryEnums.h"
#include "RecordJson.h"

namespace veskly {

// One message of an AI conversation kept on a highlight.
struct AiMessage {
    AiRole role = AiRole::assistant;
    QString content;
    QDateTime at; // JSON key "atMs"
    std::optional<QString> mode; // the query mode it was asked under: "explain" or "explore"

    Json toJson() const;
    static AiMessage fromJson(const Json& json);
};

// One AI explanation conversation kept on a highlight.
struct AiThread {
    QString id; // "ait-" followed by milliseconds
    QDateTime createdAt;
    std::optional<QDateTime> updatedAt;
    std::optional<QString> model;
    AiThreadStatus status = AiThreadStatus::complete;
    QList<AiMessage> messages;

    // The first assistant message with non-blank content, as stored.
    std::optional<QString> explanation() const;
    int followUpCount() const;

    // New messages and optionally status and update time; id, creation time and model stay.
    AiThread copyWith(const QList<AiMessage>& newMessages, std::optional<AiThreadStatus> newStatus = std::nullopt,
        const std::optional<QDateTime>& newUpdatedAt = std::nullopt) const;

    Json toJson() const;
    static AiThread fromJson(const Json& json);

    // The messages column of the database: a JSON list of AiMessage::toJson.
    static QString messagesToJsonText(const QList<AiMessage>& messages);
    // Anything that is not a readable list of messages gives none.
    static QList<AiMessage> messagesFromJsonText(const QString& text);
    static QList<AiMessage> messagesFromJsonUtf8(std::string_view utf8);
};

} // namespace veskly
