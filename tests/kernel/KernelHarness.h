#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSize>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

#include <functional>
#include <memory>

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace veskly::test {

// The object the kernel page reaches as `channel.objects.readerHost`. It passes on a message only
// while the page's main frame is the kernel page itself.
class KernelChannelObject : public QObject
{
    Q_OBJECT
public:
    KernelChannelObject(QWebEnginePage *page, QUrl kernelUrl, QObject *parent = nullptr);

    Q_INVOKABLE void postMessage(const QString &text);

    int rejected() const { return m_rejected; }

signals:
    void messageReceived(const QString &text);

private:
    QWebEnginePage *m_page;
    QUrl m_kernelUrl;
    int m_rejected = 0;
};

// Lets the page read files of the reader folder only (plus the web-channel script and the
// in-memory URLs the kernel makes); everything else is blocked.
class ReaderFolderInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    explicit ReaderFolderInterceptor(QString readerDir, QObject *parent = nullptr);
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
    QList<QUrl> blocked;

private:
    QString m_dir;
};

// Keeps the main frame on the kernel page and chapter frames on in-memory documents.
class KernelPage : public QWebEnginePage
{
    Q_OBJECT
public:
    KernelPage(QWebEngineProfile *profile, QUrl kernelUrl, QObject *parent = nullptr);
    bool guardNavigation = true;
    QStringList console;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line, const QString &source) override;

private:
    QUrl m_kernelUrl;
};

// Drives the built kernel in a web view: copies the assets to a temporary reader folder, loads the
// page, streams books, makes calls and collects the posted messages.
class KernelHarness : public QObject
{
    Q_OBJECT
public:
    explicit KernelHarness(QSize size = QSize(760, 900), bool guardNavigation = true);
    ~KernelHarness() override;

    // The built assets: <build>/bin/assets/reader.
    static QString builtAssetsDir();
    // Copies the built assets into `readerDir`, as the reading page prepares its folder.
    static bool copyBuiltAssets(const QString &readerDir);

    bool load();
    QString readerDir() const { return m_dir.path(); }
    QWebEngineView *view() const { return m_view; }
    KernelPage *page() const { return m_page; }
    KernelChannelObject *channelObject() const { return m_object; }
    ReaderFolderInterceptor *interceptor() const { return m_interceptor; }

    // One statement, awaited like the host awaits its calls; returns the statement's value.
    QVariant run(const QString &statement, int timeoutMs = 15000);
    // "window.<name>(<JSON args>);"
    static QString callText(const QString &name, const QJsonArray &args = {});
    QVariant call(const QString &name, const QJsonArray &args = {});

    // Streams the book the way the reading page does.
    void openBook(const QByteArray &epub, const QJsonObject &options, const QJsonValue &start = QJsonValue::Null,
                  const QJsonValue &locations = QJsonValue::Null, const QJsonValue &pageTable = QJsonValue::Null);

    // Messages collected so far, decoded.
    QList<QJsonObject> messages;
    // Index from which waitFor() looks; mark() moves it to the end.
    int cursor = 0;
    void mark() { cursor = messages.size(); }
    // The first message of `type` at or after the cursor that satisfies `pred`; an empty object on
    // timeout. The cursor moves past the message found. The time-out is only the bound for a
    // message that never comes: a restyle on a loaded machine with software OpenGL takes long.
    QJsonObject waitFor(const QString &type, const std::function<bool(const QJsonObject &)> &pred = {}, int timeoutMs = 60000);
    QList<QJsonObject> ofType(const QString &type, int from = 0) const;

    // A left click at a point of the web view, in its own coordinates.
    void clickAt(QPointF pos);

    static QJsonObject options(const QString &skin = QStringLiteral("night"));

private:
    QTemporaryDir m_dir;
    QWebEngineProfile *m_profile = nullptr;
    KernelPage *m_page = nullptr;
    QWebEngineView *m_view = nullptr;
    QWebChannel *m_channel = nullptr;
    KernelChannelObject *m_object = nullptr;
    ReaderFolderInterceptor *m_interceptor = nullptr;
    bool m_guard;
    QSize m_size;
};

} // namespace veskly::test
