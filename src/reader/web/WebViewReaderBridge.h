#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

#include <memory>
#include <optional>

#include "reader/features/reader/ReaderWebViewBridge.h"

class QWebEngineProfile;
class QWebEngineSettings;

namespace veskly {

class KernelPage;

// The object the kernel page reaches on its web channel as "readerHost". A message counts only
// while the page's main frame is the kernel page itself: a page that somehow replaced it cannot
// talk to the program.
class ReaderChannelObject : public QObject {
    Q_OBJECT
public:
    ReaderChannelObject(QWebEnginePage* page, QUrl kernelUrl, QObject* parent = nullptr);

    Q_INVOKABLE void postMessage(const QString& text);
    int rejectedCount() const { return m_rejected; }

Q_SIGNALS:
    void messageReceived(const QString& text);

private:
    QPointer<QWebEnginePage> m_page;
    QUrl m_kernelUrl;
    int m_rejected = 0;
};

// Lets the page load files of the reader folder only (plus the web-channel script, the in-memory
// URLs the kernel makes for the book's parts and the book it was given under the book scheme).
class ReaderFolderInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit ReaderFolderInterceptor(const QString& readerDir, QObject* parent = nullptr);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // The one book URL the page may read; none refuses the scheme altogether.
    void allowBook(std::optional<QUrl> url) { m_book = std::move(url); }

    // The latest requests refused (at most a hundred), oldest first: what a check of the guard reads.
    const QList<QUrl>& refusedUrls() const { return m_refused; }

private:
    QString m_dir;
    std::optional<QUrl> m_book;
    QList<QUrl> m_refused;
};

// What the kernel page may do: run its scripts and read local files (the interceptor narrows that
// to the reader folder), nothing remote, no windows, plugins or error pages.
void applyKernelPageSettings(QWebEngineSettings* settings);

// Keeps the main frame on the kernel page; chapter frames stay on in-memory documents.
class ReaderKernelPage : public QWebEnginePage {
    Q_OBJECT
public:
    ReaderKernelPage(QWebEngineProfile* profile, QUrl kernelUrl, QObject* parent = nullptr);
    // Hears the kernel's console: its level ("error", "warning", "info") and the message.
    std::function<void(const QString& level, const QString& text)> console;
    const QUrl& kernelUrl() const { return m_kernelUrl; }
    // The latest navigations refused (at most a hundred), oldest first.
    const QList<QUrl>& refusedNavigations() const { return m_refused; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(
        JavaScriptConsoleMessageLevel level, const QString& message, int line, const QString& source) override;

private:
    QUrl m_kernelUrl;
    QList<QUrl> m_refused;
};

// The bridge on a QWebEngineView: a kernel page from KernelPagePool (loaded ahead of time when the
// shelf could spare it), one web-channel object for the kernel's messages, and the open book served
// under the book scheme. When the bridge goes, its page goes back to the pool for the next book.
class WebViewReaderBridge : public QObject, public ReaderWebViewBridge {
    Q_OBJECT
public:
    static QCoro::Task<std::unique_ptr<ReaderWebViewBridge>> create(Callbacks callbacks, QString readerDir);
    ~WebViewReaderBridge() override;

    QCoro::Task<> setBackgroundColor(QRgb color) override;
    QCoro::Task<> runJavaScript(QString statement) override;
    std::optional<QUrl> serveBook(const QString& bookId, const QString& filePath) override;
    QWidget* view() const override;
    qint64 webProcessMemory() const override;
    void stopWebWork() override;
    ReaderChannelObject* channelObject() const;
    QWebEnginePage* page() const;
    // Whether the kernel page had loaded before the bridge took it.
    bool tookWarmPage() const { return m_warm; }

private:
    WebViewReaderBridge(Callbacks callbacks, std::unique_ptr<KernelPage> page);
    void onLoadFinished(bool ok, const QString& description);

    Callbacks m_callbacks;
    std::unique_ptr<KernelPage> m_kernel;
    bool m_warm = false;
    std::optional<QString> m_servedBook;
    QList<std::shared_ptr<QPromise<void>>> m_pending;
};

} // namespace veskly
