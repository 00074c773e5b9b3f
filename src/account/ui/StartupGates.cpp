/*
 * Holds the builder for the home view and asks the user about drive credentials on top of that
 * view. The credential gate builds its child at once, then lets check() decide which question to
 * open, if any. check() runs on both change signals, once from the event loop after construction,
 * and again after an answered sheet. m_showing lets only one question run at a time, and the
 * answers go back to CloudConfigSync.
 */
#include "account/ui/StartupGates.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "account/lifecycle/CloudConfigSync.h"
#include "account/lifecycle/OrvellAccount.h"
#include "account/ui/AccountWidgets.h"
#include "kit/BoomSheet.h"
#include "kit/ConfirmSheet.h"
#include "platform/StyleColor.h"

namespace veskly {

StartupGate::StartupGate(const char* name, ChildBuilder childBuilder, QWidget* parent)
    : QWidget(parent)
    , m_childBuilder(std::move(childBuilder))
{
    setObjectName(QString::fromLatin1(name));
    // showChild() adds the child to this layout, so it has to exist before a derived constructor
    // calls that method.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void StartupGate::showChild()
{
    // A second call keeps the existing child, and an empty builder leaves the gate empty.
    if (m_child || !m_childBuilder)
        return;
    m_child = m_childBuilder();
    layout()->addWidget(m_child);
}

CloudCredentialConfirmGate::CloudCredentialConfirmGate(ChildBuilder childBuilder, QWidget* parent)
    : StartupGate("CloudCredentialConfirmGate", std::move(childBuilder), parent)
{
    // This gate does not hold the program back: the child is there before any question is asked.
    showChild();
    CloudConfigSync* cloud = OrvellAccount::cloudConfigSync();
    if (!cloud)
        return;
    connect(cloud, &CloudConfigSync::pendingChanged, this, &CloudCredentialConfirmGate::check);
    connect(cloud, &CloudConfigSync::overwritePendingChanged, this, &CloudCredentialConfirmGate::check);
    // A credential that became pending before the gate was shown.
    QTimer::singleShot(0, this, &CloudCredentialConfirmGate::check);
}

void CloudCredentialConfirmGate::check()
{
    CloudConfigSync* cloud = OrvellAccount::cloudConfigSync();
    // A signal that arrives while a sheet is open is dropped here; the open question calls check()
    // again when it is done.
    if (!cloud || m_showing || !isVisible())
        return;
    // A credential waiting to be used goes before an overwrite question. It is passed by value, so
    // the sheet does not depend on the pending one staying in place.
    if (cloud->pending())
        runUnawaited(askToUse(*cloud->pending()));
    else if (cloud->overwritePending())
        runUnawaited(askToOverwrite());
}

namespace {
QColor gateAccent()
{
    return OrvellAccount::isLaunched() ? accountTheme().primary : QColor(0xFF4F46E5);
}
} // namespace

QCoro::Task<> CloudCredentialConfirmGate::askToUse(CloudCredential credential)
{
    QPointer<CloudCredentialConfirmGate> self(this);
    // Set before the first wait, so a further signal already finds the gate occupied.
    m_showing = true;
    const QString product = OrvellAccount::isLaunched() ? OrvellAccount::config().appName : QStringLiteral("本应用");
    BoomSheetOptions options;
    options.title = QStringLiteral("发现云盘配置");
    options.closable = BoomClosable::gated;
    options.showClose = false;
    options.actions = {
        BoomAction::closing(QStringLiteral("暂不使用"), BoomActionStyle::secondary, QVariant(false)),
        BoomAction::closing(QStringLiteral("使用"), BoomActionStyle::primary, QVariant(true)),
    };
    const QString summary = credential.displaySummary();
    // The builder captures copies of the two texts and neither the gate nor the credential.
    BoomContentBuilder body = [summary, product](BoomSheet& sheet) -> QWidget* {
        auto* box = new QWidget(&sheet);
        box->setObjectName(QStringLiteral("CloudConfirmBody"));
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 4, 0, 12);
        column->setSpacing(12);
        column->addWidget(
            accountText(QStringLiteral("检测到你的账号已在其他Orvell应用配置过云盘："), 14, QFont::Normal, box));
        auto* tint = new QLabel(summary, box);
        tint->setObjectName(QStringLiteral("CloudConfirmSummary"));
        tint->setWordWrap(true);
        const QColor accent = gateAccent();
        tint->setStyleSheet(
            QStringLiteral("QLabel { font-weight: 700; font-size: 14px; padding: 12px 14px; border-radius: 10px;"
                           " background: %1; color: %2; }")
                .arg(cssColor(withOpacity(accent, 0.10)), cssColor(accent)));
        column->addWidget(tint);
        column->addWidget(accountText(QStringLiteral("确认后，") + product
                + QStringLiteral(" 的云同步将使用该云盘（上传/下载数据）。暂不开通，可稍后在设置中启用。"),
            14, QFont::Normal, box));
        return box;
    };
    const std::optional<bool> use = co_await showBoomSheetOf<bool>(this, std::move(body), std::move(options));
    // Fetched again because the object may have changed or gone while the sheet was open. The
    // answer is passed on even if the gate itself no longer exists.
    CloudConfigSync* cloud = OrvellAccount::cloudConfigSync();
    if (cloud) {
        // A sheet that closes without a result counts as a refusal.
        if (use.value_or(false))
            runUnawaited(cloud->confirmPending());
        else
            runUnawaited(cloud->rejectPending());
    }
    if (!self)
        co_return;
    // Must be cleared before check(), which would otherwise return at once and miss a question
    // that came up meanwhile.
    m_showing = false;
    check();
}

QCoro::Task<> CloudCredentialConfirmGate::askToOverwrite()
{
    QPointer<CloudCredentialConfirmGate> self(this);
    m_showing = true;
    // Reading this device's credential is a wait of its own; m_showing is already set, so no
    // second question can start during it.
    const std::optional<CloudCredential> local = co_await OrvellAccount::currentCredential();
    const QString summary = local ? local->displaySummary() : QString();
    ConfirmRequest request;
    request.title = QStringLiteral("账号中的云盘配置无法解密");
    request.text = QStringLiteral("账号里保存的云盘配置无法用当前登录密码解密，可能在其他设备上重置过密码。\n\n"
                                  "要用本机的云盘配置（")
        + summary + QStringLiteral("）覆盖它吗？覆盖后账号里原有的云盘配置将被替换。");
    request.confirmLabel = QStringLiteral("用本机配置覆盖");
    request.cancelLabel = QStringLiteral("暂不覆盖");
    request.confirmStyle = BoomActionStyle::primary;
    request.closable = BoomClosable::gated;
    request.showClose = false;
    request.textObjectName = QStringLiteral("CloudOverwriteText");
    // The gate may have gone during the read, and the sheet below needs it as its parent.
    if (!self)
        co_return;
    const bool overwrite = co_await askToConfirm(this, std::move(request));
    CloudConfigSync* cloud = OrvellAccount::cloudConfigSync();
    if (cloud) {
        if (overwrite) {
            QPointer<CloudConfigSync> target(cloud);
            // The lambda captures nothing and takes the pointer as a parameter. Parameters are
            // kept in the coroutine's frame, whereas captures would die with the temporary lambda
            // at the end of this statement.
            runUnawaited([](QPointer<CloudConfigSync> target) -> QCoro::Task<> {
                if (target)
                    co_await target->confirmOverwrite();
            }(target));
        } else {
            cloud->rejectOverwrite();
        }
    }
    if (!self)
        co_return;
    m_showing = false;
    check();
}

} // namespace veskly
