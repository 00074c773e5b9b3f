/*
 * Runs the page on which a drive is chosen, tested, saved, updated or switched off. The methods
 * change state such as m_current, m_selected, m_editing and m_testResult, then call rebuild(),
 * which discards the old body and action bar and builds the view that fits: a loading ring, the
 * drive cards with a form or OAuth panel, or the card of the configured drive. Typed text survives
 * this because the line edits are taken out first and put back afterwards. A successful save,
 * clear or OAuth handover ends in _reload(), which reads the stored credential and so settles the
 * next view.
 */
#include "account/ui/CloudSyncSettingsScreen.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/cloud/CloudOAuthHandover.h"
#include "account/cloud/transport/S3Backend.h"
#include "account/lifecycle/OrvellAccount.h"
#include "account/log/UnifiedLog.h"
#include "account/providers/AccountContainer.h"
#include "account/providers/SessionNotifier.h"
#include "account/ui/AccountWidgets.h"
#include "account/utils/AccountErrors.h"
#include "account/utils/OrvellBrowser.h"
#include "kit/BoomSheet.h"
#include "kit/ConfirmSheet.h"
#include "kit/Icons.h"
#include "kit/SnackBar.h"
#include "platform/StyleColor.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("CloudSyncSettings");
constexpr int kMaxWidth = 640;

struct CardLook {
    QString tagline;
    IconName icon;
};

// Ids other than s3 and baidu, unknown ones included, fall through to the last look.
CardLook cardLook(const QString& id)
{
    if (id == QLatin1String("s3"))
        return { QStringLiteral("阿里云 OSS、腾讯云 COS、MinIO、缤纷云等"), IconName::cloud };
    if (id == QLatin1String("baidu"))
        return { QStringLiteral("百度账号一键授权，数据存你自己的百度云"), IconName::cloudDone };
    return { QStringLiteral("坚果云、Nextcloud、群晖 NAS 等"), IconName::globe };
}

// A null provider counts as having no flow, so this can be asked before a drive is chosen. The
// answer decides between panel and form, and whether there is an action bar.
bool hasOAuth(const std::shared_ptr<const CloudProviderAdapter>& provider)
{
    return provider && provider->oauthFlow().has_value();
}

QPushButton* button(const QString& text, const char* variant, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setProperty("variant", QString::fromLatin1(variant));
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(40);
    return b;
}

// Rethrows the exception in flight to learn its type, so it must be called from inside a catch
// block: a bare throw with no active exception ends the program.
QString errorTypeName()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return exceptionTypeName(e);
    } catch (...) {
        return QStringLiteral("Unknown");
    }
}

// A true result also means that the container exists, which savedText() relies on.
bool signedIn()
{
    AccountContainer* container = OrvellAccount::container();
    return container && container->sessionProvider().session().has_value();
}

} // namespace

// Builds what stays for the life of the page: frame, intro, action holder, ticket input and
// handover. What depends on state is left to rebuild().
CloudSyncSettingsScreen::CloudSyncSettingsScreen(CloudConnectionTest testConnection, QWidget* parent)
    : QWidget(parent)
    , m_test(std::move(testConnection))
{
    setObjectName(QStringLiteral("CloudSyncSettingsScreen"));
    const AccountPageFrame frame
        = buildAccountPage(this, QStringLiteral("云盘配置"), kMaxWidth, QMargins(20, 8, 20, 16));
    connect(frame.bar, &PageBar::backPressed, this, [this] { popPage(this); });
    m_column = frame.column;
    QLabel* intro
        = accountText(QStringLiteral("数据保存在你自己的网盘里，本 App 不经手你的数据。"), 13, QFont::Normal, this);
    intro->setObjectName(QStringLiteral("CloudIntro"));
    m_column->addWidget(intro);
    m_column->addSpacing(14);
    // Must remain the last item of the column, because rebuild() inserts each new body directly
    // before it.
    m_column->addStretch(1);

    m_actionHolder = new QWidget;
    m_actionHolder->setObjectName(QStringLiteral("CloudActionBar"));
    m_actionLayout = new QVBoxLayout(m_actionHolder);
    m_actionLayout->setContentsMargins(20, 8, 20, 16);
    m_actionLayout->setSpacing(8);
    static_cast<QVBoxLayout*>(layout())->addWidget(centredColumnPage(this, m_actionHolder, kMaxWidth, false));

    // Has no parent yet: buildOAuthPanel() borrows it and detachInputs() takes it back, so a
    // pasted ticket outlasts a rebuild.
    m_ticket = new QLineEdit;
    m_ticket->setObjectName(QStringLiteral("CloudOAuthTicket"));
    m_ticket->setPlaceholderText(QStringLiteral("形如 8f14e45f-ceea-…"));
    m_ticket->setMinimumHeight(38);

    // The hooks are coroutines that may resume after the page is closed, so they hold this pointer
    // and not a bare this.
    QPointer<CloudSyncSettingsScreen> self(this);
    CloudOAuthHandover::Hooks hooks;
    // The credential is stored even if the page has gone. The result is kept in a member because
    // the completed signal brings just the credential.
    hooks.save = [self](CloudCredential credential) -> QCoro::Task<bool> {
        const bool stored = co_await OrvellAccount::saveCloudCredential(std::move(credential));
        if (self)
            self->m_lastOAuthStored = stored;
        co_return stored;
    };
    // Without a page there is nobody to ask, so the answer is no. The new drive is passed as
    // nullopt, and the question then speaks of the newly authorised drive instead of naming it.
    hooks.confirmReplace = [self](CloudCredential current) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        co_return co_await self->confirmReplace(std::move(current), std::nullopt);
    };
    m_oauth = new CloudOAuthHandover(std::move(hooks), this);
    // A new state of the handover, such as a running check or an error, reaches the page through a
    // full rebuild.
    connect(m_oauth, &CloudOAuthHandover::changed, this, [this] { rebuild(); });
    connect(m_oauth, &CloudOAuthHandover::completed, this, [this](const CloudCredential&) {
        snack(savedText(m_lastOAuthStored, QStringLiteral("百度网盘授权成功，同步已启用")));
        runUnawaited(_reload());
    });
    // Draws before reading, so the page has a body while the credential is awaited.
    rebuild();
    runUnawaited(_reload());
}

// Inputs outside the current view have no parent, so Qt's deletion of children would miss them.
// Those in the body leave their parent when deleted here and are not deleted a second time, and
// entries that are already null are harmless to delete.
CloudSyncSettingsScreen::~CloudSyncSettingsScreen()
{
    for (const auto& input : std::as_const(m_inputs))
        delete input.data();
    delete m_ticket.data();
}

void CloudSyncSettingsScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A ticket may have come while no panel was there to take it.
    if (m_oauth->isPanelShown() && m_selected)
        m_oauth->showPanel(m_selected);
}

void CloudSyncSettingsScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Colours and pixmaps are fixed when a view is built, so a new palette needs a new view.
    // During loading this is skipped, as _reload() rebuilds anyway when it is done.
    if (event->type() == QEvent::PaletteChange && !m_loading)
        rebuild();
}

void CloudSyncSettingsScreen::snack(const QString& text)
{
    showSnackBar(this, text);
}

// Three outcomes: stored in the account gives the caller's text; not stored although the user is
// signed in with a password at hand is told as a failure; in the remaining cases the text says
// that the settings are kept on this device.
QString CloudSyncSettingsScreen::savedText(bool storedInAccount, const QString& success) const
{
    if (storedInAccount)
        return success;
    AccountContainer* container = OrvellAccount::container();
    // signedIn() has to come first: when it is false, the container may be null and the right side
    // is not evaluated.
    const bool couldStore = signedIn() && container->sessionProvider().loginPassword().has_value();
    // Signed in with the password at hand, the account copy should have been written: say it was not.
    return couldStore ? QStringLiteral("保存失败，请稍后再试") : QStringLiteral("云盘配置已保存在本机，同步已启用");
}

// Ends the loading state whatever happens: a failed read is logged and then treated like having no
// credential, so the page cannot stay on the ring because of an exception.
QCoro::Task<> CloudSyncSettingsScreen::_reload()
{
    QPointer<CloudSyncSettingsScreen> self(this);
    std::optional<CloudCredential> credential;
    try {
        credential = co_await OrvellAccount::currentCredential();
    } catch (...) {
        UnifiedLog::warn(kTag, QStringLiteral("reload credential error: ") + errorTypeName());
    }
    if (!self)
        co_return;
    // From here on m_current is either empty or complete, and the configured view can use it
    // without further checks.
    m_current = credential && credential->isComplete() ? credential : std::nullopt;
    m_loading = false;
    // With no drive stored, setting up starts over: cards unlocked, nothing selected, no old test
    // result. With one stored, the selection is kept and m_editing decides between form and card.
    if (!m_current) {
        m_typeLocked = false;
        m_editing = false;
        m_selected.reset();
        m_testResult.reset();
    }
    rebuild();
}

void CloudSyncSettingsScreen::_selectAdapter(std::shared_ptr<const CloudProviderAdapter> provider)
{
    // A click on the card that is already selected must not wipe what was typed.
    if (m_selected && provider && m_selected->id() == provider->id())
        return;
    // Inputs are found by field key alone, so without this a value typed for one drive would turn
    // up in another drive's field of the same key.
    clearInputs();
    m_selected = std::move(provider);
    m_testResult.reset();
    m_manualPathStyle = false;
    // Has to run before the focus is set, since the form's inputs are created while it is being
    // built. For a drive with an OAuth panel there are none, and the lookup below finds null.
    rebuild();
    // The form opens with the keyboard in its first field.
    if (m_selected && !m_selected->fields().isEmpty())
        if (QLineEdit* first = m_inputs.value(m_selected->fields().first().key))
            first->setFocus(Qt::OtherFocusReason);
}

// Makes the input on first use, or again after the old one was deleted; the reference into the map
// stores the new pointer. startUpdate() can therefore fill fields before a form exists, and
// buildField() later picks up the same widgets with their text.
QLineEdit* CloudSyncSettingsScreen::inputFor(const QString& key)
{
    QPointer<QLineEdit>& input = m_inputs[key];
    if (!input) {
        input = new QLineEdit;
        input->setObjectName(QStringLiteral("CloudField_") + key);
        input->setMinimumHeight(38);
    }
    return input;
}

// Takes the inputs out of the old body before rebuild() lets it go; as its children they would be
// deleted with it, and the typed text lost.
void CloudSyncSettingsScreen::detachInputs()
{
    for (const auto& input : std::as_const(m_inputs)) {
        if (input)
            input->setParent(nullptr);
    }
    if (m_ticket)
        m_ticket->setParent(nullptr);
}

// Unlike detachInputs() this loses the text. It deletes at once and not later, so it must not be
// called from a signal of one of these inputs.
void CloudSyncSettingsScreen::clearInputs()
{
    for (const auto& input : std::as_const(m_inputs))
        delete input.data();
    m_inputs.clear();
}

// Fields that the preset does not name keep their text, and preset keys without an input are
// passed over.
void CloudSyncSettingsScreen::applyPreset(const CloudFieldPreset& preset)
{
    for (auto it = preset.values.cbegin(); it != preset.values.cend(); ++it) {
        if (QLineEdit* input = m_inputs.value(it.key()))
            input->setText(it.value());
    }
}

void CloudSyncSettingsScreen::setManualPathStyle(bool on)
{
    // Needs no rebuild, as the checkbox that calls this already shows the new state.
    m_manualPathStyle = on;
}

// Gives nothing when no drive is selected or the credential is incomplete. Testing and saving each
// call it anew, so edits made between the two count.
std::optional<CloudCredential> CloudSyncSettingsScreen::_buildCredential() const
{
    if (!m_selected)
        return std::nullopt;
    Json fields = Json::object();
    // pathStyle may be among these fields but has a checkbox and no line edit, so the loop leaves
    // it out and it is set below.
    for (const CloudFieldDescriptor& field : m_selected->fields()) {
        const QLineEdit* input = m_inputs.value(field.key);
        QString value;
        if (field.obscure) {
            // Passwords are taken exactly as typed.
            if (!input || input->text().isEmpty())
                continue;
            value = input->text();
        } else {
            // Other values are trimmed: "  abc " becomes "abc", and blanks alone become empty,
            // which leaves the key out.
            value = input ? input->text().trimmed() : QString();
        }
        if (!value.isEmpty())
            fields[toStd(field.key)] = toStd(value);
    }
    if (m_selected->id() == QLatin1String("s3")) {
        const QLineEdit* endpoint = m_inputs.value(QStringLiteral("endpoint"));
        // Either source is enough: with the checkbox off, an endpoint that detectPathStyle()
        // recognises still gives true.
        fields["pathStyle"]
            = m_manualPathStyle || S3Backend::detectPathStyle(endpoint ? endpoint->text().trimmed() : QString());
        // A blank region was left out by the loop and gets the default here, while a typed one
        // such as eu-west-1 is kept.
        if (!fields.contains("region"))
            fields["region"] = "us-east-1";
    }
    CloudCredential credential(m_selected->id(), std::move(fields));
    if (!credential.isComplete())
        return std::nullopt;
    return credential;
}

QCoro::Task<> CloudSyncSettingsScreen::_testConnection()
{
    const std::optional<CloudCredential> credential = _buildCredential();
    if (!m_selected || !credential) {
        snack(QStringLiteral("请填写完整配置"));
        co_return;
    }
    QPointer<CloudSyncSettingsScreen> self(this);
    // Set before the rebuild, which then disables the test button and puts a ring on it, so a
    // second click cannot start another test.
    m_testing = true;
    rebuild();
    CloudTestResult result;
    try {
        // Copies go into the test: m_selected may change while it runs, and the credential is
        // needed again afterwards.
        std::shared_ptr<const CloudProviderAdapter> provider = m_selected;
        CloudCredential tested = *credential;
        result = co_await m_test(std::move(provider), std::move(tested));
    } catch (...) {
        // An exception is turned into a failed result, so it is shown like any other failure and
        // the testing state ends below.
        result = { false, QStringLiteral("连接异常：") + errorTypeName() };
    }
    if (!self)
        co_return;
    m_testing = false;
    m_testResult = result;
    // Kept beside the result so that _save() can tell whether a failed test was about the settings
    // now being saved.
    m_testedCredential = credential;
    rebuild();
}

// With next the question names both drives; without it, as in the OAuth hook, the new one is
// described in general words.
QCoro::Task<bool> CloudSyncSettingsScreen::confirmReplace(CloudCredential current, std::optional<CloudCredential> next)
{
    const QString target
        = next ? QStringLiteral("「") + next->displaySummary() + QStringLiteral("」") : QStringLiteral("新授权的云盘");
    const QString text = QStringLiteral("已配置云盘「") + current.displaySummary()
        + QStringLiteral("」。\n\n继续将改用") + target
        + QStringLiteral("同步：本地数据会重新上传到新云盘，原云端数据不会迁移也不会删除。\n\n确定更换？");
    ConfirmRequest request;
    request.title = QStringLiteral("更换云盘");
    request.text = text;
    request.confirmLabel = QStringLiteral("更换");
    request.textObjectName = QStringLiteral("CloudReplaceText");
    co_return co_await askToConfirm(this, std::move(request));
}

// Up to two questions come before anything is written: one after a failed test, one when a
// different drive is configured. Declining either leaves the form as it is. The page may close
// during each wait, so self is checked after every one.
QCoro::Task<> CloudSyncSettingsScreen::_save()
{
    const std::optional<CloudCredential> credential = _buildCredential();
    if (!credential) {
        snack(QStringLiteral("请填写完整配置"));
        co_return;
    }
    QPointer<CloudSyncSettingsScreen> self(this);
    // The same settings just failed their test: saving them turns on a sync that will fail.
    if (m_testResult && !m_testResult->ok && m_testedCredential && m_testedCredential->type() == credential->type()
        && m_testedCredential->fields() == credential->fields()) {
        // Changing a field after the failed test makes the two credentials differ, and this
        // question is skipped because the result no longer speaks for what is saved.
        ConfirmRequest request;
        request.title = QStringLiteral("连接测试未通过");
        request.text = m_testResult->message + QStringLiteral("\n\n仍要保存并启用这份配置吗？");
        request.confirmLabel = QStringLiteral("仍然保存");
        request.cancelLabel = QStringLiteral("返回检查");
        request.confirmStyle = BoomActionStyle::primary;
        request.textObjectName = QStringLiteral("CloudSaveUntestedText");
        const bool anyway = co_await askToConfirm(this, std::move(request));
        if (!self || !anyway)
            co_return;
    }
    // Another drive may be configured (also from elsewhere while this form was open): ask first.
    const std::optional<CloudCredential> configured = co_await OrvellAccount::currentCredential();
    if (!self)
        co_return;
    // No stored drive, an incomplete one or an equal fingerprint goes through without a question,
    // so updating the same drive need not be confirmed as a replacement.
    if (configured && configured->isComplete() && configured->fingerprint() != credential->fingerprint()) {
        CloudCredential current = *configured;
        const bool replace = co_await confirmReplace(std::move(current), credential);
        if (!self || !replace)
            co_return;
    }
    // Set after the questions, so the button is disabled and reads "保存中…" during the write and not
    // while the user is deciding.
    m_saving = true;
    rebuild();
    bool stored = false;
    // Kept apart from stored: an exception means the save failed, while stored being false without
    // one is left to savedText() to word.
    bool failed = false;
    try {
        CloudCredential saving = *credential;
        stored = co_await OrvellAccount::saveCloudCredential(std::move(saving));
        UnifiedLog::info(kTag, QStringLiteral("credential saved: type=") + credential->type());
    } catch (...) {
        failed = true;
        UnifiedLog::warn(kTag, QStringLiteral("credential save error: ") + errorTypeName());
    }
    if (!self)
        co_return;
    m_saving = false;
    if (failed) {
        snack(QStringLiteral("保存失败，请稍后再试"));
        // The inputs keep their text, so the user can simply try again.
        rebuild();
        co_return;
    }
    snack(savedText(stored, QStringLiteral("云盘配置已保存，同步已启用")));
    // The form is done with: the page shows the drive as saved.
    m_editing = false;
    // A plain rebuild would not do, as m_current still holds the credential from before the save.
    co_await _reload();
}

QCoro::Task<> CloudSyncSettingsScreen::_completePastedTicket()
{
    // Copied out before the await, because a state change in the handover may rebuild the panel
    // meanwhile.
    const QString ticket = m_ticket ? m_ticket->text() : QString();
    co_await m_oauth->completePasted(ticket);
}

QCoro::Task<> CloudSyncSettingsScreen::_clear()
{
    QPointer<CloudSyncSettingsScreen> self(this);
    // Null when the stored type is not registered; the question then leaves out the name in
    // brackets.
    const auto provider = m_current ? CloudProviderRegistry::byId(m_current->type()) : nullptr;
    // The warning depends on the session: signed in, the credential is shared with other apps,
    // otherwise it concerns this device alone.
    const QString scope = signedIn() ? QStringLiteral("云盘凭据是所有Orvell App 共享的，关闭会影响其他 App 的云同步。")
                                     : QStringLiteral("凭据只保存在本机，不影响其他设备或其他 App。");
    const QString text = QStringLiteral("关闭后本地数据不会被删除，但不再同步到云端。\n\n如之后改用其他云盘重新配置：本"
                                        "地数据会重新上传到新云盘，原云端数据不会迁移也不会删除。\n\n")
        + scope + QStringLiteral("\n\n确定关闭")
        + (provider ? QStringLiteral("（") + provider->displayName() + QStringLiteral("）") : QString())
        + QStringLiteral("？");
    ConfirmRequest request;
    request.title = QStringLiteral("关闭云同步");
    request.text = text;
    request.confirmLabel = QStringLiteral("关闭云同步");
    request.textObjectName = QStringLiteral("CloudCloseText");
    const bool answer = co_await askToConfirm(this, std::move(request));
    if (!self || !answer)
        co_return;
    bool failed = false;
    try {
        co_await OrvellAccount::clearCloudCredential();
    } catch (...) {
        failed = true;
        UnifiedLog::warn(kTag, QStringLiteral("credential clear error: ") + errorTypeName());
    }
    if (failed) {
        // The failure is in the log either way, but the message needs a page to appear on.
        if (self)
            snack(QStringLiteral("关闭失败，请稍后再试"));
        co_return;
    }
    // Logged before the page is checked, so the clearing is recorded even if the user has left.
    UnifiedLog::info(kTag, QStringLiteral("credential cleared by user"));
    if (!self)
        co_return;
    snack(QStringLiteral("云同步已关闭"));
    co_await _reload();
}

// Opens the form filled with the stored values. The type is locked, which takes the drive cards
// away, so an update cannot turn into a change of drive.
void CloudSyncSettingsScreen::startUpdate()
{
    if (!m_current)
        return;
    const auto provider = CloudProviderRegistry::byId(m_current->type());
    if (!provider)
        return;
    m_editing = true;
    m_typeLocked = true;
    // With the same drive still selected its inputs are reused and overwritten below; those of
    // another drive have to go first.
    if (!m_selected || m_selected->id() != provider->id()) {
        clearInputs();
        m_selected = provider;
    }
    // A missing value is an empty optional, which compares unequal to the text, so the checkbox
    // starts off.
    m_manualPathStyle = (*m_current)[QStringLiteral("pathStyle")] == QStringLiteral("true");
    m_testResult.reset();
    for (const CloudFieldDescriptor& field : provider->fields()) {
        // This value lives in m_manualPathStyle, and inputFor() would create a line edit that no
        // form shows.
        if (field.key == QLatin1String("pathStyle"))
            continue;
        const std::optional<QString> value = (*m_current)[field.key];
        // The stored value comes first, then the default for a missing region, then an empty text.
        // Setting the empty text also clears what a cancelled edit left behind.
        inputFor(field.key)->setText(value             ? *value
                : field.key == QLatin1String("region") ? QStringLiteral("us-east-1")
                                                       : QString());
    }
    rebuild();
}

void CloudSyncSettingsScreen::cancelEditing()
{
    // m_current is still set, so the rebuild returns to the configured card. Typed changes stay in
    // the inputs until startUpdate() overwrites them.
    m_editing = false;
    rebuild();
}

// Makes the page match the current state from scratch. Callers change the members first and call
// this last; they must not keep pointers to widgets of the old body, apart from the inputs held in
// m_inputs and m_ticket.
void CloudSyncSettingsScreen::rebuild()
{
    // Showing the OAuth panel may hand a waiting ticket over, which changes the state again.
    if (m_rebuilding) {
        // Several calls during one build lead to a single later one: the first queues it and the
        // others find the flag set. It runs once this build is finished; a nested build would take
        // apart the half-made body.
        if (!m_rebuildAgain)
            QTimer::singleShot(0, this, [this] { rebuild(); });
        m_rebuildAgain = true;
        return;
    }
    m_rebuilding = true;
    m_rebuildAgain = false;
    detachInputs();
    // Later: the press that asked for this rebuild may come from inside the old body.
    if (m_body) {
        // Hidden at once because deleteLater() waits for the event loop, and until then the old
        // body would still be visible.
        m_body->hide();
        m_column->removeWidget(m_body);
        m_body->deleteLater();
    }
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("CloudBody"));
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    bool panelShown = false;
    if (m_loading) {
        auto* ring = new ProgressRing(28, accountTheme().primary, m_body);
        ring->setObjectName(QStringLiteral("CloudLoading"));
        column->addSpacing(40);
        column->addWidget(ring, 0, Qt::AlignHCenter);
    } else if (!m_current || m_editing) {
        if (!m_typeLocked)
            column->addWidget(buildTypeSelector());
        // An OAuth drive gets the panel in place of the form; with nothing selected, the cards
        // stand alone.
        if (m_selected && hasOAuth(m_selected)) {
            column->addWidget(buildOAuthPanel());
            panelShown = true;
        } else if (m_selected) {
            column->addWidget(buildForm());
        }
    } else {
        column->addWidget(buildConfigured());
    }
    // The old body is already out, so the last item is the stretch: with 4 items in the column the
    // stretch has index 3, and inserting at 3 puts the body before it.
    m_column->insertWidget(m_column->count() - 1, m_body);
    // The kept inputs were taken out of the old body, which hid them.
    for (const auto& input : std::as_const(m_inputs)) {
        // An input without a parent is not part of this view, and show() would open it as a window
        // of its own.
        if (input && input->parentWidget())
            input->show();
    }
    if (m_ticket && m_ticket->parentWidget())
        m_ticket->show();

    // The action bar under the scrolling column.
    while (QLayoutItem* item = m_actionLayout->takeAt(0)) {
        // The widget goes later and not at once, as the click that led here may come from one of
        // its buttons.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands the item over to the caller, and deleting it does not delete the widget.
        delete item;
    }
    // The same cases in which the form was built above. An OAuth drive is saved through its
    // handover, so it gets no test or save button.
    const bool actions = !m_loading && m_selected && !hasOAuth(m_selected) && (!m_current || m_editing);
    m_actionHolder->setVisible(actions);
    if (actions)
        buildActionBar();

    // Tells the handover that no panel is there to take a ticket. m_rebuilding is still set here,
    // so a change signalled by this call is queued instead of starting a nested build.
    if (!panelShown)
        m_oauth->hidePanel();
    m_rebuilding = false;
    Q_EMIT rebuilt();
}

QWidget* CloudSyncSettingsScreen::buildTypeSelector()
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("CloudTypeSelector"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // Equal stretch factors give the cards the same share of the row.
    for (const auto& provider : CloudProviderRegistry::all())
        layout->addWidget(buildTypeCard(provider), 1);
    return row;
}

QWidget* CloudSyncSettingsScreen::buildTypeCard(const std::shared_ptr<const CloudProviderAdapter>& provider)
{
    const bool dark = isDarkTheme(this);
    const OrvellAccountTheme theme = accountTheme();
    const bool selected = m_selected && m_selected->id() == provider->id();
    const CardLook look = cardLook(provider->id());
    auto* card = new RoundedCard;
    card->setObjectName(QStringLiteral("CloudProviderCard_") + provider->id());
    card->setProperty("selected", selected);
    card->setCursor(Qt::PointingHandCursor);
    card->setColors(selected ? withOpacity(theme.primary, dark ? 0.16 : 0.08) : theme.cardColor(dark),
        selected ? theme.primary : theme.softBorder(dark), 14);
    card->setMinimumHeight(112);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    auto* icon = new QLabel(card);
    icon->setPixmap(Icons::icon(look.icon, selected ? theme.primary : theme.textSecondary(dark), 24).pixmap(24, 24));
    column->addWidget(icon);
    QLabel* name = accountText(provider->displayName(), 15, QFont::DemiBold, card);
    column->addWidget(name);
    QLabel* tagline = accountText(look.tagline, 12, QFont::Normal, card);
    setTextColor(tagline, theme.textSecondary(dark));
    column->addWidget(tagline);
    column->addStretch(1);
    if (selected) {
        // The thicker border of the chosen card.
        card->setStyleSheet(QStringLiteral("#%1 { border: 2px solid %2; border-radius: 14px; }")
                                .arg(card->objectName(), cssColor(theme.primary)));
    }
    // The captured shared pointer keeps the provider alive as long as the connection. The lock is
    // read at click time, so a card that is still on screen obeys a lock set after it was built.
    connect(card, &RoundedCard::clicked, this, [this, provider] {
        if (!m_typeLocked)
            _selectAdapter(provider);
    });
    return card;
}

// Needs m_selected to be set, which rebuild() has checked.
QWidget* CloudSyncSettingsScreen::buildForm()
{
    const bool dark = isDarkTheme(this);
    const OrvellAccountTheme theme = accountTheme();
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("CloudForm"));
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(12);
    const QList<CloudFieldPreset> presets = m_selected->presets();
    if (!presets.isEmpty()) {
        auto* chips = new QHBoxLayout;
        chips->setSpacing(8);
        for (const CloudFieldPreset& preset : presets) {
            QPushButton* chip = button(preset.label, "tonal", QStringLiteral("CloudPreset_") + preset.label, form);
            chip->setMinimumHeight(30);
            // The preset is captured by value, because the list it comes from is gone when the
            // chip is clicked.
            connect(chip, &QPushButton::clicked, this, [this, preset] { applyPreset(preset); });
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        column->addLayout(chips);
    }
    for (const CloudFieldDescriptor& field : m_selected->fields())
        column->addWidget(buildField(field));
    QLabel* note
        = accountText(m_typeLocked ? QStringLiteral("云盘类型已锁定，如需更换请先在下方关闭云同步。")
                                   : QStringLiteral("云盘类型保存后不可直接更换；如需更换，需先关闭云同步再重新配置。"),
            12, QFont::Normal, form);
    note->setObjectName(QStringLiteral("CloudFormNote"));
    setTextColor(note, theme.textTertiary(dark));
    column->addWidget(note);
    return form;
}

QWidget* CloudSyncSettingsScreen::buildField(const CloudFieldDescriptor& field)
{
    const bool dark = isDarkTheme(this);
    const OrvellAccountTheme theme = accountTheme();
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The one field with a checkbox. Its state is kept in m_manualPathStyle, from which each build
    // restores it.
    if (field.key == QLatin1String("pathStyle")) {
        auto* row = new QHBoxLayout;
        auto* texts = new QVBoxLayout;
        texts->addWidget(accountText(field.label, 14, QFont::Medium, box));
        if (field.help) {
            QLabel* help = accountText(*field.help, 12, QFont::Normal, box);
            setTextColor(help, theme.textSecondary(dark));
            texts->addWidget(help);
        }
        row->addLayout(texts, 1);
        auto* toggle = new QCheckBox(box);
        toggle->setObjectName(QStringLiteral("CloudPathStyle"));
        // Set before the signal is connected, so restoring the state does not count as a click by
        // the user.
        toggle->setChecked(m_manualPathStyle);
        connect(toggle, &QCheckBox::toggled, this, [this](bool on) { setManualPathStyle(on); });
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        column->addLayout(row);
        return box;
    }
    column->addWidget(accountText(field.label, 13, QFont::Medium, box));
    // May return an input that already holds text from an earlier build, so hint, input hints and
    // echo mode are set again each time.
    QLineEdit* input = inputFor(field.key);
    input->setPlaceholderText(field.hint);
    input->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText
        | (field.keyboardType == CloudFieldDescriptor::KeyboardType::url ? Qt::ImhUrlCharactersOnly : Qt::ImhNone));
    if (field.obscure) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        // A secret field is masked until its key is in m_revealed; keeping this outside the widget
        // carries it over the rebuild that follows a click on the eye.
        const bool hidden = !m_revealed.contains(field.key);
        input->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
        row->addWidget(input, 1);
        auto* eye = new QToolButton(box);
        eye->setObjectName(QStringLiteral("CloudEye_") + field.key);
        eye->setCursor(Qt::PointingHandCursor);
        eye->setAutoRaise(true);
        eye->setToolTip(hidden ? QStringLiteral("显示") : QStringLiteral("隐藏"));
        eye->setIcon(Icons::icon(hidden ? IconName::eye : IconName::eyeOff, theme.textSecondary(dark), 18));
        // Copied because field is a reference that need not exist any more when the button is
        // clicked.
        const QString key = field.key;
        connect(eye, &QToolButton::clicked, this, [this, key] {
            // remove() says whether the key was there, so one call works as a switch: the first
            // click inserts the key and shows the text, the second removes it and masks it again.
            if (!m_revealed.remove(key))
                m_revealed.insert(key);
            rebuild();
        });
        row->addWidget(eye);
        column->addLayout(row);
    } else {
        input->setEchoMode(QLineEdit::Normal);
        column->addWidget(input);
    }
    if (field.help) {
        QLabel* help = accountText(*field.help, 12, QFont::Normal, box);
        setTextColor(help, theme.textSecondary(dark));
        column->addWidget(help);
    }
    return box;
}

QWidget* CloudSyncSettingsScreen::buildOAuthPanel()
{
    const bool dark = isDarkTheme(this);
    const OrvellAccountTheme theme = accountTheme();
    // Showing the panel keeps its flow open (the handover takes the first flow of this provider).
    m_oauth->showPanel(m_selected);
    // Read after showPanel(), which may change the handover's state. Without a flow the button
    // gets a fallback label and an empty address.
    const std::optional<CloudOAuthFlow> flow = m_oauth->flow();
    const bool verifying = m_oauth->isVerifying();
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("CloudOAuthPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(10);
    QPushButton* authorize = button(flow ? flow->buttonLabel : QStringLiteral("用百度账号授权"), "filled",
        QStringLiteral("CloudOAuthAuthorize"), panel);
    authorize->setIcon(Icons::icon(IconName::openInNew, Qt::white, 18));
    authorize->setEnabled(!verifying);
    const QString url = flow ? flow->authorizeUrl : QString();
    // Uses the address read in this build; when the handover signals a change, the rebuild makes a
    // new button with the address of that time.
    connect(authorize, &QPushButton::clicked, this,
        [url] { runUnawaited(OrvellBrowser::open(url, LinkOrigin::program, QStringLiteral("用百度账号授权"))); });
    column->addWidget(authorize);
    QLabel* hint
        = accountText(QStringLiteral("点击后将在浏览器打开百度授权页，点「同意」后会自动跳回本 App 完成授权。"), 12,
            QFont::Normal, panel);
    hint->setAlignment(Qt::AlignHCenter);
    setTextColor(hint, theme.textSecondary(dark));
    column->addWidget(hint);

    auto* divider = new QHBoxLayout;
    // A widget can sit in one place of a layout, so each call makes a new line for its side of the
    // text.
    const auto line = [&] {
        auto* l = new QFrame(panel);
        l->setFixedHeight(1);
        l->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(theme.softBorder(dark))));
        return l;
    };
    divider->addWidget(line(), 1);
    QLabel* middle = accountText(QStringLiteral("若未自动跳回"), 12, QFont::Normal, panel);
    middle->setWordWrap(false);
    setTextColor(middle, theme.textTertiary(dark));
    divider->addWidget(middle);
    divider->addWidget(line(), 1);
    column->addLayout(divider);

    column->addWidget(accountText(QStringLiteral("粘贴授权落地页显示的凭证"), 13, QFont::Medium, panel));
    // Moves the kept input into this panel. It arrives hidden from the old one, and rebuild()
    // shows it again once the body is in place.
    column->addWidget(m_ticket);
    if (!m_oauth->error().isEmpty()) {
        QLabel* error = accountText(m_oauth->error(), 12, QFont::Normal, panel);
        error->setObjectName(QStringLiteral("CloudOAuthError"));
        // This QColor constructor ignores the alpha byte, so the colour is opaque #E5484D.
        setTextColor(error, QColor(0xFFE5484D));
        column->addWidget(error);
    }
    QPushButton* complete = button(verifying ? QStringLiteral("验证中…") : QStringLiteral("完成授权"), "filled",
        QStringLiteral("CloudOAuthComplete"), panel);
    // A second click during the check would submit the same ticket again.
    complete->setEnabled(!verifying);
    connect(complete, &QPushButton::clicked, this, [this] { runUnawaited(_completePastedTicket()); });
    column->addWidget(complete);
    return panel;
}

// Needs m_current to be set; rebuild() gets here just when a drive is stored and not being edited.
QWidget* CloudSyncSettingsScreen::buildConfigured()
{
    const bool dark = isDarkTheme(this);
    const OrvellAccountTheme theme = accountTheme();
    const auto provider = CloudProviderRegistry::byId(m_current->type());
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("CloudConfigured"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* card = new RoundedCard(view);
    card->setObjectName(QStringLiteral("CloudSummaryCard"));
    card->setColors(theme.cardColor(dark), theme.softBorder(dark), 14);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 14, 16, 14);
    cardColumn->setSpacing(6);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    auto* icon = new QLabel(card);
    // A type that is not registered borrows the s3 icon and shows its raw type as the name, so the
    // card can still be drawn.
    icon->setPixmap(
        Icons::icon(cardLook(provider ? provider->id() : QStringLiteral("s3")).icon, theme.primary, 22).pixmap(22, 22));
    first->addWidget(icon);
    QLabel* name = accountText(provider ? provider->displayName() : m_current->type(), 16, QFont::DemiBold, card);
    name->setWordWrap(false);
    first->addWidget(name);
    auto* badge = new QLabel(QStringLiteral("已锁定"), card);
    badge->setObjectName(QStringLiteral("CloudLockedBadge"));
    badge->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 9px; padding: 1px 8px; font-size: 11px; }")
            .arg(cssColor(theme.primary), cssColor(withOpacity(theme.primary, 0.12))));
    first->addWidget(badge);
    first->addStretch(1);
    cardColumn->addLayout(first);
    QLabel* summary = accountText(cloudProviderSummary(*m_current), 13, QFont::Normal, card);
    summary->setObjectName(QStringLiteral("CloudSummary"));
    setTextColor(summary, theme.textSecondary(dark));
    cardColumn->addWidget(summary);
    column->addWidget(card);

    // The update form is built from the provider's fields, so a drive of an unregistered type can
    // be switched off here but not edited.
    if (provider) {
        QPushButton* update = button(QStringLiteral("更新凭据"), "outlined", QStringLiteral("CloudUpdateButton"), view);
        connect(update, &QPushButton::clicked, this, [this] { startUpdate(); });
        column->addWidget(update);
    }
    QPushButton* close = button(QStringLiteral("关闭云同步"), "text", QStringLiteral("CloudCloseSync"), view);
    close->setStyleSheet(QStringLiteral("QPushButton { color: #E5484D; background: transparent; border: none; }"));
    connect(close, &QPushButton::clicked, this, [this] { runUnawaited(_clear()); });
    column->addWidget(close, 0, Qt::AlignHCenter);
    return view;
}

// The caller has to make sure that there is a result, as it is dereferenced without a check.
QWidget* CloudSyncSettingsScreen::buildTestResultRow()
{
    const CloudTestResult& result = *m_testResult;
    const OrvellAccountTheme theme = accountTheme();
    const QColor color = result.ok ? theme.success : QColor(0xFFE5484D);
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("CloudTestResult"));
    row->setProperty("ok", result.ok);
    // The selector ties the background to the row itself; bare properties would also apply to the
    // labels inside it.
    row->setStyleSheet(QStringLiteral("#CloudTestResult { background: %1; border-radius: 10px; }")
                           .arg(cssColor(withOpacity(color, 0.08))));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    auto* icon = new QLabel(row);
    icon->setPixmap(Icons::icon(result.ok ? IconName::checkCircle : IconName::errorOutline, color, 18).pixmap(18, 18));
    layout->addWidget(icon, 0, Qt::AlignTop);
    QLabel* message = accountText(result.message, 13, QFont::Normal, row);
    message->setObjectName(QStringLiteral("CloudTestMessage"));
    setTextColor(message, color);
    layout->addWidget(message, 1);
    return row;
}

// Fills the layout that rebuild() has just emptied, from top to bottom: the last test result, the
// two main buttons, then cancel.
QWidget* CloudSyncSettingsScreen::buildActionBar()
{
    if (m_testResult)
        m_actionLayout->addWidget(buildTestResultRow());
    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // The text is left empty during a test, because the ring is laid out in the middle of the
    // button.
    QPushButton* test = button(
        m_testing ? QString() : QStringLiteral("测试连接"), "outlined", QStringLiteral("CloudTestButton"), buttons);
    test->setEnabled(!m_testing);
    if (m_testing) {
        auto* ring = new ProgressRing(16, accountTheme().primary, test);
        auto* inner = new QHBoxLayout(test);
        inner->addWidget(ring, 0, Qt::AlignCenter);
    }
    connect(test, &QPushButton::clicked, this, [this] { runUnawaited(_testConnection()); });
    row->addWidget(test, 1);
    // m_selected is not null here: rebuild() asks for the bar just when a drive is selected.
    QPushButton* save
        = button(m_saving ? QStringLiteral("保存中…") : QStringLiteral("保存并启用") + m_selected->displayName(),
            "filled", QStringLiteral("CloudSaveButton"), buttons);
    save->setEnabled(!m_saving);
    connect(save, &QPushButton::clicked, this, [this] { runUnawaited(_save()); });
    row->addWidget(save, 1);
    m_actionLayout->addWidget(buttons);
    // While editing there is a stored drive to go back to; during a first set-up there is none, so
    // no cancel button is made.
    if (m_editing) {
        QPushButton* cancel = button(QStringLiteral("取消"), "text", QStringLiteral("CloudCancelEdit"), m_actionHolder);
        connect(cancel, &QPushButton::clicked, this, [this] { cancelEditing(); });
        m_actionLayout->addWidget(cancel, 0, Qt::AlignHCenter);
    }
    return buttons;
}

} // namespace veskly
