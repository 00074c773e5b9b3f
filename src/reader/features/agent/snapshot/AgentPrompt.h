#pragma once

#include <QString>

#include <optional>

#include "account/lifecycle/CloudCredential.h"

namespace veskly {

// What the agent needs of the drive: the credential and the folder under its root.
struct AgentCloudInfo {
    CloudCredential credential;
    QString rootFolder; // the work folder without outer slashes, "QxReader" by default

    static AgentCloudInfo of(const CloudCredential& credential);
};

// The way an outside agent reaches the reading data through the command-line tool.
class ReaderCloudCliPath {
public:
    // The tool version the prompt installs: a fixed one, never whatever is newest.
    static inline const QString cliVersion = QStringLiteral("1.4.2");
    static inline const QString skillStoreGuide = QStringLiteral("https://skillhub.orvell.cn/install/skillhub.md");
    static inline const QString mask = QStringLiteral("••••••••");

    static bool isReady(const CloudCredential& credential);
    // The prompt, or none when the credential cannot be handed over. masked: the password or secret
    // key shown as dots (for the screen; only the copied text carries it).
    static std::optional<QString> buildPrompt(const AgentCloudInfo& info, bool masked = false);
    static QString configInitCommand(const CloudCredential& credential, const QString& rootFolder, bool masked = false);
    // Quoted for a POSIX shell; blanks around the value dropped unless keepBlanks.
    static QString q(const QString& value, bool keepBlanks = false);
    // The machine's time zone as an IANA name.
    static QString timeZone();
};

} // namespace veskly
