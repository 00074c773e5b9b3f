/*
 * Copies the built reader assets to a temporary folder, shows them in an off-the-record web view
 * and talks to the page in both directions. load() has to come first, since it creates the page
 * and view that run(), call(), openBook() and clickAt() work on. Script goes to the page as text;
 * what the kernel posts arrives as JSON over the web channel and is decoded into one list of
 * messages. waitFor() reads that list forward from a shared cursor, while ofType() reads it from a
 * given index and leaves the cursor alone.
 */
#include "KernelHarness.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "reader/web/BookUrlScheme.h"

#include <optional>

#include "support/PageScript.h"
#include "support/TestSupport.h"

namespace veskly::test {

namespace {

// A kernel page whose main frame may go anywhere.
class UnguardedKernelPage : public ReaderKernelPage {
public:
    using ReaderKernelPage::ReaderKernelPage;

protected:
    bool acceptNavigationRequest(const QUrl&, NavigationType, bool) override { return true; }
};

} // namespace

KernelHarness::KernelHarness(QSize size, bool guardNavigation)
    : m_guard(guardNavigation)
    , m_size(size)
{
}

KernelHarness::~KernelHarness()
{
    // The view goes before the page it shows, and the page before its profile: Qt WebEngine
    // requires a profile to outlive its pages. If load() failed early these are null, and deleting
    // null does nothing.
    delete m_view;
    delete m_page;
    delete m_profile;
}

QString KernelHarness::builtAssetsDir()
{
    const QString bin = qEnvironmentVariable("VESKLY_BINARY_DIR");
    // An unset and an empty variable both fall back to the folder of the running program.
    if (!bin.isEmpty())
        return bin + QStringLiteral("/bin/assets/reader");
    return QCoreApplication::applicationDirPath() + QStringLiteral("/assets/reader");
}

static bool copyTree(const QString& from, const QString& to)
{
    QDir src(from);
    if (!src.exists())
        return false;
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString rel = src.relativeFilePath(file);
        // QFile::copy() does not create folders, so the parent of each file is made first.
        QDir().mkpath(QFileInfo(to + QLatin1Char('/') + rel).absolutePath());
        // QFile::copy() refuses to overwrite, so a file already present in the target ends the
        // copy with false, leaving the files copied before it in place.
        if (!QFile::copy(file, to + QLatin1Char('/') + rel))
            return false;
    }
    return true;
}

bool KernelHarness::copyBuiltAssets(const QString& readerDir)
{
    return copyTree(builtAssetsDir(), readerDir);
}

bool KernelHarness::load()
{
    if (!m_dir.isValid() || !copyTree(builtAssetsDir(), m_dir.path()))
        return false;
    const QUrl kernelUrl = QUrl::fromLocalFile(m_dir.path() + QStringLiteral("/index.html"));
    // Known to the engine before its first profile, as the program makes it known.
    BookUrlScheme::registerScheme();
    m_profile = new QWebEngineProfile(); // off the record: nothing of a book stays on disk
    m_interceptor = new ReaderFolderInterceptor(m_dir.path(), m_profile);
    m_profile->setUrlRequestInterceptor(m_interceptor);
    m_page = m_guard ? new ReaderKernelPage(m_profile, kernelUrl) : new UnguardedKernelPage(m_profile, kernelUrl);
    // The handler is set before the page loads, so that messages from the kernel's start-up are
    // kept too.
    m_page->console = [this](const QString& level, const QString& text) {
        m_console.append(level + QLatin1Char(' ') + text);
        if (qEnvironmentVariableIsSet("VESKLY_KERNEL_CONSOLE"))
            qInfo("console: %s", qPrintable(m_console.last()));
    };
    applyKernelPageSettings(m_page->settings());

    m_channel = new QWebChannel(m_page);
    m_object = new ReaderChannelObject(m_page, kernelUrl, m_channel);
    m_channel->registerObject(QStringLiteral("readerHost"), m_object);
    m_page->setWebChannel(m_channel);
    connect(m_object, &ReaderChannelObject::messageReceived, this, [this](const QString& text) {
        // Text that is not a JSON object decodes to an empty object and is still appended, so it
        // takes up an index but has no type to match.
        const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
        messages.append(o);
        if (qEnvironmentVariableIsSet("VESKLY_KERNEL_MESSAGES")) {
            const QString t = o.value(QStringLiteral("type")).toString();
            qInfo("msg %s",
                qPrintable(
                    text.left(t == QLatin1String("pageTable") || t == QLatin1String("locationsSaved") ? 160 : 600)));
        }
    });

    m_view = new QWebEngineView();
    m_view->setPage(m_page);
    m_view->resize(m_size);
    m_view->show();
    // Later loads (a test's foreign page) finish too: the connection ends with this function.
    std::optional<bool> loaded;
    // The lambda writes to a local variable by reference, so the connection must be cut before
    // this function returns.
    const QMetaObject::Connection watch
        = connect(m_page, &QWebEnginePage::loadFinished, this, [&loaded](bool success) { loaded = success; });
    m_page->load(kernelUrl);
    waitUntil([&] { return loaded.has_value(); }, 30000);
    disconnect(watch);
    // A load that did not finish within 30 seconds leaves the optional empty and counts as a
    // failure, like one that finished badly.
    if (!loaded.value_or(false))
        return false;
    // The channel is up once the kernel can see the host object.
    return waitUntil(
        [&] {
            return run(
                QStringLiteral("typeof window.beginBookBytes === 'function' && typeof QWebChannel === 'function'"))
                .toBool();
        },
        10000);
}

QVariant KernelHarness::run(const QString& statement, int timeoutMs)
{
    return runScript(m_page, statement, timeoutMs);
}

QString KernelHarness::callText(const QString& name, const QJsonArray& args)
{
    QStringList parts;
    for (const QJsonValue& v : args) {
        // A QJsonDocument holds an array or an object but not a bare value, so each argument is
        // wrapped in an array and the brackets are cut off again: the text a becomes ["a"] and
        // then "a", quoted and escaped for the script.
        QByteArray one = QJsonDocument(QJsonArray { v }).toJson(QJsonDocument::Compact);
        parts << QString::fromUtf8(one.mid(1, one.size() - 2));
    }
    // Both places are filled in one pass, so a %1 or %2 inside an argument's own text stays as it
    // is.
    return QStringLiteral("window.%1(%2);").arg(name, parts.join(QStringLiteral(", ")));
}

QVariant KernelHarness::call(const QString& name, const QJsonArray& args)
{
    return run(callText(name, args));
}

void KernelHarness::openBook(const QByteArray& epub, const QJsonObject& options, const QJsonValue& start,
    const QJsonValue& locations, const QJsonValue& pageTable)
{
    // Counted in raw bytes: a full slice grows to 1398104 characters in Base64. A book of 2.5 MiB
    // takes three append calls, an empty one none. As 1048576 is not a multiple of three, a full
    // slice ends in padding, so the slices are separate Base64 texts and not one cut text.
    constexpr qsizetype slice = 1048576;
    call(QStringLiteral("beginBookBytes"), { double(epub.size()) });
    for (qsizetype off = 0; off < epub.size(); off += slice)
        call(QStringLiteral("appendBookBytes"), { QString::fromLatin1(epub.mid(off, slice).toBase64()) });
    call(QStringLiteral("finishBookBytes"), { options, start, locations, pageTable });
}

QJsonObject KernelHarness::waitFor(
    const QString& type, const std::function<bool(const QJsonObject&)>& pred, int timeoutMs)
{
    QJsonObject found;
    waitUntil(
        [&] {
            // Messages passed over on the way to a match are skipped for later calls as well: with
            // the cursor at 5 and a match at 8 it moves to 9, and 5 to 7 are out of reach except
            // through ofType(). On a time-out the cursor stays where it was.
            for (int i = cursor; i < messages.size(); ++i) {
                const QJsonObject& m = messages[i];
                if (m.value(QStringLiteral("type")).toString() == type && (!pred || pred(m))) {
                    found = m;
                    cursor = i + 1;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

QList<QJsonObject> KernelHarness::ofType(const QString& type, int from) const
{
    QList<QJsonObject> out;
    for (int i = from; i < messages.size(); ++i)
        if (messages[i].value(QStringLiteral("type")).toString() == type)
            out.append(messages[i]);
    return out;
}

void KernelHarness::clickAt(QPointF pos)
{
    // The web view hands its input to an inner widget, its focus proxy; events sent to the view
    // itself would not reach the page.
    QWidget* target = m_view->focusProxy() ? m_view->focusProxy() : m_view;
    const QPoint p = pos.toPoint();
    QTest::mousePress(target, Qt::LeftButton, {}, p);
    // Runs the event loop between press and release, so the page gets them as two separate events.
    QTest::qWait(30);
    QTest::mouseRelease(target, Qt::LeftButton, {}, p);
}

QJsonObject KernelHarness::options(const QString& skin)
{
    // Any name other than "day" gives the dark colours and sets isDark.
    const bool day = skin == QLatin1String("day");
    return QJsonObject {
        { QStringLiteral("background"), day ? QStringLiteral("#FFFFFF") : QStringLiteral("#1C1C1E") },
        { QStringLiteral("color"), day ? QStringLiteral("#171717") : QStringLiteral("#B8B8B8") },
        { QStringLiteral("fontSize"), 18 },
        { QStringLiteral("lineHeight"), 2.0 },
        { QStringLiteral("fontFamily"), QStringLiteral("system") },
        { QStringLiteral("pagePadding"), 24 },
        { QStringLiteral("indent"), QStringLiteral("book") },
        { QStringLiteral("turnMode"), QStringLiteral("slide") },
        { QStringLiteral("safeTop"), 0 },
        { QStringLiteral("safeBottom"), 0 },
        { QStringLiteral("isDark"), !day },
    };
}

} // namespace veskly::test
