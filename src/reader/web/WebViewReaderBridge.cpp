/*
 * Connects one reading page to a borrowed kernel page. Messages from the kernel pass a check of
 * the page's URL and then reach the callbacks; statements go the other way through runJavaScript,
 * and the book's bytes go through the URL scheme. Requests and navigations are filtered on the
 * page itself, so the filters stay with it from one bridge to the next. The bridge holds the page
 * from create until its destructor settles open calls, withdraws the book and returns the page to
 * the pool.
 */
#include "WebViewReaderBridge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>

#include <qcoro/qcorofuture.h>

#include <csignal>

#include "BookUrlScheme.h"
#include "KernelPagePool.h"
#include "account/log/UnifiedLog.h"

namespace veskly {

namespace {

// Keeps the latest refusals only: a page that keeps knocking must not grow the list without end.
void rememberRefused(QList<QUrl>& refused, const QUrl& url)
{
    // At 100 entries the oldest makes room, so the 101st refusal pushes out the first.
    constexpr qsizetype kept = 100;
    if (refused.size() == kept)
        refused.removeFirst();
    refused.append(url);
}

} // namespace

ReaderChannelObject::ReaderChannelObject(QWebEnginePage* page, QUrl kernelUrl, QObject* parent)
    : QObject(parent)
    , m_page(page)
    , m_kernelUrl(std::move(kernelUrl))
{
}

void ReaderChannelObject::postMessage(const QString& text)
{
    // Checked for each message, since the channel stays attached whatever the page shows. The log
    // leaves out query and fragment.
    if (!m_page || m_page->url() != m_kernelUrl) {
        ++m_rejected;
        UnifiedLog::warn(QStringLiteral("ReaderWeb"),
            QStringLiteral("message from a foreign page ignored: ")
                + (m_page ? m_page->url().toString(QUrl::RemoveQuery | QUrl::RemoveFragment) : QString()));
        return;
    }
    emit messageReceived(text);
}

// The closing slash keeps siblings out: with /a/reader/ as the prefix, /a/reader-old/x.js does not
// match.
ReaderFolderInterceptor::ReaderFolderInterceptor(const QString& readerDir, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent)
    , m_dir(QDir(readerDir).canonicalPath() + QLatin1Char('/'))
{
}

void ReaderFolderInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme();
    bool allowed = false;
    if (scheme == QLatin1String("file")) {
        // The canonical path resolves links and "..", so a link inside the folder that points
        // outside is refused. A file that does not exist gives an empty path and is refused too.
        const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
        allowed = !path.isEmpty() && path.startsWith(m_dir);
    } else if (scheme == QLatin1String("qrc")) {
        allowed = url.path() == QLatin1String("/qtwebchannel/qwebchannel.js");
    } else if (scheme == QLatin1String(BookUrlScheme::kName)) {
        // The whole URL must equal the allowed one, so other books stay blocked even while the
        // shared handler serves them to another page.
        allowed = m_book && url == *m_book;
    } else {
        allowed
            = scheme == QLatin1String("blob") || scheme == QLatin1String("data") || scheme == QLatin1String("about");
    }
    if (!allowed) {
        info.block(true);
        rememberRefused(m_refused, url);
    }
}

ReaderKernelPage::ReaderKernelPage(QWebEngineProfile* profile, QUrl kernelUrl, QObject* parent)
    : QWebEnginePage(profile, parent)
    , m_kernelUrl(std::move(kernelUrl))
{
}

bool ReaderKernelPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame)
{
    const QString text = url.toString();
    // The main frame may go to the kernel's URL alone, which still permits a reload. Subframes get
    // inline documents, blank pages and blobs.
    const bool allowed = isMainFrame ? url == m_kernelUrl
                                     : text == QLatin1String("about:srcdoc") || text == QLatin1String("about:blank")
            || url.scheme() == QLatin1String("blob");
    if (!allowed)
        rememberRefused(m_refused, url);
    return allowed;
}

void ReaderKernelPage::javaScriptConsoleMessage(
    JavaScriptConsoleMessageLevel level, const QString& message, int, const QString&)
{
    if (!console)
        return;
    switch (level) {
    case ErrorMessageLevel:
        console(QStringLiteral("error"), message);
        break;
    case WarningMessageLevel:
        console(QStringLiteral("warning"), message);
        break;
    default:
        console(QStringLiteral("info"), message);
        break;
    }
}

void applyKernelPageSettings(QWebEngineSettings* s)
{
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    // The kernel is a local file that loads its neighbours, so file access must be on; the
    // interceptor narrows it to the reader folder.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    // With no built-in error page, a failed load is told through loadFinished alone.
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
}

WebViewReaderBridge::WebViewReaderBridge(Callbacks callbacks, std::unique_ptr<KernelPage> page)
    : m_callbacks(std::move(callbacks))
    , m_kernel(std::move(page))
{
    // Read once at the start, because markUsed later makes the same page count as not fresh.
    m_warm = m_kernel->isFresh();
    UnifiedLog::info(QStringLiteral("Reader"),
        m_warm ? QStringLiteral("kernel page taken ready") : QStringLiteral("kernel page loading for this book"));
    m_kernel->page()->console = m_callbacks.console;
    connect(m_kernel->channelObject(), &ReaderChannelObject::messageReceived, this, [this](const QString& text) {
        if (m_callbacks.message)
            m_callbacks.message(text);
    });
    connect(m_kernel.get(), &KernelPage::loadFinished, this, &WebViewReaderBridge::onLoadFinished);
    if (m_warm) {
        // Loaded before the page asked: it hears so once it holds the bridge.
        QMetaObject::invokeMethod(
            this, [this] { onLoadFinished(true, QString()); }, Qt::QueuedConnection);
    }
}

WebViewReaderBridge::~WebViewReaderBridge()
{
    // Calls still waiting end with an error instead of never.
    for (const auto& promise : std::as_const(m_pending)) {
        // The page's own answer may still come later; its callback finds the future finished and
        // leaves it alone.
        promise->setException(std::make_exception_ptr(KernelCallError("reader web view closed")));
        promise->finish();
    }
    m_pending.clear();
    KernelPagePool& pool = KernelPagePool::instance();
    if (m_servedBook)
        pool.bookScheme()->stopServing(*m_servedBook);
    // Cut before the page is handed back: giveBack may reload it, and its signals must not reach a
    // bridge half destroyed.
    disconnect(m_kernel.get(), nullptr, this, nullptr);
    disconnect(m_kernel->channelObject(), nullptr, this, nullptr);
    pool.giveBack(std::move(m_kernel));
}

void WebViewReaderBridge::onLoadFinished(bool ok, const QString& description)
{
    if (ok) {
        if (m_callbacks.pageFinished)
            m_callbacks.pageFinished(this);
    } else if (m_callbacks.loadError) {
        m_callbacks.loadError(description, true);
    }
}

QCoro::Task<std::unique_ptr<ReaderWebViewBridge>> WebViewReaderBridge::create(Callbacks callbacks, QString readerDir)
{
    // Nothing is awaited here, so the bridge can be returned while the kernel is still loading.
    // The pageFinished or loadError callback tells how the load ended.
    std::unique_ptr<KernelPage> page = KernelPagePool::instance().take(readerDir);
    std::unique_ptr<WebViewReaderBridge> bridge(new WebViewReaderBridge(std::move(callbacks), std::move(page)));
    co_return std::unique_ptr<ReaderWebViewBridge>(std::move(bridge));
}

QWidget* WebViewReaderBridge::view() const
{
    return m_kernel->view();
}

ReaderChannelObject* WebViewReaderBridge::channelObject() const
{
    return m_kernel->channelObject();
}

QWebEnginePage* WebViewReaderBridge::page() const
{
    return m_kernel->page();
}

QCoro::Task<> WebViewReaderBridge::setBackgroundColor(QRgb color)
{
    // What the view shows before the kernel's first paint: the skin, not white.
    m_kernel->page()->setBackgroundColor(QColor::fromRgba(color));
    co_return;
}

std::optional<QUrl> WebViewReaderBridge::serveBook(const QString& bookId, const QString& filePath)
{
    // Comes first because it throws for a malformed id, at which point the book served before is
    // still in place.
    const QUrl url = BookUrlScheme::urlOf(bookId);
    BookSchemeHandler* scheme = KernelPagePool::instance().bookScheme();
    // One bridge holds one count. Serving the same book again drops it and takes it anew, so the
    // single stop in the destructor is enough.
    if (m_servedBook)
        scheme->stopServing(*m_servedBook);
    scheme->serve(bookId, filePath);
    m_servedBook = bookId;
    m_kernel->interceptor()->allowBook(url);
    // Makes giveBack reload the page, so the next reader does not meet this book.
    m_kernel->markUsed();
    return url;
}

qint64 WebViewReaderBridge::webProcessMemory() const
{
    const qint64 pid = m_kernel->page()->renderProcessPid();
    if (pid <= 0)
        return 0;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The kernel reports kibibytes: "VmRSS: 204800 kB" loses its label, splits to 204800 and
        // returns 209715200 bytes. Zero stands for no process or no reading.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

void WebViewReaderBridge::stopWebWork()
{
    // A script or a layout that runs away cannot be interrupted from here; its process can end.
    const qint64 pid = m_kernel->page()->renderProcessPid();
    // The test matters, since kill with 0 would signal this program's whole process group.
    if (pid > 0)
        ::kill(pid_t(pid), SIGKILL);
    m_kernel->markStopped();
    if (QWebEngineView* view = m_kernel->view())
        view->hide();
}

// Completes when the page has run the statement; a throw in the script arrives as KernelCallError
// from the await. The statement's own return value is not passed on.
QCoro::Task<> WebViewReaderBridge::runJavaScript(QString statement)
{
    // The statement runs inside a function so that a throw comes back as a value.
    const QString wrapped = QStringLiteral("(function(){try{") + statement
        + QStringLiteral("\nreturn null;}catch(e){return {vkError: String((e && e.message) || e)};}})()");
    // Shared by the callback and the pending list, so whichever of the page's answer and the
    // destructor comes first settles the call.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    m_pending.append(promise);
    // The page outlives the bridge in the pool, so the answer may come when there is no pending
    // list left to update.
    QPointer<WebViewReaderBridge> self(this);
    m_kernel->markUsed();
    m_kernel->page()->runJavaScript(wrapped, [self, promise](const QVariant& result) {
        if (promise->future().isFinished())
            return;
        const QVariantMap map = result.toMap();
        if (map.contains(QStringLiteral("vkError")))
            promise->setException(std::make_exception_ptr(
                KernelCallError(map.value(QStringLiteral("vkError")).toString().toStdString())));
        promise->finish();
        if (self)
            self->m_pending.removeOne(promise);
    });
    // Waits on a local future and touches no member afterwards, so the bridge may be destroyed
    // meanwhile.
    co_await future;
}

} // namespace veskly
