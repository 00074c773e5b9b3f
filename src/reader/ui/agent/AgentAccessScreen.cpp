/*
 * Shows a scrolling page that offers a copyable prompt for the user's own drive and a button that
 * pushes a reading snapshot. The constructor lays out the fixed texts and starts _loadAgentConfig,
 * which gathers the credential state and last sync time into a Config and hands it to _show. _show
 * stores that Config and rebuilds only the middle section; prompt() and _copy later read the
 * stored one. A finished push runs the load again, so the page reflects the new state.
 */
#include "reader/ui/agent/AgentAccessScreen.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "account/lifecycle/OrvellAccount.h"
#include "account/log/UnifiedLog.h"
#include "account/utils/AccountErrors.h"
#include "kit/Icons.h"
#include "kit/SnackBar.h"
#include "platform/StyleColor.h"
#include "reader/core/AppTheme.h"
#include "reader/features/agent/snapshot/ReaderCloudSync.h"
#include "reader/features/agent/sync/BookFileSyncService.h"
#include "reader/ui/parts/Routes.h"

namespace veskly {

namespace {

const QString kBaiduBlocked
    = QStringLiteral("百度网盘的授权令牌由 App 内托管（自动刷新、不出设备），出于安全考虑不进入 Agent 配置。想让 AI "
                     "助手读数据，可以在「云盘同步」里再配一个 WebDAV 或 S3 云盘并切换过去。");

// Labels wrap so that long texts fit the width of the scroll area. The muted flag is only a
// dynamic property, left for a style sheet to match.
QLabel* text(const QString& content, const QFont& font, QWidget* parent, bool muted = false)
{
    auto* label = new QLabel(content, parent);
    label->setFont(font);
    label->setWordWrap(true);
    if (muted)
        label->setProperty("muted", true);
    return label;
}

QFrame* card(const QString& title, const QString& body, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    // restyle() finds cards by this object name, so a card needs no colours of its own.
    frame->setObjectName(QStringLiteral("AgentCard"));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);
    column->addWidget(text(title, AppTextStyles::titleSmall(), frame));
    column->addWidget(text(body, AppTextStyles::bodyMedium(), frame, true));
    return frame;
}

QWidget* capRow(IconName icon, const QString& title, const QString& line, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(12);
    auto* mark = new QLabel(row);
    // The device pixel ratio is passed along so that the 22-pixel icon stays sharp on scaled
    // screens.
    mark->setPixmap(Icons::pixmap(icon, ActiveTheme::colors().primary, 22, row->devicePixelRatioF()));
    mark->setAlignment(Qt::AlignTop);
    layout->addWidget(mark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(text(title, AppTextStyles::titleSmall(), row));
    texts->addWidget(text(line, AppTextStyles::bodySmall(), row, true));
    layout->addLayout(texts, 1);
    return row;
}

} // namespace

AgentAccessScreen::AgentAccessScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AgentAccessScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    m_body = new QWidget(scroll);
    m_body->setObjectName(QStringLiteral("AgentAccessBody"));
    scroll->setWidget(m_body);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(12);
    column->addWidget(text(QStringLiteral("把Veskly交给你的 AI 助手"), AppTextStyles::titleLarge(), m_body));
    column->addWidget(text(QStringLiteral("安装一个小工具后，ZCode、Codex、Claude 等 AI Agent "
                                          "就能读你的读书数据：今天读了多久、划了哪些金句、写了什么想法。数据走你自己的"
                                          "云盘，Veskly不加服务器、不经手你的内容。"),
        AppTextStyles::bodyMedium(), m_body, true));
    // The changing part has a layout of its own, so _show can empty it without touching the fixed
    // texts, the push button or the last-sync line.
    m_middle = new QVBoxLayout;
    m_middle->setSpacing(10);
    column->addLayout(m_middle);

    m_push = new QPushButton(QStringLiteral("立即推送快照"), m_body);
    m_push->setObjectName(QStringLiteral("AgentPushNow"));
    m_push->setProperty("variant", QStringLiteral("outlined"));
    m_push->setMinimumHeight(36);
    // Hidden until _show knows whether there is a drive to push to.
    m_push->hide();
    connect(m_push, &QPushButton::clicked, this, [this] { _pushNow(); });
    column->addWidget(m_push, 0, Qt::AlignLeft);
    m_lastPush = text(QString(), AppTextStyles::bodySmall(), m_body, true);
    m_lastPush->setObjectName(QStringLiteral("AgentLastPush"));
    m_lastPush->hide();
    column->addWidget(m_lastPush);

    column->addSpacing(8);
    column->addWidget(text(QStringLiteral("它能做什么"), AppTextStyles::titleMedium(), m_body));
    column->addWidget(capRow(IconName::editNote, QStringLiteral("每天一份读书日报"),
        QStringLiteral("「今天读了什么？」——时长、翻页、划线、想法一条流"), m_body));
    column->addWidget(capRow(IconName::trendingUp, QStringLiteral("每周总结汇报"),
        QStringLiteral("「总结一下这周的阅读」——连续天数、节奏、读了哪几本"), m_body));
    column->addWidget(capRow(IconName::lightbulb, QStringLiteral("旁观你的阅读"),
        QStringLiteral("基于真实数据给观察：哪本书放下了、哪类金句划得最多"), m_body));
    column->addWidget(capRow(IconName::bookOpen, QStringLiteral("帮你回味划线"),
        QStringLiteral("「上周划的金句里挑三条讲给我听」，随时翻阅"), m_body));
    column->addSpacing(8);
    column->addWidget(
        text(QStringLiteral("安全说明：提示词里含云盘密钥，只发给你自己的 "
                            "Agent；配置完成后，你可以在云盘服务商随时轮换应用密码或密钥。读书数据只在你和你的 "
                            "Agent 之间，Veskly不经手。"),
            AppTextStyles::bodySmall(), m_body, true));
    column->addStretch(1);

    restyle();
    // Passing this as the context object ends the connection when the page is destroyed.
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, [this] { restyle(); });
    UnifiedLog::behavior(QStringLiteral("agent_page_open"));
    // Comes last because the task starts running at once and may reach _show without suspending,
    // and _show uses the middle layout, the button and the last-sync label made above.
    _loadAgentConfig();
}

// The sheet sits on the body and selects by object name, so cards and prompts that _show creates
// later are styled without another call. Cards and the prompt box share the second colour.
void AgentAccessScreen::restyle()
{
    const AppColorScheme& c = ActiveTheme::colors();
    m_body->setStyleSheet(QStringLiteral("#AgentAccessBody { background: %1; }"
                                         "#AgentCard { background: %2; border-radius: 12px; }"
                                         "#AgentPrompt { background: %2; color: %3; border: 1px solid %4;"
                                         " border-radius: 10px; padding: 12px; }")
                              .arg(cssColor(c.surface), cssColor(c.surfaceContainerHighest), cssColor(c.onSurface),
                                  cssColor(c.outlineVariant)));
}

// Empty before the first load finishes, and also when the loaded Config holds no drive
// information. Unlike the label on screen, this text is built without the masking argument.
std::optional<QString> AgentAccessScreen::prompt() const
{
    if (!m_config || !m_config->info)
        return std::nullopt;
    return ReaderCloudCliPath::buildPrompt(*m_config->info);
}

// Ends in one of three states: info for a credential the command-line path accepts, blocked for
// one that is complete but not accepted, or neither. The readiness test comes first, so a usable
// drive is never reported as blocked.
QCoro::Task<> AgentAccessScreen::_loadAgentConfig()
{
    // The page may be closed while the credential is awaited; the guarded pointer turns null then
    // and the result is dropped.
    QPointer<AgentAccessScreen> self(this);
    Config config;
    try {
        config.lastPush = ReaderCloudSync::instance().configStore().lastSyncAt();
        const std::optional<CloudCredential> credential = co_await OrvellAccount::currentCredential();
        if (credential && ReaderCloudCliPath::isReady(*credential))
            config.info = AgentCloudInfo::of(*credential);
        else if (credential && credential->isComplete())
            config.blocked = kBaiduBlocked;
    } catch (const std::exception&) {
        // Starts over, so a failure also discards a last sync time already read and the page shows
        // the "set up cloud sync first" card.
        config = Config {};
    }
    if (self)
        self->_show(config);
}

void AgentAccessScreen::_show(const Config& config)
{
    m_config = config;
    // takeAt hands over the layout item but not its widget, so both are released here. The widget
    // goes through deleteLater, which keeps it alive until control returns to the event loop.
    while (QLayoutItem* item = m_middle->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    if (config.blocked) {
        m_middle->addWidget(card(QStringLiteral("云盘类型暂不支持"), *config.blocked, m_body));
    } else if (!config.info) {
        m_middle->addWidget(card(QStringLiteral("先配好云盘同步"),
            QStringLiteral("Agent 通过你自己的 WebDAV / S3 云盘（推荐坚果云）读读书数据。先到「设置 → "
                           "云盘同步」填好凭据并测试通过，再来这里生成提示词。"),
            m_body));
    } else {
        m_middle->addWidget(
            text(QStringLiteral("把下面这段话发给你的 AI Agent"), AppTextStyles::titleMedium(), m_body));
        // The second argument masks the secret. Since the label text is selectable, selecting it
        // by hand yields the masked form too.
        auto* shown = new QLabel(ReaderCloudCliPath::buildPrompt(*config.info, true).value_or(QString()), m_body);
        shown->setObjectName(QStringLiteral("AgentPrompt"));
        shown->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        shown->setWordWrap(true);
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_middle->addWidget(shown);
        auto* note
            = text(QStringLiteral("密钥已隐藏，复制时会带上完整内容。"), AppTextStyles::bodySmall(), m_body, true);
        m_middle->addWidget(note);
        auto* copy = new QPushButton(QStringLiteral("复制提示词"), m_body);
        copy->setObjectName(QStringLiteral("AgentCopyPrompt"));
        copy->setProperty("variant", QStringLiteral("filled"));
        copy->setIcon(Icons::icon(IconName::copy, ActiveTheme::colors().onPrimary, 18));
        copy->setMinimumHeight(36);
        connect(copy, &QPushButton::clicked, this, [this] { _copy(); });
        m_middle->addWidget(copy, 0, Qt::AlignLeft);
    }
    // A blocked drive still gets the push button, as only the agent prompt is unavailable for it.
    m_push->setVisible(config.info || config.blocked);
    if (config.lastPush) {
        const QDateTime& t = *config.lastPush;
        // Month and day are plain numbers while the time is padded: 5 March, 09:07 becomes "上次同步：3
        // 月 5 日 09:07".
        m_lastPush->setText(QStringLiteral("上次同步：%1 月 %2 日 %3")
                                .arg(t.date().month())
                                .arg(t.date().day())
                                .arg(t.toString(QStringLiteral("HH:mm"))));
    }
    m_lastPush->setVisible(config.lastPush.has_value());
}

// Takes the text from prompt(), not from the label, so the clipboard gets the unmasked version.
// Without a prompt it leaves the clipboard alone.
QCoro::Task<> AgentAccessScreen::_copy()
{
    const std::optional<QString> text = prompt();
    if (!text)
        co_return;
    QApplication::clipboard()->setText(*text);
    UnifiedLog::behavior(QStringLiteral("agent_prompt_copy"));
    showSnackBar(this, QStringLiteral("已复制，去粘贴给你的 AI Agent"), 4000);
}

QCoro::Task<> AgentAccessScreen::_pushNow()
{
    // The flag is set before the first suspension, so a second call during a push returns at once.
    if (m_pushing)
        co_return;
    QPointer<AgentAccessScreen> self(this);
    m_pushing = true;
    m_push->setEnabled(false);
    m_push->setText(QStringLiteral("正在推送…"));
    std::optional<QString> failure;
    bool uploaded = false;
    try {
        uploaded = co_await ReaderCloudSync::instance().pushSnapshot();
    } catch (const std::exception& e) {
        // The error is kept as text and shown after the page is known to exist still.
        failure = exceptionText(e);
    }
    // Must precede every use of a member, because the page may have been destroyed during the
    // upload.
    if (!self)
        co_return;
    // A push that returns false without throwing shows no message; the button is restored all the
    // same.
    if (uploaded)
        showSnackBar(this, QStringLiteral("已把最新读书快照推到云盘"));
    else if (failure)
        showSnackBar(this, QStringLiteral("推送失败：") + *failure, SnackBarHost::kDefaultDurationMs, std::nullopt,
            ActiveTheme::colors().error);
    m_pushing = false;
    m_push->setEnabled(true);
    m_push->setText(QStringLiteral("立即推送快照"));
    // Reads the last sync time again and rebuilds the middle section. The push button lies outside
    // that section and survives.
    _loadAgentConfig();
}

// The page has no parent yet, so the caller must give it one or delete it.
QWidget* buildAgentAccessScreen()
{
    return new AgentAccessScreen;
}

} // namespace veskly
