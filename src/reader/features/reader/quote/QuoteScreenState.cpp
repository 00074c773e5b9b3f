/*
 * Holds the page's state and runs its share and save actions as coroutines. Changes to styles,
 * panel, thoughts and busy state emit changed(), after which the screen reads the accessors again.
 * Both actions follow one path: refuse if busy, mark busy, render the card to a temporary PNG,
 * hand over to the host and wait, then report and clear busy. The page may be destroyed during a
 * wait, so both hold a guarded pointer and test it before touching members again. The host's
 * callbacks are optional and are tested before use.
 */
#include "QuoteScreenState.h"

#include <QPointer>

#include "QuoteCardFiles.h"
#include "QuoteShareCard.h"
#include "platform/Clock.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/EnumNames.h"
#include "reader/data/UserActivityRepository.h"

namespace veskly {

namespace {

constexpr auto kChannelNames = enumNames(QuoteShareChannel::systemShare,
    { { QuoteShareChannel::wechat, u"wechat" }, { QuoteShareChannel::moments, u"moments" },
        { QuoteShareChannel::systemShare, u"system_share" }, { QuoteShareChannel::saveImage, u"save_image" } });

constexpr double kImageScale = 3.0;

// Runs on by itself: the page neither waits for the record nor hears of its failure. The
// repository lives in this frame, so it outlasts the call that started it.
QCoro::Task<> recordShare(AppDatabase* database, QuoteShareRequest input, QString channel)
{
    try {
        UserActivityRepository repository(*database);
        QCoro::Task<> record = repository.recordQuoteShared(
            input.author, input.bookTitle, std::move(channel), input.chapterTitle, input.text, input.bookId);
        co_await std::move(record);
    } catch (...) {
    }
}

// The two known error types carry their text as a QString; for others what() is read as UTF-8.
QString messageOf(const std::exception& error)
{
    if (const auto* card = dynamic_cast<const QuoteCardError*>(&error))
        return card->message();
    if (const auto* share = dynamic_cast<const ShareError*>(&error))
        return share->message();
    return QString::fromUtf8(error.what());
}

} // namespace

QString channelName(QuoteShareChannel channel)
{
    return kChannelNames.nameOf(channel);
}

QuoteScreenState::QuoteScreenState(
    QuoteShareRequest input, QuoteScreenHost host, AppDatabase* database, QObject* parent)
    : QObject(parent)
    , m_input(std::move(input))
    , m_host(std::move(host))
    , m_database(database)
{
    m_draft = m_committed;
}

QuoteScreenState::~QuoteScreenState() = default;

QuoteShareRequest QuoteScreenState::cardContent() const
{
    // Works on a copy: m_input keeps the thoughts, so switching them on again brings them back.
    QuoteShareRequest content = m_input;
    if (!m_includeThoughts)
        content.thoughts.clear();
    return content;
}

void QuoteScreenState::_openTemplatePanel()
{
    // Starting over from the committed style drops choices made while the panel was closed.
    m_draft = m_committed;
    m_panelOpen = true;
    emit changed();
}

void QuoteScreenState::chooseLayout(QuoteCardLayout layout)
{
    // Only the draft changes. The card follows at once while the panel is open, because
    // cardStyle() then returns the draft.
    m_draft = m_draft.copyWith({ .layout = layout });
    emit changed();
}

void QuoteScreenState::chooseFont(QuoteCardFont font)
{
    m_draft = m_draft.copyWith({ .font = font });
    emit changed();
}

void QuoteScreenState::chooseBackground(QuoteCardBgColor color)
{
    m_draft = m_draft.copyWith({ .bgColor = color });
    emit changed();
}

void QuoteScreenState::_closeTemplatePanel(bool keep)
{
    if (keep)
        m_committed = m_draft;
    else
        m_draft = m_committed;
    m_panelOpen = false;
    emit changed();
}

void QuoteScreenState::toggleThoughts()
{
    m_includeThoughts = !m_includeThoughts;
    emit changed();
}

bool QuoteScreenState::dismiss()
{
    // With the panel open, the first call only closes it and drops the draft; a second call then
    // returns true.
    if (!m_panelOpen)
        return true;
    _closeTemplatePanel(false);
    return false;
}

// The second flag defaults to false, so each call that omits it also clears shareSheetShown.
// (true, true) means still busy but without the overlay.
void QuoteScreenState::setBusy(bool busy, bool shareSheetShown)
{
    m_busy = busy;
    m_shareSheetShown = shareSheetShown;
    emit changed();
}

QString QuoteScreenState::_captureToTempFile()
{
    // A missing callback and a card that is not laid out are treated alike. The temporary file is
    // not deleted here, as the share layer gets its path.
    const QuoteShareCard* card = m_host.renderedCard ? m_host.renderedCard() : nullptr;
    if (!card)
        throw QuoteCardError(QStringLiteral("无法截取书摘卡片画面"));
    const QByteArray png = QuoteCardFiles::encodePng(card->render(kImageScale));
    return QuoteCardFiles::writeTemporary(png, Clock::current().nowMs());
}

// For the title 三体, moments gives 《三体》书摘 and the other channels give 《三体》书摘 · 来自Veskly.
QString QuoteScreenState::shareText(QuoteShareChannel channel, const QString& bookTitle)
{
    const QString quoted = QStringLiteral("《") + bookTitle + QStringLiteral("》书摘");
    return channel == QuoteShareChannel::moments ? quoted : quoted + QStringLiteral(" · 来自Veskly");
}

void QuoteScreenState::_recordQuoteShared(QuoteShareChannel channel)
{
    // The shared database is looked up only when something is recorded and none was given. The
    // record takes m_input, so it does not depend on the thoughts toggle.
    recordShare(m_database ? m_database : &sharedDatabase(), m_input, channelName(channel));
}

QCoro::Task<> QuoteScreenState::_handleShareWeChat()
{
    return share(QuoteShareChannel::wechat);
}

QCoro::Task<> QuoteScreenState::_handleShareMoments()
{
    return share(QuoteShareChannel::moments);
}

QCoro::Task<> QuoteScreenState::_handleShareOther()
{
    return share(QuoteShareChannel::systemShare);
}

QCoro::Task<> QuoteScreenState::share(QuoteShareChannel channel)
{
    // A second press while an action runs is dropped, not queued. Nothing is awaited between this
    // test and setBusy(true).
    if (m_busy)
        co_return;
    setBusy(true);
    QPointer<QuoteScreenState> self(this);
    std::optional<QString> failure;
    try {
        const QString path = _captureToTempFile();
        const QString text = shareText(channel, m_input.bookTitle);
        // Recorded before the panel opens: a share cancelled there still counts.
        _recordQuoteShared(channel);
        ShareFileRequest request;
        request.filePath = path;
        request.mimeType = QStringLiteral("image/png");
        request.title = text;
        // Only the system share gets a subject; the title is set for all channels.
        if (channel == QuoteShareChannel::systemShare)
            request.subject = text;
        // Hides the busy overlay before the panel appears, while busy stays set to keep other
        // actions out.
        setBusy(true, true);
        if (m_host.openShareSheet) {
            QCoro::Task<> sheet = m_host.openShareSheet(std::move(request));
            co_await std::move(sheet);
        }
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    // After the wait the page may be gone; only locals may be used until this test has passed.
    if (!self)
        co_return;
    if (failure && m_host.showSnackBar) {
        // Only moments shows the cause; the others show a fixed text.
        if (channel == QuoteShareChannel::moments)
            m_host.showSnackBar(QStringLiteral("分享失败：") + *failure, 4000);
        else
            m_host.showSnackBar(QStringLiteral("分享遇到问题，请重试"), 4000);
    }
    setBusy(false);
}

QCoro::Task<> QuoteScreenState::_handleSaveLocal()
{
    if (m_busy)
        co_return;
    setBusy(true);
    QPointer<QuoteScreenState> self(this);
    bool failed = false;
    try {
        // Captured and read into memory before the dialog opens, so the saved picture is the card
        // as it was at the press, and the temporary file is not needed afterwards.
        const QByteArray bytes = QuoteCardFiles::readAll(_captureToTempFile());
        const QString proposed = QuoteCardFiles::proposedSaveName(Clock::current().nowMs());
        std::optional<QString> chosen;
        if (m_host.chooseSavePath) {
            QCoro::Task<std::optional<QString>> dialog = m_host.chooseSavePath(proposed);
            chosen = co_await std::move(dialog);
        }
        // No path or an empty one means cancelled: nothing is written, recorded or shown, and busy
        // is cleared below.
        if (chosen && !chosen->isEmpty()) {
            // The file is written even if the page has closed meanwhile, since this needs only
            // locals. The record and the message use members and therefore wait for the test of
            // self. Unlike a share, a save is recorded only once it has succeeded.
            QuoteCardFiles::writeTo(*chosen, bytes);
            if (self) {
                _recordQuoteShared(QuoteShareChannel::saveImage);
                if (m_host.showSnackBar)
                    m_host.showSnackBar(QStringLiteral("已保存书摘图片到 ") + *chosen, 2000);
            }
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed && m_host.showSnackBar)
        m_host.showSnackBar(QStringLiteral("保存遇到问题，请检查相册权限"), 4000);
    setBusy(false);
}

} // namespace veskly
