#pragma once

#include <QPointer>

#include <optional>

#include <qcoro/qcorotask.h>

#include "account/models/AppVersionConfig.h"
#include "account/ui/StartupGates.h"

namespace veskly {

class UpdateBar;

// Shows its child at once and, after the first frame, runs the account layer's start-up sequence
// once: it refreshes the server configuration, takes over a fresh copy of the signed-in session that
// the answer carries, and then shows at most one of: a forced update sheet, the changelog of a new
// build, or a floating bar that announces an optional newer version.
class AccountStartupGate : public StartupGate {
    Q_OBJECT
public:
    struct Switches {
        bool forceUpdate = true;
        bool changelog = true;
        bool updateBar = true;
        bool adoptSession = true;
        int durationMs = 1800;
        int barSpacing = 16; // the bar's distance above the bottom edge
    };
    // What the sequence ended with.
    enum class Outcome { pending, forcedSheet, changelog, bar, nothing, failed };

    AccountStartupGate(ChildBuilder childBuilder, Switches switches, QWidget* parent = nullptr);

    Outcome outcome() const { return m_outcome; }
    UpdateBar* updateBar() const;
    bool isBarVisible() const { return m_barVisible; }

    // The bar's expand action: the optional update sheet.
    QCoro::Task<> expandUpdateSheet();

Q_SIGNALS:
    void sequenceFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> runStartupInit();
    QCoro::Task<> handleStartupPrompts(std::optional<AppVersionConfig> version);
    // Whether a forced sheet was shown.
    QCoro::Task<bool> showUpdatePromptIfNeeded(std::optional<AppVersionConfig> version);
    QCoro::Task<> ignoreUpdate(AppVersionConfig version);
    void showUpdateBar();
    void dismissUpdateBar();
    void placeBar();
    void finish(Outcome outcome);

    Switches m_switches;
    bool m_started = false;
    std::optional<AppVersionConfig> m_queued;
    bool m_barVisible = false;
    QPointer<UpdateBar> m_bar;
    Outcome m_outcome = Outcome::pending;
};

} // namespace veskly
