#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "QuoteCardStyle.h"
#include "QuoteShareRequest.h"
#include "platform/ShareRequest.h"

namespace veskly {

class AppDatabase;
class QuoteShareCard;

// Where a quote card went, as the activity feed records it.
enum class QuoteShareChannel { wechat, moments, systemShare, saveImage };
QString channelName(QuoteShareChannel channel);

// What the quote card page's state asks of its screen.
struct QuoteScreenHost {
    // The card as the page shows it, or none when it is not laid out.
    std::function<const QuoteShareCard*()> renderedCard;
    // Hands the file to the share layer; completes when its panel has closed, throws when the chosen
    // action fails.
    std::function<QCoro::Task<>(ShareFileRequest request)> openShareSheet;
    // The save dialog with the proposed file name: the chosen path, or none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QString proposedName)> chooseSavePath;
    std::function<void(const QString& text, int ms)> showSnackBar;
};

// The quote card page without its widgets: the committed and draft styles, the template panel, the
// thought toggle, and the save and share actions with their capture, messages and activity records.
class QuoteScreenState : public QObject {
    Q_OBJECT
public:
    // Records go to the database given, the shared one when none.
    QuoteScreenState(
        QuoteShareRequest input, QuoteScreenHost host, AppDatabase* database = nullptr, QObject* parent = nullptr);
    ~QuoteScreenState() override;

    const QuoteShareRequest& input() const { return m_input; }
    const QuoteCardStyle& committedStyle() const { return m_committed; }
    const QuoteCardStyle& _draftStyle() const { return m_draft; }
    bool panelOpen() const { return m_panelOpen; }
    bool busy() const { return m_busy; }
    bool shareSheetShown() const { return m_shareSheetShown; }
    bool includeThoughts() const { return m_includeThoughts; }
    bool showsBusyOverlay() const { return m_busy && !m_shareSheetShown; }
    bool showsThoughtToggle() const { return !m_input.thoughts.isEmpty() && !m_panelOpen; }

    // What the card shows now: the draft while the panel is open, the thoughts while included.
    QuoteCardStyle cardStyle() const { return m_panelOpen ? m_draft : m_committed; }
    QuoteShareRequest cardContent() const;

    void _openTemplatePanel();
    void chooseLayout(QuoteCardLayout layout);
    void chooseFont(QuoteCardFont font);
    void chooseBackground(QuoteCardBgColor color);
    // keep: the draft becomes the committed style ("确定"); otherwise the draft is dropped.
    void _closeTemplatePanel(bool keep);
    void toggleThoughts();
    // A back request or a tap on the backdrop: closes the panel when it is open. True when the page
    // itself should close.
    bool dismiss();

    QCoro::Task<> _handleShareWeChat();
    QCoro::Task<> _handleShareMoments();
    QCoro::Task<> _handleShareOther();
    QCoro::Task<> _handleSaveLocal();

    // Renders the card at three times its size into a new PNG in the private temporary folder.
    QString _captureToTempFile();
    static QString shareText(QuoteShareChannel channel, const QString& bookTitle);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> share(QuoteShareChannel channel);
    void _recordQuoteShared(QuoteShareChannel channel);
    void setBusy(bool busy, bool shareSheetShown = false);

    QuoteShareRequest m_input;
    QuoteScreenHost m_host;
    AppDatabase* m_database;
    QuoteCardStyle m_committed;
    QuoteCardStyle m_draft;
    bool m_panelOpen = false;
    bool m_busy = false;
    bool m_shareSheetShown = false;
    bool m_includeThoughts = true;
};

} // namespace veskly
