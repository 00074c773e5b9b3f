#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "reader/data/Book.h"
#include "reader/features/ai/ReaderQuerySession.h"
#include "reader/features/reader/ReaderSkin.h"
#include "reader/features/reader/quote/QuoteShareRequest.h"

namespace veskly {

// How a screen opens a page of another feature, or of the account layer, without including it.
// Each builder is defined beside the screen it builds; those of the account layer's pages, which know
// nothing of the reader, in reader/ui/AccountRoutes.cpp. Pages come back unshown, for the caller to
// push on its page stack.

// The one way a screen opens a book: the PDF page for a pdf book, the EPUB ReaderScreen for any
// other. initialCfi (a highlight's position range, say) opens there instead of the saved position.
// Both pages pop themselves when the user goes back.
QWidget* buildBookReaderScreen(
    const Book& book, std::optional<QString> initialCfi = std::nullopt, QWidget* parent = nullptr);
// Readies the EPUB reading page's web engine and kernel page a moment from now, so that the first
// book opened pays for the book only. Does nothing unless the program turned it on (tests that
// show a shelf do not start a web engine for it).
void prepareReaderAhead();

// The AI companion on a passage over context's window; completes when it closes.
QCoro::Task<> showReaderQuerySheet(
    QWidget* context, ReaderQueryInputs inputs, std::function<void(const QString&)> onSearch, ReaderSkin skin);
// Opens the quote card page over the window of context for a passage. Completes when the page
// closes; callers need not wait, and no failure reaches them.
QCoro::Task<> showQuoteShareSheet(QWidget* context, QuoteShareRequest request);
// Shows the notes as Markdown over context's window; completes when it closes.
QCoro::Task<> showReaderNotesMarkdownDialog(QWidget* context, QString markdown);
// The same dialog with another title and copy label.
QCoro::Task<> showMarkdownDialog(QWidget* context, QString markdown, QString title, QString copyLabel);

// The notebook pages that the statistics page and the reading trail open. initialTab: 0 the
// timeline, 1 by book.
QWidget* buildNotebookScreen(int initialTab);
QWidget* buildBookNotebookScreen(const Book& book);

// The reading statistics, the settings and the pages and sheets the settings open.
QWidget* buildReadingStatsScreen();
QWidget* buildSettingsScreen();
QWidget* buildStorageManagementScreen();
QWidget* buildAgentAccessScreen();
QCoro::Task<> showAiSettingsSheet(QWidget* context);
// The highlight export as the screens offer it: writes the Markdown file, offers it through the
// share panel over the context's window, and shows what went wrong (or that there was nothing to
// export) in the context's snack bar. Completes after the share panel closes or after the snack bar.
QCoro::Task<> exportHighlightsAndShare(QWidget* context);

// The account layer's pages: about, feedback, the account, the drive configuration and its row.
QWidget* buildAboutScreen();
void showFeedbackScreen(QWidget* context);
QWidget* buildAccountScreen();
QWidget* buildCloudSyncSettingsScreen();
QWidget* buildAccountCloudSyncEntryTile(const QString& title);
// The home page: the start-up gates of the account layer around the page that home builds.
QWidget* buildStartupGates(std::function<QWidget*()> home);
// Shows what changed since the version last started, once after an upgrade.
QCoro::Task<> showChangelogAfterUpgrade(QWidget* context);

} // namespace veskly
