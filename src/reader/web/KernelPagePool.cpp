/*
 * Builds kernel pages on a shared profile and lends them out, holding at most one in reserve. A
 * page goes from warmUp or take to a borrower and comes back through giveBack, which reloads it
 * into the waiting slot or destroys it. The count of lent pages decides when the profile may go,
 * so each take needs its giveBack. Pages are destroyed before the profile they run on.
 */
#include "KernelPagePool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <unistd.h>

#include "BookUrlScheme.h"
#include "account/log/UnifiedLog.h"
#include "reader/features/reader/ReaderFolder.h"

namespace veskly {

KernelPage::KernelPage(QWebEngineProfile* profile, const QString& readerDir)
    : m_readerDir(readerDir)
    , m_kernelUrl(QUrl::fromLocalFile(QDir(readerDir).absoluteFilePath(QStringLiteral("index.html"))))
{
    m_page = new ReaderKernelPage(profile, m_kernelUrl, this);
    m_interceptor = new ReaderFolderInterceptor(readerDir, this);
    m_page->setUrlRequestInterceptor(m_interceptor);
    applyKernelPageSettings(m_page->settings());

    m_channel = new QWebChannel(this);
    m_object = new ReaderChannelObject(m_page, m_kernelUrl, this);
    m_channel->registerObject(QStringLiteral("readerHost"), m_object);
    m_page->setWebChannel(m_channel);
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        switch (info.status()) {
        // A load that fails or is stopped leaves the flag false, so such a page does not count as
        // fresh. A stopped load emits nothing.
        case QWebEngineLoadingInfo::LoadStartedStatus:
            m_loaded = false;
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            m_loaded = true;
            emit loadFinished(true, QString());
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            emit loadFinished(
                false, QStringLiteral("%1 %2 %3").arg(info.errorCode()).arg(info.errorString(), info.url().toString()));
            break;
        default:
            break;
        }
    });

    // A widget cannot have this plain QObject as parent, so the view is deleted by hand. The
    // guarded pointer turns null if a parent widget deletes it first.
    m_view = new QWebEngineView();
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
}

KernelPage::~KernelPage()
{
    // The view first: it must not outlive the page it shows, and the page not its profile.
    delete m_view.data();
    delete m_page;
    m_page = nullptr;
}

QWebEngineView* KernelPage::view() const
{
    return m_view;
}

void KernelPage::load()
{
    // Cleared here and not left to the load-started signal: until that arrived, a page still
    // showing its last book would pass for fresh, since the used mark is gone too.
    m_loaded = false;
    m_used = false;
    m_page->load(m_kernelUrl);
}

KernelPagePool& KernelPagePool::instance()
{
    // Held by pointer, so no static destructor tears the engine down after the application object
    // is gone; quitting does that work instead.
    static KernelPagePool* pool = [] {
        auto* made = new KernelPagePool();
        // Web views must go while the application still runs; pages still lent go with their book.
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, made, [made] { made->setKeepingPages(false); });
        return made;
    }();
    return *pool;
}

KernelPagePool::~KernelPagePool()
{
    release();
}

QWebEngineProfile* KernelPagePool::profile()
{
    if (!m_profile) {
        // Registration has to come before the profile, which is an engine object. The handler is
        // the profile's child and dies with it, which is why release clears both pointers
        // together.
        BookUrlScheme::registerScheme();
        m_profile = new QWebEngineProfile(); // off the record
        m_scheme = new BookSchemeHandler(m_profile);
        m_profile->installUrlSchemeHandler(BookUrlScheme::kName, m_scheme);
    }
    return m_profile;
}

BookSchemeHandler* KernelPagePool::bookScheme()
{
    profile();
    return m_scheme;
}

void KernelPagePool::setKeepingPages(bool keeping)
{
    m_keeping = keeping;
    if (!keeping)
        release();
}

namespace {
// The web engine ends the whole program when it starts as root with its sandbox on. Only a book
// the reader opens may start it then, never a page readied while the shelf idles.
bool mayStartEngineUnasked()
{
    return geteuid() != 0 || !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")
        || QCoreApplication::arguments().contains(QStringLiteral("--no-sandbox"));
}
} // namespace

void KernelPagePool::warmUp()
{
    if (m_waiting || !m_keeping || !mayStartEngineUnasked())
        return;
    QElapsedTimer clock;
    clock.start();
    QString dir;
    try {
        dir = ReaderFolder::prepare();
    } catch (const std::exception& e) {
        UnifiedLog::warn(
            QStringLiteral("Reader"), QStringLiteral("reader warm-up skipped: ") + QString::fromUtf8(e.what()));
        return;
    }
    // The page counts as waiting while it is still loading. A take in that time gets it
    // unfinished, and its borrower then waits for loadFinished.
    m_waiting = std::make_unique<KernelPage>(profile(), dir);
    const qint64 setUp = clock.elapsed();
    // The copied clock keeps its start time, so the message, built when the load ends, gives the
    // full time including the set-up.
    sayWhenLoaded(m_waiting.get(), [clock, setUp] {
        return QStringLiteral("kernel page ready ahead in %1 ms (engine and page set-up %2 ms)")
            .arg(clock.elapsed())
            .arg(setUp);
    });
    m_waiting->load();
}

void KernelPagePool::sayWhenLoaded(KernelPage* page, std::function<QString()> what)
{
    // The handler needs its own connection to cut it, but that exists only once connect returns;
    // the shared holder bridges the gap. The first result ends it, a failed one without a log
    // line.
    auto said = std::make_shared<QMetaObject::Connection>();
    *said = connect(page, &KernelPage::loadFinished, this, [said, what](bool ok) {
        QObject::disconnect(*said);
        if (ok)
            UnifiedLog::info(QStringLiteral("Reader"), what());
    });
}

std::unique_ptr<KernelPage> KernelPagePool::take(const QString& readerDir)
{
    std::unique_ptr<KernelPage> page;
    // A waiting page of another folder stays where it is, and the new page is loaded beside it.
    if (m_waiting && m_waiting->readerDir() == readerDir)
        page = std::move(m_waiting);
    else {
        page = std::make_unique<KernelPage>(profile(), readerDir);
        page->load();
    }
    ++m_lent;
    return page;
}

void KernelPagePool::giveBack(std::unique_ptr<KernelPage> page)
{
    if (!page)
        return;
    // Counted down first, so that a release further down sees zero when this was the last page
    // out.
    --m_lent;
    // What belonged to the borrower is taken off: its console callback, its book permission and
    // its parent widget, which would otherwise delete the view along with itself.
    page->page()->console = {};
    page->interceptor()->allowBook(std::nullopt);
    if (QWebEngineView* view = page->view()) {
        view->hide();
        view->setParent(nullptr);
    }
    // The page is destroyed before release is called, because release may delete the profile under
    // it.
    if (m_waiting || !m_keeping || page->isStopped()) {
        // One waiting page is enough.
        page.reset();
        if (!m_keeping)
            release();
        return;
    }
    // A page that loaded but never got a book or a script goes back as it is. One used, failed or
    // still loading starts over.
    if (!page->isFresh()) {
        QElapsedTimer clock;
        clock.start();
        sayWhenLoaded(
            page.get(), [clock] { return QStringLiteral("kernel page ready again in %1 ms").arg(clock.elapsed()); });
        page->load();
    }
    m_waiting = std::move(page);
}

void KernelPagePool::release()
{
    m_waiting.reset();
    // Only when no bridge still holds a page of it; otherwise it stays until the process ends.
    if (m_profile && m_lent == 0) {
        delete m_profile;
        m_profile = nullptr;
        m_scheme = nullptr;
    }
}

} // namespace veskly
