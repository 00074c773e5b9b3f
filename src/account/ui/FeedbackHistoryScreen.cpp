/*
 * Shows the user's submitted feedback as a column of cards, with a refresh button in the page bar.
 * The constructor builds the fixed frame once, and from then on loadHistory() changes the state
 * (loading flag, last list, last error) and rebuild() turns that state into one replaceable body
 * widget. A load therefore rebuilds twice, once when it starts and once when it ends. A switch
 * between light and dark rebuilds as well, from the same state and without a new request.
 */
#include "account/ui/FeedbackHistoryScreen.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/providers/AccountContainer.h"
#include "account/services/FeedbackService.h"
#include "account/ui/AccountWidgets.h"
#include "account/ui/NetworkImage.h"
#include "kit/ElidedLabel.h"
#include "platform/StyleColor.h"

namespace veskly {

namespace {
// Opaque, in AARRGGBB order. Dark and light themes share this green; only the opacity of the
// chip's background differs between them.
const QColor kDoneGreen = QColor::fromRgba(0xFF4CAF50);
} // namespace

// The order matters: rebuild() uses both m_refresh and m_column, so the two must be set before its
// first call, and loadHistory() calls rebuild() again before it waits for the service.
FeedbackHistoryScreen::FeedbackHistoryScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("FeedbackHistoryScreen"));
    const AccountPageFrame frame = buildAccountPage(this, QStringLiteral("我的反馈"), 600, QMargins(20, 8, 20, 24));
    m_bar = frame.bar;
    connect(m_bar, &PageBar::backPressed, this, [this] { popPage(this); });
    // The desktop's stand-in for pulling the list down.
    m_refresh = new QToolButton(m_bar);
    m_refresh->setObjectName(QStringLiteral("FeedbackHistoryRefresh"));
    m_refresh->setToolTip(QStringLiteral("刷新"));
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_refresh->setIcon(Icons::icon(IconName::refresh, accountTheme().primary, 20));
    m_refresh->setIconSize(QSize(20, 20));
    m_refresh->setFixedSize(36, 36);
    connect(m_refresh, &QToolButton::clicked, this, [this] { runUnawaited(loadHistory()); });
    m_bar->addTrailing(m_refresh);
    m_column = frame.column;
    // rebuild() inserts the body at index 0, above this stretch, which takes the spare height so
    // that a short list stays at the top.
    m_column->addStretch(1);
    rebuild();
    runUnawaited(loadHistory());
}

// Local time to the minute, with the seconds cut and not rounded, so 12:30:59 reads 12:30. Zero or
// a negative value gives an empty string instead of a date around 1970.
QString FeedbackHistoryScreen::formatTime(qint64 createdAtMs)
{
    if (createdAtMs < 1)
        return {};
    return QDateTime::fromMSecsSinceEpoch(createdAtMs).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Runs one request at a time: a call made while another is under way returns at once and changes
// nothing. The coroutine runs directly up to its first wait, so the loading state is already on
// screen when the caller gets control back.
QCoro::Task<> FeedbackHistoryScreen::loadHistory()
{
    if (m_loading)
        co_return;
    // The screen can be closed during the wait. This pointer then becomes null, and after the
    // co_await no member may be touched before it is checked.
    QPointer<FeedbackHistoryScreen> self(this);
    m_loading = true;
    m_error.reset();
    rebuild();
    AccountContainer& container = accountContainer();
    // Lives in the coroutine's frame, so it outlasts the wait in listMy().
    FeedbackService service(
        container.accountConfigProvider(), container.accountServiceProvider(), container.httpClient());
    // Results are gathered in locals because writing to members is only allowed once the screen is
    // known to exist.
    std::optional<QList<FeedbackItem>> items;
    std::optional<QString> error;
    try {
        QCoro::Task<QList<FeedbackItem>> listed = service.listMy();
        items = co_await std::move(listed);
    } catch (const FeedbackException& e) {
        error = e.message();
    } catch (...) {
        // Nothing awaits this task, so other exceptions end here too and become a general message,
        // which also makes sure m_loading is reset below.
        error = QStringLiteral("获取反馈列表失败，请稍后再试");
    }
    if (!self)
        co_return;
    // After a failure the previous list is kept. The error takes its place on screen, but the next
    // attempt clears the error and shows the old cards again while it loads.
    if (items)
        m_items = std::move(items);
    m_error = std::move(error);
    m_loading = false;
    rebuild();
}

void FeedbackHistoryScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Colours are fixed into style sheets and pixmaps when the body is built, so a theme switch
    // needs a new body. Comparing with m_builtDark skips palette changes that leave the mode as it
    // was, and the m_body test skips those that arrive before the first build.
    if (event->type() == QEvent::PaletteChange && m_body && isDarkTheme(this) != m_builtDark)
        rebuild();
}

void FeedbackHistoryScreen::rebuild()
{
    m_builtDark = isDarkTheme(this);
    const bool dark = m_builtDark;
    const OrvellAccountTheme theme = accountTheme();
    m_refresh->setEnabled(!m_loading);
    if (m_body) {
        // Deletion is deferred because the click on the retry button inside this body can be what
        // led here, and the button must survive its own signal. Hiding the body takes it out of
        // the layout's space until then.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = new QWidget;
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // The window's height decides how far down the single lines sit.
    const int block = qMax(200, int((window() ? window()->height() : 600) * 0.4));
    // The ring appears only while there is no list at all. During a refresh the old cards stay
    // visible and the disabled button is the only sign of loading.
    if (m_loading && !m_items) {
        auto* ring = new ProgressRing(28, theme.primary, m_body);
        ring->setObjectName(QStringLiteral("FeedbackHistoryLoading"));
        // With a window 900 high, block is 360: the ring starts 180 down, the error text 120, and
        // the empty notice is centred in a height of 360. Below 500 the minimum of 200 applies.
        column->addSpacing(block / 2);
        column->addWidget(ring, 0, Qt::AlignHCenter);
    } else if (m_error) {
        column->addSpacing(block / 3);
        QLabel* text = accountText(*m_error, 14, QFont::Normal, m_body);
        text->setObjectName(QStringLiteral("FeedbackHistoryError"));
        text->setAlignment(Qt::AlignCenter);
        setTextColor(text, theme.textSecondary(dark));
        column->addWidget(text);
        auto* retry = new QPushButton(QStringLiteral("重试"), m_body);
        retry->setObjectName(QStringLiteral("FeedbackHistoryRetry"));
        retry->setProperty("variant", QStringLiteral("tonal"));
        retry->setCursor(Qt::PointingHandCursor);
        connect(retry, &QPushButton::clicked, this, [this] { runUnawaited(loadHistory()); });
        column->addWidget(retry, 0, Qt::AlignHCenter);
    } else if (!m_items || m_items->isEmpty()) {
        QLabel* none = accountText(QStringLiteral("还没有提交过反馈"), 14, QFont::Normal, m_body);
        none->setObjectName(QStringLiteral("FeedbackHistoryEmpty"));
        none->setAlignment(Qt::AlignCenter);
        none->setMinimumHeight(block);
        setTextColor(none, theme.textSecondary(dark));
        column->addWidget(none);
    } else {
        for (const FeedbackItem& item : *m_items)
            column->addWidget(buildHistoryItem(item, dark));
    }
    // The body was created without a parent; the layout gives it one here.
    m_column->insertWidget(0, m_body);
    Q_EMIT rebuilt();
}

// Returns a card without a parent, which the caller must put into a layout. Device, content,
// thumbnails and reply are left out when the item has none, so the card's height follows what is
// there.
QWidget* FeedbackHistoryScreen::buildHistoryItem(const FeedbackItem& item, bool dark)
{
    const OrvellAccountTheme theme = accountTheme();
    auto* card = new RoundedCard;
    card->setObjectName(QStringLiteral("FeedbackHistoryItem"));
    card->setColors(theme.cardColor(dark), theme.softBorder(dark), 14);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    const FeedbackStatus status = feedbackStatusOf(item.status);
    // A status that is neither done nor processing falls through to the muted grey, so a further
    // value still gets a readable chip.
    const QColor statusColor = status == FeedbackStatus::done ? kDoneGreen
        : status == FeedbackStatus::processing                ? theme.primary
                                                              : theme.textTertiary(dark);
    QLabel* chip = accountText(item.statusLabel(), 12, QFont::DemiBold, card);
    chip->setObjectName(QStringLiteral("FeedbackStatus"));
    chip->setWordWrap(false);
    chip->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 9px; padding: 2px 9px; }")
                            .arg(cssColor(statusColor), cssColor(withOpacity(statusColor, dark ? 0.2 : 0.12))));
    head->addWidget(chip);
    const QString badge = item.deviceBadge();
    if (!badge.isEmpty()) {
        QLabel* device = accountText(badge, 13, QFont::Normal, card);
        device->setObjectName(QStringLiteral("FeedbackDevice"));
        device->setWordWrap(false);
        head->addWidget(device);
    }
    head->addStretch(1);
    QLabel* time = accountText(formatTime(item.createdAt), 12, QFont::Normal, card);
    time->setObjectName(QStringLiteral("FeedbackTime"));
    time->setWordWrap(false);
    setTextColor(time, theme.textTertiary(dark));
    head->addWidget(time);
    column->addLayout(head);

    auto* title = new ElidedLabel(item.title, card);
    title->setObjectName(QStringLiteral("FeedbackItemTitle"));
    QFont tf = title->font();
    tf.setPixelSize(15);
    tf.setBold(true);
    title->setFont(tf);
    column->addWidget(title);
    if (!item.content.isEmpty()) {
        auto* content = new ElidedLabel(item.content, card);
        content->setObjectName(QStringLiteral("FeedbackItemContent"));
        QFont cf = content->font();
        cf.setPixelSize(13);
        content->setFont(cf);
        // Long feedback is held to three lines so that one entry can't push the others far down.
        content->setMaxLines(3);
        setTextColor(content, theme.textSecondary(dark));
        column->addWidget(content);
    }
    // Filtered first so that an item whose attachments are all of other kinds gets no empty row.
    // Those other attachments are not shown on the card.
    QList<FeedbackAttachment> images;
    for (const FeedbackAttachment& attachment : item.attachments) {
        if (FeedbackItem::isImage(attachment))
            images << attachment;
    }
    if (!images.isEmpty()) {
        auto* strip = new QHBoxLayout;
        strip->setSpacing(8);
        for (const FeedbackAttachment& image : images) {
            // Both labels are created anew for each image, since a widget can have only one
            // parent. They share the same fill, so the tile keeps its look and only the icon
            // differs.
            auto* broken = new QLabel;
            broken->setAlignment(Qt::AlignCenter);
            broken->setPixmap(Icons::pixmap(IconName::imageBroken, theme.textTertiary(dark), 24, 2.0));
            broken->setStyleSheet(
                QStringLiteral("background: %1; border-radius: 8px;").arg(cssColor(theme.subtleFill(dark))));
            auto* loading = new QLabel;
            loading->setStyleSheet(
                QStringLiteral("background: %1; border-radius: 8px;").arg(cssColor(theme.subtleFill(dark))));
            auto* thumb = new NetworkImage(image.url, QSize(56, 56), 8, broken, loading, card);
            thumb->setObjectName(QStringLiteral("FeedbackThumbnail"));
            strip->addWidget(thumb);
        }
        strip->addStretch(1);
        column->addLayout(strip);
    }
    if (!item.reply.isEmpty()) {
        auto* box = new QFrame(card);
        box->setObjectName(QStringLiteral("FeedbackReply"));
        // The selector must match the object name set above. Without it the background and radius
        // would also apply to the reply label inside the box.
        box->setStyleSheet(QStringLiteral("#FeedbackReply { background: %1; border-radius: 10px; }")
                               .arg(cssColor(withOpacity(theme.primary, dark ? 0.16 : 0.07))));
        auto* inBox = new QVBoxLayout(box);
        inBox->setContentsMargins(12, 10, 12, 10);
        QLabel* reply = accountText(QStringLiteral("回复：") + item.reply, 13, QFont::Normal, box);
        reply->setObjectName(QStringLiteral("FeedbackReplyText"));
        inBox->addWidget(reply);
        column->addWidget(box);
    }
    return card;
}

} // namespace veskly
