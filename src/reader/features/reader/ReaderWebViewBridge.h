#pragma once

#include <QRgb>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

class QWidget;

namespace veskly {

// A kernel call that the web view reported as failed (a script error, or the view went away).
class KernelCallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The reading page's only access to the web view that hosts the reader kernel.
class ReaderWebViewBridge {
public:
    struct Callbacks {
        std::function<void(const QString& level, const QString& text)> console;
        std::function<void(ReaderWebViewBridge* bridge)> pageFinished;
        std::function<void(const QString& description, bool mainFrame)> loadError;
        std::function<void(const QString& text)> message;
    };

    virtual ~ReaderWebViewBridge() = default;

    // Runs one statement in the kernel page; completes once it has run, throws KernelCallError
    // when it threw.
    virtual QCoro::Task<> runJavaScript(QString statement) = 0;
    // The colour the view shows where the kernel has not painted yet: the skin's background, so a
    // dark skin never opens on a white page. The kernel gets the skin through its options.
    virtual QCoro::Task<> setBackgroundColor(QRgb) { co_return; }
    virtual QCoro::Task<> dispose() { co_return; }
    // Lets the kernel page read the book's file itself, read-only, while the bridge lives: the URL
    // to hand it. None when this bridge cannot; the book then goes through runJavaScript in slices.
    virtual std::optional<QUrl> serveBook(const QString& /*bookId*/, const QString& /*filePath*/)
    {
        return std::nullopt;
    }
    // The resident memory of the process that runs the kernel, in bytes; 0 when unknown.
    virtual qint64 webProcessMemory() const { return 0; }
    // Stops whatever the kernel is doing for good (a book past its budget); the page is dead after.
    virtual void stopWebWork() { }
    // The view to place in the page's layout.
    virtual QWidget* view() const = 0;
};

// Makes the bridge over the reader folder; completes once the kernel page has started loading.
using ReaderBridgeFactory = std::function<QCoro::Task<std::unique_ptr<ReaderWebViewBridge>>(
    ReaderWebViewBridge::Callbacks callbacks, QString readerDir)>;

} // namespace veskly
