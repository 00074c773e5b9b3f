#pragma once

#include <QString>

#include <memory>

#include "account/lifecycle/OrvellLifecycle.h"

namespace veskly {

// This program's answers to the account layer's lifecycle hooks.
class ReaderHooks : public OrvellLifecycle {
public:
    static std::shared_ptr<ReaderHooks> instance();

    void setVersion(QString version, int versionCode);
    QString version() const { return m_version; }
    int versionCode() const { return m_versionCode; }

    // Start-up chores, each awaited in order: crash sentinel, highlight migration, "app_start".
    // The first error ends it and reaches the caller.
    QCoro::Task<> onAppStart() override;
    QCoro::Task<> onCloudCredentialApplied(CloudCredential credential) override;
    QCoro::Task<> onCloudCredentialCleared() override;

private:
    QString m_version;
    int m_versionCode = 0;
};

// The process-wide hooks object handed to runOrvellApp.
inline std::shared_ptr<ReaderHooks> readerHooks()
{
    return ReaderHooks::instance();
}

} // namespace veskly
