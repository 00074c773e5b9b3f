/*
 * Opens a PDF book's PdfReaderScreen on top of an empty root page and returns the window that
 * holds it. OpenPage owns the window, and the test must keep it for as long as it uses the page.
 * The screen is only watched, so state() gives null once it has been destroyed.
 */
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "kit/PageStack.h"
#include "kit/SnackBar.h"
#include "reader/data/Book.h"
#include "reader/ui/reader/pdf/PdfReaderScreen.h"
#include "support/TestSupport.h"

namespace veskly::test {

// The page of a PDF book in a window with its navigator and snack bar, as the shelf pushes it.
struct OpenPage {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    PageStack* stack = nullptr;
    QPointer<PdfReaderScreen> screen;
    PdfReaderScreenState* state() const { return screen ? screen->state() : nullptr; }
};

inline std::unique_ptr<OpenPage> openPdfPage(
    const Book& book, std::optional<QString> initialCfi = std::nullopt, bool waitForPages = true)
{
    auto page = std::make_unique<OpenPage>();
    page->window->resize(1000, 800);
    page->stack = new PageStack(page->window.get());
    page->stack->resize(page->window->size());
    page->stack->setRootPage(new QWidget);
    SnackBarHost::install(page->window.get());
    page->window->show();
    page->screen = new PdfReaderScreen(book, std::move(initialCfi));
    page->stack->push(page->screen);
    // The outcome of the wait is dropped: after 15 seconds the page is returned even if it has no
    // pages. Pass false for a book that is not expected to open.
    if (waitForPages)
        waitUntil([&] { return page->state()->sessionReady() && page->state()->pageCount() > 0; }, 15000);
    return page;
}

} // namespace veskly::test
