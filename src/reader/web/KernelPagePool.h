#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include "WebViewReaderBridge.h"

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace veskly {

class BookSchemeHandler;

// One kernel page: the page loaded from the reader folder, its view, its request guard and the
// web-channel object the kernel posts to. A bridge borrows it for one book.
class KernelPage : public QObject {
    Q_OBJECT
public:
    KernelPage(QWebEngineProfile* profile, const QString& readerDir);
    ~KernelPage() override;

    const QString& readerDir() const { return m_readerDir; }
    const QUrl& kernelUrl() const { return m_kernelUrl; }
    ReaderKernelPage* page() const { return m_page; }
    QWebEngineView* view() const;
    ReaderChannelObject* channelObject() const { return m_object; }
    ReaderFolderInterceptor* interceptor() const { return m_interceptor; }

    // Starts loading the kernel (again): a page that showed a book is fresh afterwards.
    void load();
    // The kernel has loaded and no book has been given to it since.
    bool isFresh() const { return m_loaded && !m_used; }
    void markUsed() { m_used = true; }
    // Its web process was ended (a book past its budget): the page is not lent again.
    void markStopped() { m_stopped = true; }
    bool isStopped() const { return m_stopped; }

Q_SIGNALS:
    // Every finished load of the kernel page; the description is empty on success.
    void loadFinished(bool ok, const QString& description);

private:
    QString m_readerDir;
    QUrl m_kernelUrl;
    ReaderKernelPage* m_page = nullptr;
    QPointer<QWebEngineView> m_view;
    QWebChannel* m_channel = nullptr;
    ReaderChannelObject* m_object = nullptr;
    ReaderFolderInterceptor* m_interceptor = nullptr;
    bool m_loaded = false;
    bool m_used = false;
    bool m_stopped = false;
};

// Keeps the web engine and one kernel page ready, so that opening a book pays for the book only:
// the engine's start, its off-the-record profile and the kernel's scripts are paid while the shelf
// idles, and a book closed leaves its page, reloaded, for the next one.
class KernelPagePool : public QObject {
    Q_OBJECT
public:
    static KernelPagePool& instance();

    // Whether a page given back is kept for the next book (the program) or let go at once with the
    // profile once none is lent (tests, and the program once it is quitting).
    void setKeepingPages(bool keeping);
    bool isKeepingPages() const { return m_keeping; }
    // Readies the reader folder and loads a kernel page from it, unless one is waiting already or
    // pages are not kept. Failures are logged; the next open then makes its page itself.
    void warmUp();
    // The waiting page when it is of this reader folder, else a new one, loading.
    std::unique_ptr<KernelPage> take(const QString& readerDir);
    // A page whose book has closed: reloaded and kept for the next book (one page is kept); a page
    // whose web process was ended goes.
    void giveBack(std::unique_ptr<KernelPage> page);
    bool hasWaitingPage() const { return m_waiting != nullptr; }

    // The profile every kernel page shares: off the record, so nothing of a book stays on disk.
    QWebEngineProfile* profile();
    BookSchemeHandler* bookScheme();

    // Lets go of the waiting page, and of the profile when no page of it is lent.
    void release();

private:
    KernelPagePool() = default;
    ~KernelPagePool() override;
    // Logs what `what` says once the page has loaded (the tests and benchmarks read it).
    void sayWhenLoaded(KernelPage* page, std::function<QString()> what);

    QWebEngineProfile* m_profile = nullptr;
    BookSchemeHandler* m_scheme = nullptr;
    std::unique_ptr<KernelPage> m_waiting;
    int m_lent = 0;
    bool m_keeping = false;
};

} // namespace veskly
