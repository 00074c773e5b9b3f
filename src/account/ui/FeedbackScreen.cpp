/*
 * Lets the user write a problem report or a suggestion and sends it, with side routes to the
 * history page, a web form, a mail draft and the log file. The constructor builds the whole page
 * once; after that applyKind() repaints the kind cards and rebuildScreenshots() renews the
 * thumbnail row whenever their state changes. submit() uploads the screenshots first, then sends
 * the text with the resulting attachments. While it runs, m_submitting turns away a second submit,
 * a new pick and a removal. The coroutines hold a QPointer to the page, because it can be
 * destroyed while they are suspended.
 */
#include "account/ui/FeedbackScreen.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "account/log/OrvellLog.h"
#include "account/log/UnifiedLog.h"
#include "account/models/AccountSession.h"
#include "account/providers/AccountContainer.h"
#include "account/services/AccountService.h"
#include "account/services/FeedbackLogCollector.h"
#include "account/services/FeedbackService.h"
#include "account/ui/AccountWidgets.h"
#include "account/ui/FeedbackHistoryScreen.h"
#include "account/utils/AccountErrors.h"
#include "account/utils/OrvellBrowser.h"
#include "kit/PageStack.h"
#include "kit/ShareService.h"
#include "kit/SnackBar.h"
#include "platform/StyleColor.h"
#include "platform/widgets/ImagePicker.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("Feedback");

// A picked screenshot as a 68 × 68 rounded thumbnail.
class ScreenshotThumb : public QWidget {
public:
    // Decodes the bytes once, so painting never has to. The image is scaled to cover 136 × 136
    // pixels and marked with a ratio of 2, which makes it at least 68 × 68 in widget units and
    // sharp on dense displays. Bytes that cannot be decoded leave m_pixmap null, and paintEvent()
    // then draws a plain fill.
    ScreenshotThumb(const QByteArray& bytes, QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(68, 68);
        QImage image;
        image.loadFromData(bytes);
        if (!image.isNull()) {
            const qreal dpr = 2.0;
            m_pixmap = QPixmap::fromImage(
                image.scaled(QSize(68, 68) * dpr, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
            m_pixmap.setDevicePixelRatio(dpr);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        // The picture keeps clear of the top and right edges by 6, leaving a 62 × 62 box at (0,
        // 6). That strip gives the remove button room to overhang the corner.
        clip.addRoundedRect(QRectF(rect()).adjusted(0, 6, -6, 0), 10, 10);
        p.setClipPath(clip);
        const QRectF box = clip.boundingRect();
        if (m_pixmap.isNull()) {
            p.fillRect(box, palette().color(QPalette::AlternateBase));
            return;
        }
        const QSizeF drawn = QSizeF(m_pixmap.size()) / m_pixmap.devicePixelRatio();
        // Centres the picture on the box and lets the clip cut off what sticks out. A 1600 × 800
        // image is drawn at 136 × 68 around the centre (31, 37), so it starts at (-37, 3) and its
        // left and right parts are lost.
        p.drawPixmap(QPointF(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2), m_pixmap);
    }

private:
    QPixmap m_pixmap;
};

QString platformLabel()
{
    return QStringLiteral("Linux");
}

} // namespace

// Builds the form from top to bottom in the scrolling column, then the footer outside it. The
// three calls at the end use the cards, the screenshot row, the log option and the contact field,
// so they have to stay behind the creation of those widgets.
FeedbackScreen::FeedbackScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("FeedbackScreen"));
    const OrvellAccountConfig config = accountContainer().accountConfigProvider();
    const OrvellAccountTheme theme = config.theme;
    const bool dark = isDarkTheme(this);
    const AccountPageFrame frame = buildAccountPage(this, QStringLiteral("意见反馈"), 600, QMargins(20, 8, 20, 16));
    m_bar = frame.bar;
    connect(m_bar, &PageBar::backPressed, this, [this] { popPage(this); });
    auto* history = new QPushButton(QStringLiteral("我的反馈"), m_bar);
    history->setObjectName(QStringLiteral("FeedbackHistoryButton"));
    history->setProperty("variant", QStringLiteral("text"));
    history->setCursor(Qt::PointingHandCursor);
    connect(history, &QPushButton::clicked, this, [this] { openHistory(); });
    m_bar->addTrailing(history);

    QVBoxLayout* column = frame.column;
    column->setSpacing(0);
    QLabel* intro = accountText(
        QStringLiteral(
            "遇到问题、想提建议，都可以直接写在这里。提交后我会收到，处理后你可以在「我的反馈」里看到进展。"),
        14, QFont::Normal, this);
    setTextColor(intro, theme.textSecondary(dark));
    column->addWidget(intro);
    column->addSpacing(16);

    auto* kinds = new QHBoxLayout;
    kinds->setSpacing(12);
    // The index in this array is the kind itself: 0 is a problem, 1 a suggestion. m_kindCards,
    // m_kindLabels, chooseKind() and the mapping in submit() all depend on this order.
    const QString kindTexts[2] = { QStringLiteral("🐞 问题上报"), QStringLiteral("💡 产品建议") };
    for (int k = 0; k < 2; ++k) {
        auto* card = new RoundedCard(this);
        card->setObjectName(k == 0 ? QStringLiteral("FeedbackKindProblem") : QStringLiteral("FeedbackKindSuggestion"));
        card->setCursor(Qt::PointingHandCursor);
        card->setMinimumHeight(52);
        auto* inCard = new QHBoxLayout(card);
        inCard->setContentsMargins(12, 10, 12, 10);
        QLabel* label = accountText(kindTexts[k], 15, QFont::Normal, card);
        label->setAlignment(Qt::AlignCenter);
        inCard->addWidget(label);
        m_kindCards[k] = card;
        m_kindLabels[k] = label;
        connect(card, &RoundedCard::clicked, this, [this, k] { chooseKind(k); });
        kinds->addWidget(card, 1);
    }
    column->addLayout(kinds);
    column->addSpacing(8);
    QLabel* kindHint = accountText(
        QStringLiteral("问题上报：崩溃闪退、界面异常、数据丢失等使用问题；产品建议：希望新增或优化的功能"), 12,
        QFont::Normal, this);
    setTextColor(kindHint, theme.textTertiary(dark));
    column->addWidget(kindHint);
    column->addSpacing(18);

    m_title = new AccountTextField(QStringLiteral("标题（必填）"), IconName::edit, this);
    m_title->setObjectName(QStringLiteral("FeedbackTitle"));
    m_title->edit()->setPlaceholderText(QStringLiteral("一句话概括问题或建议"));
    m_title->edit()->setMaxLength(kTitleMax);
    column->addWidget(m_title);
    column->addSpacing(14);

    // Captions as the one-line fields draw theirs.
    const auto caption = [&](const QString& text) {
        QLabel* label = accountText(text, 13, QFont::Medium, this);
        setTextColor(label, theme.textSecondary(dark));
        column->addWidget(label);
        column->addSpacing(6);
    };
    caption(QStringLiteral("详细内容（必填）"));
    m_content = new QPlainTextEdit(this);
    m_content->setObjectName(QStringLiteral("FeedbackContent"));
    m_content->setPlaceholderText(QStringLiteral("操作步骤写得越详细、问题说得越清楚，就越容易解决"));
    // Tab moves on to the next field instead of entering a tab character, so the form can be
    // walked through by keyboard.
    m_content->setTabChangesFocus(true);
    const int lineHeight = m_content->fontMetrics().lineSpacing();
    // Fixed at six lines of text plus 24 for border and padding; a line spacing of 20 gives 144.
    // Longer text scrolls inside the field.
    m_content->setFixedHeight(lineHeight * 6 + 24);
    m_content->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 12px; padding: 6px 8px;"
                       " background: %2; }"
                       "QPlainTextEdit:focus { border-color: %3; }")
            .arg(cssColor(theme.softBorder(dark)), cssColor(theme.cardColor(dark)), cssColor(theme.primary)));
    // The field stops taking input at its limit, as the one-line fields do.
    connect(m_content, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_content->toPlainText();
        if (text.size() <= kContentMax)
            return;
        QTextCursor cursor = m_content->textCursor();
        const int position = qMin<int>(cursor.position(), kContentMax);
        QString kept = text.left(kContentMax);
        // The limit counts UTF-16 units, so it can fall inside an emoji. With a pair at indices
        // 499 and 500, the cut at 500 would keep just its first half; dropping that half leaves
        // 499 units of valid text.
        if (kept.back().isHighSurrogate())
            kept.chop(1);
        // Replacing the text emits textChanged again; the nested call returns at the length check
        // because the kept text fits. It also puts the cursor back at the start, which is why the
        // position was saved before and is restored below, clamped to the possibly shorter text.
        m_content->setPlainText(kept);
        cursor = m_content->textCursor();
        cursor.setPosition(qMin<int>(position, kept.size()));
        m_content->setTextCursor(cursor);
    });
    column->addWidget(m_content);
    column->addSpacing(14);

    m_contact = new AccountTextField(QStringLiteral("联系方式（选填）"), IconName::mail, this);
    m_contact->setObjectName(QStringLiteral("FeedbackContact"));
    m_contact->edit()->setPlaceholderText(QStringLiteral("邮箱 / 微信，方便我回复你"));
    m_contact->edit()->setMaxLength(kContactMax);
    column->addWidget(m_contact);
    column->addSpacing(16);

    caption(QStringLiteral("问题截图（选填，最多 3 张，自动压缩）"));
    m_shotsBox = new QWidget(this);
    m_shotsBox->setObjectName(QStringLiteral("FeedbackScreenshots"));
    m_shotsRow = new QHBoxLayout(m_shotsBox);
    m_shotsRow->setContentsMargins(0, 0, 0, 0);
    m_shotsRow->setSpacing(10);
    column->addWidget(m_shotsBox);
    column->addSpacing(14);

    m_logOption = new QCheckBox(QStringLiteral("附带最近的使用日志帮助定位问题（不含你的笔记内容，可取消）"), this);
    m_logOption->setObjectName(QStringLiteral("FeedbackAttachLogs"));
    m_logOption->setChecked(m_attachLogs);
    m_logOption->setCursor(Qt::PointingHandCursor);
    m_logOption->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Keeps m_attachLogs in step with the user's clicks, since submit() reads the field and not
    // the check box.
    connect(m_logOption, &QCheckBox::toggled, this, [this](bool on) { m_attachLogs = on; });
    column->addWidget(m_logOption);
    column->addSpacing(10);

    QLabel* device = accountText(QStringLiteral("将随反馈附带设备信息：") + QStringLiteral("💻 ") + platformLabel()
            + QStringLiteral(" · 版本 ") + config.appVersion,
        12, QFont::Normal, this);
    device->setObjectName(QStringLiteral("FeedbackDeviceLine"));
    setTextColor(device, theme.textTertiary(dark));
    column->addWidget(device);
    column->addSpacing(16);

    m_submit = new BusyButton(QStringLiteral("提交反馈"), this);
    m_submit->setObjectName(QStringLiteral("FeedbackSubmit"));
    m_submit->setColor(theme.primary);
    connect(m_submit, &QPushButton::clicked, this, [this] { runUnawaited(submit()); });
    column->addWidget(m_submit);
    column->addStretch(1);

    // The footer links stand under the scrolling form.
    auto* footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("FeedbackFooter"));
    // A hairline over the links marks where the form scrolls away under them.
    footer->setStyleSheet(
        QStringLiteral("#FeedbackFooter { border-top: 1px solid %1; }").arg(cssColor(theme.softBorder(dark))));
    auto* links = new QHBoxLayout(footer);
    links->setContentsMargins(0, 8, 0, 14);
    links->setSpacing(22);
    links->addStretch(1);
    const QColor linkColor = theme.primary;
    auto* form = new LinkLabel(QStringLiteral("反馈问卷"), linkColor, 13, footer);
    form->setObjectName(QStringLiteral("FeedbackFormLink"));
    connect(form, &LinkLabel::clicked, this, [this] { openForm(); });
    auto* mail = new LinkLabel(QStringLiteral("邮件反馈"), linkColor, 13, footer);
    mail->setObjectName(QStringLiteral("FeedbackMailLink"));
    connect(mail, &LinkLabel::clicked, this, [this] { openMail(); });
    auto* logs = new LinkLabel(QStringLiteral("发送日志文件"), linkColor, 13, footer);
    logs->setObjectName(QStringLiteral("FeedbackExportLog"));
    connect(logs, &LinkLabel::clicked, this, [this] { runUnawaited(exportLog()); });
    links->addWidget(form);
    links->addWidget(mail);
    links->addWidget(logs);
    links->addStretch(1);
    // Added to the page's own layout and not to the column, so the links stay in place while the
    // form scrolls. The cast relies on buildAccountPage() having given this widget a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->addWidget(footer);

    applyKind();
    rebuildScreenshots();
    runUnawaited(prefillContact());
}

FeedbackScreen::~FeedbackScreen() = default;

// Runs its focus step once in the page's life. Coming back to the page, for instance from the
// history, shows it again but leaves the focus where the user had it.
void FeedbackScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The title takes the keys when the page first opens.
    if (m_focused)
        return;
    m_focused = true;
    // Waits for the next turn of the event loop, when the show has been handled. The line edit is
    // the context object, so the call is dropped if the field is destroyed before then.
    QTimer::singleShot(0, m_title->edit(), [edit = m_title->edit()] { edit->setFocus(Qt::OtherFocusReason); });
}

// Offers the signed-in user's email as the contact. The constructor starts it without waiting, so
// the answer may arrive after the user has begun typing: text already in the field is kept. With
// no session, an empty email or an error, the field simply stays as it is, because the contact is
// optional.
QCoro::Task<> FeedbackScreen::prefillContact()
{
    QPointer<FeedbackScreen> self(this);
    try {
        const std::optional<AccountSession> session
            = co_await accountContainer().accountServiceProvider().getLocalSession();
        if (self && session && !session->email.isEmpty() && self->m_contact->text().isEmpty())
            self->m_contact->setText(session->email);
    } catch (...) {
    }
}

// Ignores the kind already chosen and values other than 0 and 1, which would index past the two
// cards. A switch to suggestion also ticks the log option again, so a user who had cleared it and
// later returns to the problem kind finds it ticked.
void FeedbackScreen::chooseKind(int kind)
{
    if (kind == m_kind || kind < 0 || kind > 1)
        return;
    m_kind = kind;
    if (kind == 1)
        setAttachLogs(true);
    applyKind();
}

// Sets the field directly as well as the box, as setChecked() emits toggled only when the state
// really changes. When it does, the connected handler writes the same value once more, which is
// harmless.
void FeedbackScreen::setAttachLogs(bool attach)
{
    m_attachLogs = attach;
    m_logOption->setChecked(attach);
}

// Brings both cards and the log option in line with m_kind. It sets every property for the chosen
// and the unchosen card alike, so it can be called at any time and needs no knowledge of the
// previous kind.
void FeedbackScreen::applyKind()
{
    const bool dark = isDarkTheme(this);
    const OrvellAccountTheme theme = accountTheme();
    for (int k = 0; k < 2; ++k) {
        const bool chosen = k == m_kind;
        m_kindCards[k]->setProperty("chosen", chosen);
        m_kindCards[k]->setColors(chosen ? withOpacity(theme.primary, dark ? 0.18 : 0.08) : theme.cardColor(dark),
            chosen ? theme.primary : theme.softBorder(dark), 14);
        QFont f = m_kindLabels[k]->font();
        f.setBold(chosen);
        m_kindLabels[k]->setFont(f);
        setTextColor(m_kindLabels[k], chosen ? theme.primary : palette().color(QPalette::WindowText));
    }
    // A suggestion carries no log, so the option is hidden for it. Hiding does not clear the tick;
    // submit() tests the kind as well.
    m_logOption->setVisible(m_kind == 0);
}

// Throws the row away and builds it anew from m_screenshots: one thumbnail per picture, the add
// tile while there is room, and a stretch that keeps them to the left. It must follow every change
// of the list, since each remove button remembers the index its picture had at build time.
void FeedbackScreen::rebuildScreenshots()
{
    // takeAt() hands the layout item to the caller, and deleting it does not delete its widget, so
    // both are disposed of here. The stretch has no widget and needs only the item deleted.
    while (QLayoutItem* item = m_shotsRow->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // The rebuild can run inside the click of a remove button that sits on this very
            // thumbnail, so the widget may not be deleted at once. It is hidden first, because it
            // would otherwise stay visible beside the new row until the event loop deletes it.
            w->deleteLater();
        }
        delete item;
    }
    const bool dark = isDarkTheme(this);
    const OrvellAccountTheme theme = accountTheme();
    for (int i = 0; i < m_screenshots.size(); ++i) {
        auto* thumb = new ScreenshotThumb(m_screenshots[i].bytes, m_shotsBox);
        thumb->setObjectName(QStringLiteral("FeedbackThumb"));
        thumb->setToolTip(m_screenshots[i].name);
        auto* remove = new QToolButton(thumb);
        remove->setObjectName(QStringLiteral("FeedbackRemoveShot"));
        remove->setCursor(Qt::PointingHandCursor);
        remove->setIcon(Icons::icon(IconName::close, Qt::white, 12));
        remove->setIconSize(QSize(12, 12));
        remove->setFixedSize(20, 20);
        remove->move(68 - 20, 0);
        remove->setStyleSheet(
            QStringLiteral("QToolButton { background: rgba(0,0,0,150); border-radius: 10px; border: none; }"));
        // After a removal from the middle the later pictures move down by one. With three
        // pictures, removing index 1 turns the old index 2 into 1, and the rebuild gives its
        // button the new number.
        connect(remove, &QToolButton::clicked, this, [this, i] { removeScreenshot(i); });
        m_shotsRow->addWidget(thumb);
    }
    if (m_screenshots.size() < FeedbackScreenshots::kMaxCount) {
        auto* tile = new RoundedCard(m_shotsBox);
        tile->setObjectName(QStringLiteral("FeedbackAddShot"));
        tile->setCursor(Qt::PointingHandCursor);
        tile->setFixedSize(62, 62);
        tile->setColors(theme.subtleFill(dark), theme.softBorder(dark), 10);
        auto* inTile = new QVBoxLayout(tile);
        inTile->setContentsMargins(0, 8, 0, 6);
        inTile->setSpacing(2);
        auto* icon = new QLabel(tile);
        icon->setPixmap(Icons::pixmap(IconName::addPhoto, theme.textSecondary(dark), 22, devicePixelRatioF()));
        inTile->addWidget(icon, 0, Qt::AlignHCenter);
        QLabel* count
            = accountText(QStringLiteral("%1/%2").arg(m_screenshots.size()).arg(FeedbackScreenshots::kMaxCount), 11,
                QFont::Normal, tile);
        count->setAlignment(Qt::AlignHCenter);
        setTextColor(count, theme.textSecondary(dark));
        inTile->addWidget(count);
        connect(tile, &RoundedCard::clicked, this, [this] { runUnawaited(pickImages()); });
        // The holder repeats the thumbnail's measure: 68 × 68 with 6 free at the top and right.
        // The 62 × 62 tile inside it therefore lines up with the pictures next to it.
        auto* holder = new QWidget(m_shotsBox);
        holder->setFixedSize(68, 68);
        auto* place = new QVBoxLayout(holder);
        place->setContentsMargins(0, 6, 6, 0);
        tile->setParent(holder);
        place->addWidget(tile);
        m_shotsRow->addWidget(holder);
    }
    m_shotsRow->addStretch(1);
    Q_EMIT screenshotsChanged();
}

// Fills the free places from the picker. Files that cannot be used are skipped with a message
// each, and the usable ones are still added. Cancelling yields no files and changes nothing.
QCoro::Task<> FeedbackScreen::pickImages()
{
    if (m_submitting)
        co_return;
    const int free = FeedbackScreenshots::kMaxCount - int(m_screenshots.size());
    if (free <= 0)
        co_return;
    QPointer<FeedbackScreen> self(this);
    ImagePickOptions options;
    options.maxWidth = 1600;
    options.maxHeight = 1600;
    options.quality = 80;
    try {
        QStringList files;
        ImagePicker& picker = ImagePicker::current();
        // With a limit of 3 and one picture present, two places are free and the multiple picker
        // is asked for at most 2. With two present, the single picker is enough.
        if (free >= 2) {
            try {
                files = picker.pickMultiImage(this, free, options);
            } catch (...) {
                // If the multiple picker throws, the user still gets the chance to pick one image.
                // An exception from this second attempt goes to the outer handler and its message.
                const QString one = picker.pickImage(this, options);
                if (!one.isEmpty())
                    files << one;
            }
        } else {
            const QString one = picker.pickImage(this, options);
            if (!one.isEmpty())
                files << one;
        }
        // The page may have been destroyed while the picker was open, so self is tested before any
        // member is touched.
        if (files.isEmpty() || !self)
            co_return;
        QList<PickedFeedbackImage> taken;
        // The list is cut to the free places, so a picker that returns more than it was asked for
        // cannot push the count over the limit.
        for (const QString& path : files.mid(0, free)) {
            const PickedImageOutcome outcome = FeedbackScreenshots::read(path);
            if (!outcome.image) {
                message(outcome.skipped);
                continue;
            }
            taken << *outcome.image;
        }
        if (!taken.isEmpty() && self) {
            m_screenshots += taken;
            rebuildScreenshots();
        }
    } catch (...) {
        if (self)
            message(QStringLiteral("选择图片失败，请重试"));
    }
}

void FeedbackScreen::removeScreenshot(int index)
{
    // The list stays as it is during a submit, and an index outside it is ignored.
    if (m_submitting || index < 0 || index >= m_screenshots.size())
        return;
    m_screenshots.removeAt(index);
    rebuildScreenshots();
}

void FeedbackScreen::setSubmitting(bool submitting)
{
    m_submitting = submitting;
    m_submit->setBusy(submitting);
}

void FeedbackScreen::message(const QString& text)
{
    showSnackBar(this, text);
}

// Sends the form and clears it on success; on failure the input is kept for another try. Title and
// content are trimmed and checked before anything is uploaded, so text of nothing but spaces costs
// no request. The busy state is set before the first suspension, which is what stops a second
// click from sending twice.
QCoro::Task<> FeedbackScreen::submit()
{
    if (m_submitting)
        co_return;
    const QString title = m_title->text().trimmed();
    const QString content = m_content->toPlainText().trimmed();
    if (title.isEmpty() || content.isEmpty()) {
        message(QStringLiteral("标题和内容必须填写"));
        co_return;
    }
    QPointer<FeedbackScreen> self(this);
    setSubmitting(true);
    AccountContainer& container = accountContainer();
    const OrvellAccountConfig config = container.accountConfigProvider();
    FeedbackService service(config, container.accountServiceProvider(), container.httpClient());
    // A copy of its own, so the loop does not depend on the member list while the coroutine is
    // suspended in an upload.
    const QList<PickedFeedbackImage> shots = m_screenshots;
    QString failure;
    try {
        QList<FeedbackAttachment> attachments;
        // The uploads run one after another, which keeps the attachments in the order of the
        // thumbnails. An exception from one of them skips the remaining uploads and the report
        // itself.
        for (const PickedFeedbackImage& shot : shots) {
            QCoro::Task<FeedbackAttachment> upload = service.uploadAttachment(shot.bytes, shot.name, shot.mime);
            FeedbackAttachment attachment = co_await std::move(upload);
            attachments << attachment;
            // Nothing is sent for a page the user has left.
            if (!self)
                co_return;
        }
        // Read after the uploads: a change made meanwhile counts.
        const FeedbackKind kind = m_kind == 0 ? FeedbackKind::problem : FeedbackKind::suggestion;
        // The log is collected only for a problem report with the option ticked; otherwise an
        // empty string goes along.
        const QString logs = kind == FeedbackKind::problem && m_attachLogs
            ? FeedbackLogCollector::collect(config.appVersion)
            : QString();
        const QString contact = m_contact->text();
        QCoro::Task<QString> sent = service.submit(title, content, contact, kind, logs, attachments);
        co_await std::move(sent);
        if (!self)
            co_return;
        // The page is emptied only once the service has accepted the report. The kind and the log
        // option keep their state.
        message(QStringLiteral("已收到你的反馈，右上角「我的反馈」可看处理进展"));
        m_title->setText(QString());
        m_content->clear();
        m_contact->setText(QString());
        m_screenshots.clear();
        rebuildScreenshots();
    } catch (const FeedbackException& e) {
        // The service's own message is preferred; the handler below covers everything else with a
        // general text. Both store it in failure, so the page check and the end of the busy state
        // are shared by success and failure.
        failure = e.message();
    } catch (...) {
        failure = QStringLiteral("提交失败，请稍后再试");
    }
    if (!self)
        co_return;
    if (!failure.isEmpty())
        message(failure);
    setSubmitting(false);
}

// Does nothing if the page is not inside a PageStack, and then no history page is created either.
void FeedbackScreen::openHistory()
{
    if (PageStack* stack = PageStack::of(this))
        stack->push(new FeedbackHistoryScreen());
}

void FeedbackScreen::openForm()
{
    runUnawaited(OrvellBrowser::open(accountContainer().accountConfigProvider().feedbackFormUrl, LinkOrigin::program));
}

QString FeedbackScreen::mailLink(const OrvellAccountConfig& config)
{
    const QString subject = config.appName + QStringLiteral("意见反馈");
    const QString body = QStringLiteral("请详细描述你的问题或建议，我会尽快回复。");
    // Percent-encoding turns the text into plain ASCII, so fromLatin1() loses nothing: "意" becomes
    // "%E6%84%8F". It also keeps an "&" or "?" in the product name from being read as part of the
    // link's syntax.
    return QStringLiteral("mailto:") + config.contactEmail + QStringLiteral("?subject=")
        + QString::fromLatin1(QUrl::toPercentEncoding(subject)) + QStringLiteral("&body=")
        + QString::fromLatin1(QUrl::toPercentEncoding(body));
}

void FeedbackScreen::openMail()
{
    runUnawaited(OrvellBrowser::open(mailLink(accountContainer().accountConfigProvider()), LinkOrigin::program));
}

// Writes the log to a file and hands that file to the share layer. A share error is shown to the
// user, while other exceptions are recorded in the log.
QCoro::Task<> FeedbackScreen::exportLog()
{
    QPointer<FeedbackScreen> self(this);
    const OrvellAccountConfig config = accountContainer().accountConfigProvider();
    try {
        // The log directory is unset until logging has been initialised, so that is made up for
        // before the export.
        if (!UnifiedLog::logDirPath())
            co_await OrvellLog::init();
        QList<QPair<QString, QString>> extra { { QStringLiteral("应用"), config.appName } };
        const int build = config.requestVersion;
        // The version line is added if either part is known. Version "2.3.0" with build 41 gives
        // "2.3.0 (41)"; a build of 0 or less is left out.
        if (!config.appVersion.isEmpty() || build > 0) {
            QString version = config.appVersion;
            if (build > 0)
                version += QStringLiteral(" (%1)").arg(build);
            extra.append({ QStringLiteral("应用版本"), version });
        }
        const std::optional<QString> file = co_await UnifiedLog::exportFile(extra);
        if (!self)
            co_return;
        // No file means there was nothing to export, which is reported as a plain notice and not
        // as an error.
        if (!file) {
            message(QStringLiteral("暂无本地日志"));
            co_return;
        }
        ShareFileRequest request;
        request.filePath = *file;
        request.mimeType = QStringLiteral("text/plain");
        request.subject = config.appName + QStringLiteral(" 日志文件");
        request.title = QStringLiteral("发送日志文件");
        QCoro::Task<> shared = ShareService::current().shareFile(this, request);
        co_await std::move(shared);
    } catch (const ShareError& e) {
        if (self)
            message(e.message());
    } catch (...) {
        UnifiedLog::error(kTag, QStringLiteral("log export failed"), currentLogError());
    }
}

} // namespace veskly
