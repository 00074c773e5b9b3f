/*
 * Builds the content of the changelog sheet and runs the two flows that open it.
 * showChangelogOnUpgrade() asks the service for a changelog, notes it as shown and passes it to
 * showChangelogSheet(), which puts a ChangelogDialog into the shared sheet frame. In the dialog,
 * mouse events on the version label reach copyShareText() through eventFilter(); it races a
 * configuration request against a timeout and writes the clipboard when either has set the shared
 * event. Widgets can be destroyed while a coroutine is suspended, so code that touches one after a
 * co_await checks a QPointer first.
 */
#include "account/ui/ChangelogSheet.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

#include "account/lifecycle/OrvellAccount.h"
#include "account/network/HttpHost.h"
#include "account/providers/AccountContainer.h"
#include "account/services/ChangelogService.h"
#include "account/services/ConfigService.h"
#include "account/ui/AccountWidgets.h"
#include "account/ui/PromptSheetParts.h"
#include "account/utils/AccountErrors.h"
#include "account/utils/OrvellBrowser.h"
#include "platform/AsyncEvent.h"
#include "platform/Clock.h"
#include "platform/StyleColor.h"

namespace veskly {

namespace {

constexpr int kLongPressMs = 500;
// Counted from the moment the notice appears, so the time spent waiting for the link does not
// shorten it.
constexpr int kNoticeMs = 2000;

// The download link the copied text carries: the server's, when it answers in time.
struct LinkWait {
    // Stays empty on a timeout, on a failure, and when the answer has no version or no address in
    // it.
    std::optional<QString> link;
    // The timeout does not stop the request, which can still set this event later; the shared
    // ownership of the struct keeps it alive for that.
    AsyncEvent event;
};

// The arguments are taken by value because the coroutine outlives the call: the caller does not
// await it, and the dialog may close while the request runs.
QCoro::Task<> fetchDownloadLink(std::shared_ptr<LinkWait> wait, OrvellAccountConfig config)
{
    // An exception that got out of here would skip the set() at the end, and the waiter would sit
    // out its full timeout for a request that had already failed.
    try {
        ConfigService service(config, HttpHost::forBaseUrl().client());
        const AppServerConfig answer = co_await service.getConfig();
        if (answer.version) {
            // marketUrl wins over apkUrl: with marketUrl empty the result is apkUrl, and with both
            // empty it is an empty string.
            const QString link
                = answer.version->marketUrl.isEmpty() ? answer.version->apkUrl : answer.version->marketUrl;
            // An empty string is not stored, because copyShareText() picks its notice by whether
            // link has a value and would announce a link that the text lacks.
            if (!link.isEmpty())
                wait->link = link;
        }
    } catch (...) {
        // No link: the text goes without its download line.
    }
    // Comes after link is written and is reached on success and failure alike, so the waiter wakes
    // to a finished value.
    wait->event.set();
}

// One section: a coloured square, the heading, and the items as bulleted lines.
QWidget* sectionView(const ChangeSection& section, bool dark, const QColor& textColor, QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("ChangelogSection"));
    auto* column = new QVBoxLayout(view);
    // The gap between two sections is this bottom margin, as the list's own spacing is 0.
    column->setContentsMargins(0, 0, 0, 18);
    column->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* square = new QFrame(view);
    square->setObjectName(QStringLiteral("ChangelogSquare"));
    square->setFixedSize(7, 7);
    const QColor color = OrvellAccountTheme::changelogSectionColor(section.type, dark);
    square->setProperty("sectionColor", color);
    square->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(cssColor(color)));
    head->addWidget(square, 0, Qt::AlignVCenter);
    QLabel* title = accountText(section.title, 13, QFont::Bold, view);
    QFont f = title->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    title->setFont(f);
    setTextColor(title, textColor);
    head->addWidget(title, 1);
    column->addLayout(head);
    column->addSpacing(8);
    for (const QString& item : section.items) {
        QWidget* line = bulletLine(item, textColor, view);
        // 15 is the square's width of 7 plus the spacing of 8, so the items start right under the
        // heading's text.
        line->setContentsMargins(15, 0, 0, 0);
        column->addWidget(line);
    }
    return view;
}

} // namespace

ChangelogDialog::ChangelogDialog(Changelog changelog, QString changelogUrl, OrvellAccountConfig config, QWidget* parent)
    : QWidget(parent)
    , m_changelog(std::move(changelog))
    , m_url(std::move(changelogUrl))
    , m_config(std::move(config))
    , m_noticeTimer(std::make_unique<OneShotTimer>(this))
    , m_pressTimer(std::make_unique<OneShotTimer>(this))
{
    setObjectName(QStringLiteral("ChangelogDialog"));
    const bool dark = isDarkTheme(this);
    const OrvellAccountTheme theme = m_config.theme;
    const QColor tertiary = theme.textTertiary(dark);
    const QColor secondary = theme.textSecondary(dark);

    // Header: caption, version and date; the round close button at the right.
    QLabel* date = nullptr;
    // Without a date the pointer stays null and the header is built from the version alone.
    if (!m_changelog.date.isEmpty()) {
        date = accountText(m_changelog.date, 13, QFont::Normal, nullptr);
        date->setObjectName(QStringLiteral("ChangelogDate"));
        date->setWordWrap(false);
        setTextColor(date, tertiary);
        date->setContentsMargins(0, 0, 0, 5); // on the version's baseline
    }
    const SheetHeader head = sheetHeader(sheetCaption(QStringLiteral("更新日志"), tertiary, QFont::DemiBold, nullptr),
        QStringLiteral("v") + m_changelog.version, date, Qt::AlignBottom, true, dark,
        palette().color(QPalette::WindowText));
    QWidget* header = head.widget;
    m_version = head.version;
    m_version->setToolTip(QStringLiteral("点击复制更新日志"));
    // The label is watched from outside instead of being subclassed: its mouse events arrive in
    // eventFilter(), which knows it by its pointer.
    m_version->installEventFilter(this);
    // The sheet is looked up at click time, since the dialog is built before it sits in a sheet.
    // Outside one the click does nothing.
    connect(head.close, &QToolButton::clicked, this, [this] {
        if (BoomSheet* sheet = BoomSheet::of(this))
            sheet->close();
    });

    // The sections.
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("ChangelogSections"));
    auto* sections = new QVBoxLayout(list);
    sections->setSpacing(0);
    // With no sections the list shows one general sentence instead of staying blank, and the loop
    // below adds nothing.
    if (m_changelog.changes.isEmpty()) {
        QLabel* none = accountText(QStringLiteral("本次更新包含稳定性与体验优化。"), 14, QFont::Normal, list);
        none->setObjectName(QStringLiteral("ChangelogEmpty"));
        setTextColor(none, secondary);
        sections->addWidget(none);
    }
    for (const ChangeSection& section : m_changelog.changes)
        sections->addWidget(sectionView(section, dark, secondary, list));
    // Takes up spare height, so a short list stays at the top.
    sections->addStretch(1);

    // Buttons.
    auto* footer = new QWidget;
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(12);
    const QString buttonBase
        = QStringLiteral("QPushButton { min-height: 50px; border-radius: 14px; padding: 0 12px; }");
    // Without an address the button is not made: fullChangelogButton() returns null and the other
    // button gets the whole width.
    if (!m_url.isEmpty()) {
        m_fullButton = new QPushButton(QStringLiteral("查看完整更新日志"), footer);
        m_fullButton->setObjectName(QStringLiteral("ChangelogFull"));
        m_fullButton->setCursor(Qt::PointingHandCursor);
        // darker() takes a percentage: 140 divides the brightness by 1.4, while 50, being under
        // 100, doubles it. The same call thus darkens the border in the light theme and brightens
        // it in the dark one.
        m_fullButton->setStyleSheet(buttonBase
            + QStringLiteral("QPushButton { border: 1px solid %1; color: %2; font-size: 13px;"
                             " background: transparent; }")
                  .arg(cssColor(theme.softBorder(dark).darker(dark ? 50 : 140)), cssColor(secondary)));
        connect(m_fullButton, &QPushButton::clicked, this, [this] { runUnawaited(launchUrl()); });
        buttons->addWidget(m_fullButton, 1);
    }
    m_gotIt = new QPushButton(QStringLiteral("知道了"), footer);
    m_gotIt->setObjectName(QStringLiteral("ChangelogGotIt"));
    m_gotIt->setCursor(Qt::PointingHandCursor);
    const QColor gotItFill = dark ? withOpacity(Qt::white, 0.12) : QColor::fromRgb(0xEE, 0xEF, 0xF1);
    const QColor gotItText = dark ? QColor(Qt::white) : palette().color(QPalette::WindowText);
    m_gotIt->setStyleSheet(buttonBase
        + QStringLiteral("QPushButton { background: %1; color: %2; font-size: 15px; font-weight: 600; }"
                         "QPushButton:hover { background: %3; }")
              .arg(cssColor(gotItFill), cssColor(gotItText), cssColor(gotItFill.darker(106))));
    connect(m_gotIt, &QPushButton::clicked, this, [this] {
        if (BoomSheet* sheet = BoomSheet::of(this))
            sheet->close();
    });
    // Return answers "知道了", with the keyboard on it from the start. Esc is the frame's: it closes
    // the sheet from the about page and does nothing where the sheet is gated.
    m_gotIt->setDefault(true);
    // Qt tells the main Return key from the keypad's Enter, hence two shortcuts. Their context
    // limits them to the time when the focus is inside this dialog.
    for (const QKeySequence& key : { QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter) }) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, m_gotIt, &QPushButton::click);
    }
    // Waits for the next turn of the event loop, when the dialog has had time to be placed in its
    // sheet. With the button as context object the call is dropped if the button is gone by then.
    QTimer::singleShot(0, m_gotIt, [this] { m_gotIt->setFocus(Qt::OtherFocusReason); });
    buttons->addWidget(m_gotIt, 1);

    m_body = new SheetListBody(header, list, footer, theme.softBorder(dark), this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_body);

    // The copy notice floats over the content, 10 below the sheet's top edge.
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("ChangelogNotice"));
    m_notice->setStyleSheet(
        QStringLiteral("QLabel { color: white; font-size: 12px; font-weight: 500; background: %1;"
                       " border-radius: 14px; padding: 7px 14px; }")
            .arg(cssColor(dark ? withOpacity(Qt::white, 0.16) : withOpacity(QColor(0x11, 0x11, 0x11), 0.9))));
    m_notice->hide();
}

// Defined here because the header just forward-declares OneShotTimer, and unique_ptr needs the
// full type to delete it.
ChangelogDialog::~ChangelogDialog() = default;

int ChangelogDialog::heightForWidth(int width) const
{
    // The body is the sole item of a layout without margins, so its height is also the dialog's.
    return m_body->heightForWidth(width);
}

QSize ChangelogDialog::sizeHint() const
{
    return m_body->sizeHint();
}

QString ChangelogDialog::notice() const
{
    // isVisible() is also false while a parent is hidden, so the result is empty then too.
    return m_notice->isVisible() ? m_notice->text() : QString();
}

void ChangelogDialog::setNotice(const QString& text)
{
    // The order counts: adjustSize() needs the new text, and centring needs the new width. In a
    // dialog 400 wide, a notice 240 wide lands at x = 80. An empty text hides the label.
    m_notice->setText(text);
    m_notice->adjustSize();
    m_notice->setVisible(!text.isEmpty());
    m_notice->raise();
    m_notice->move((width() - m_notice->width()) / 2, 0);
}

void ChangelogDialog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_notice->isVisible())
        m_notice->move((width() - m_notice->width()) / 2, 0);
}

// One press gives one copy. A release after 200 ms finds the timer running, stops it and copies;
// after 700 ms the timer has fired and copied, so the release finds it inactive and does nothing.
// A Leave stops a running timer without copying.
bool ChangelogDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_version) {
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            QPointer<ChangelogDialog> self(this);
            m_pressTimer->start(kLongPressMs, [self] {
                if (self)
                    runUnawaited(self->copyShareText());
            });
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // A click copies at once, as a desktop expects; the long press did it already.
            if (m_pressTimer->isActive()) {
                m_pressTimer->stop();
                runUnawaited(copyShareText());
            }
        } else if (event->type() == QEvent::Leave) {
            m_pressTimer->stop();
        }
    }
    // The events are watched and not consumed: the base filter returns false, so the label still
    // handles them.
    return QWidget::eventFilter(watched, event);
}

// If the server answers after 1 s, the text carries the link and the timeout is cancelled. If it
// needs 7 s, the event is set at 5 s with link still empty, the text goes out without a download
// line, and the late answer just fills the shared struct.
QCoro::Task<> ChangelogDialog::copyShareText()
{
    QPointer<ChangelogDialog> self(this);
    const Changelog changelog = m_changelog;
    const QString product = m_config.appName;
    auto wait = std::make_shared<LinkWait>();
    const quint64 timeout = Clock::current().schedule(kConfigWaitMs, nullptr, [wait] { wait->event.set(); });
    // Not awaited, as the copy would then last as long as the request and the timeout would have
    // no effect.
    fetchDownloadLink(wait, m_config);
    co_await wait->event.wait();
    Clock::current().cancel(timeout);
    const std::optional<QString> link = wait->link;
    // If the dialog was closed during the wait, the clipboard is left as it was.
    if (!self)
        co_return;
    QApplication::clipboard()->setText(changelog.toShareText(product, link.value_or(QString())));
    setNotice(link ? QStringLiteral("已复制更新日志与下载链接，可直接粘贴进群")
                   : QStringLiteral("已复制更新日志（下载链接未获取）"));
    m_noticeTimer->start(kNoticeMs, [self] {
        if (self)
            self->setNotice({});
    });
}

QCoro::Task<> ChangelogDialog::launchUrl()
{
    if (m_url.isEmpty())
        co_return;
    try {
        const QString title = QStringLiteral("更新日志");
        co_await OrvellBrowser::open(m_url, LinkOrigin::program, title);
    } catch (...) {
        // The click starts this unawaited, so no caller could receive the exception; it ends in a
        // line on stderr and the sheet stays open.
        std::fprintf(
            stderr, "[orvell_account][ChangelogDialog] launch failed: %s\n", qPrintable(describeCurrentException()));
    }
}

QCoro::Task<> showChangelogSheet(
    QWidget* context, Changelog changelog, OrvellAccountConfig config, BoomClosable closable)
{
    BoomSheetOptions options;
    // The dialog's header brings its own close button, and the frame's would be a second one.
    options.showClose = false;
    options.maxHeightRatio = 0.72;
    // If the frame scrolled the content, the header and the buttons would move away with the
    // sections.
    options.contentScrolls = false;
    options.closable = closable;
    // Captures copies, because the builder is handed to the frame and must not refer to this
    // call's parameters.
    BoomContentBuilder body = [changelog, config](BoomSheet&) -> QWidget* {
        return new ChangelogDialog(changelog, config.changelogUrl(), config);
    };
    co_await showBoomSheet(context, std::move(body), std::move(options));
}

QCoro::Task<> showChangelogOnUpgrade(QWidget* context, OrvellAccountConfig config)
{
    // The context may be destroyed while the changelog loads; this pointer is then null and no
    // sheet opens.
    QPointer<QWidget> guard(context);
    ChangelogService service;
    std::optional<Changelog> changelog = co_await service.loadOnUpgrade(config);
    if (!changelog)
        co_return;
    // Done before the check of the context, so the changelog is noted even if that widget has
    // gone. Without a container nothing is noted.
    if (AccountContainer* container = OrvellAccount::container())
        container->noteChangelogShown();
    if (!guard)
        co_return;
    co_await showChangelogSheet(guard, std::move(*changelog), std::move(config), BoomClosable::gated);
}

} // namespace veskly
