#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/config/OrvellAccountConfig.h"
#include "account/ui/StartupGates.h"

class QPushButton;

namespace veskly {

class BusyButton;
class SessionStorage;

// Keeps the whole program behind the user's consent to the user agreement and the privacy policy:
// until consent to the current consent version is stored, it shows the consent page and its child
// is not even built. Agreeing stores the flag, lets the account layer run the start work it held
// back, and then builds the child.
class PrivacyConsentGate : public StartupGate {
    Q_OBJECT
public:
    explicit PrivacyConsentGate(ChildBuilder childBuilder, QWidget* parent = nullptr);
    ~PrivacyConsentGate() override;

    bool isLoaded() const { return m_loaded; }
    bool isAgreed() const { return m_agreed; }
    // The consent page while it is shown.
    QWidget* consentPage() const { return m_page; }

    // "同意并继续": stores the flag; a failed write leaves the page (the error reaches the caller).
    QCoro::Task<> agree();
    // "不同意": the leave confirmation; "退出" ends the program.
    QCoro::Task<> showDisagreeConfirm();

    // Ends the program with the status (the application's event loop by default); tests replace it.
    static inline std::function<void(int)> exitProcess;

protected:
    void changeEvent(QEvent* event) override;

private:
    void checkAgreed();
    void showPage();
    QWidget* buildPage(const OrvellAccountConfig& config);

    std::optional<OrvellAccountConfig> m_config;
    std::unique_ptr<SessionStorage> m_ownStorage; // when the account layer has not been launched
    SessionStorage* m_storage = nullptr;
    bool m_loaded = false;
    bool m_agreed = false;
    QPointer<QWidget> m_page;
    bool m_pageDark = false;
    BusyButton* m_agreeButton = nullptr;
};

} // namespace veskly
