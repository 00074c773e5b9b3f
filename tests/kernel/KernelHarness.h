#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSize>
#include <QTemporaryDir>
#include <QUrl>
#include <QStringList>

#include <functional>
#include <memory>

#include "reader/web/WebViewReaderBridge.h"

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace veskly::test {

// Drives the built kernel in a web view: copies the assets to a temporary reader folder, loads the
// page, streams books, makes calls and collects the posted messages. The page, its request guard
// and its channel object are the program's own. Without `guardNavigation` the main frame may leave
// the kernel page, so a test can put a foreign page in front of the channel.
class KernelHarness : public QObject {
    Q_OBJECT
public:
    explicit KernelHarness(QSize size = QSize(760, 900), bool guardNavigation = true);
    ~KernelHarness() override;

    // The built assets: <build>/bin/assets/reader.
    static QString builtAssetsDir();
    // Copies the built assets into `readerDir`, as the reading page prepares its folder.
    static bool copyBuiltAssets(const QString& readerDir);

    bool load();
    QString readerDir() const { return m_dir.path(); }
    QWebEngineView* view() const { return m_view; }
    ReaderKernelPage* page() const { return m_page; }
    ReaderChannelObject* channelObject() const { return m_object; }
    ReaderFolderInterceptor* interceptor() const { return m_interceptor; }
    // The kernel's console so far: "<level> <message>".
    const QStringList& console() const { return m_console; }

    // One statement, awaited like the host awaits its calls; returns the statement's value.
    QVariant run(const QString& statement, int timeoutMs = 15000);
    // "window.<name>(<JSON args>);"
    static QString callText(const QString& name, const QJsonArray& args = {});
    QVariant call(const QString& name, const QJsonArray& args = {});

    // Streams the book the way the reading page does.
    void openBook(const QByteArray& epub, const QJsonObject& options, const QJsonValue& start = QJsonValue::Null,
        const QJsonValue& locations = QJsonValue::Null, const QJsonValue& pageTable = QJsonValue::Null);

    // Messages collected so far, decoded.
    QList<QJsonObject> messages;
    // Index from which waitFor() looks; mark() moves it to the end.
    int cursor = 0;
    void mark() { cursor = messages.size(); }
    // The first message of `type` at or after the cursor that satisfies `pred`; an empty object on
    // timeout. The cursor moves past the message found. The time-out is only the bound for a
    // message that never comes: a restyle on a loaded machine with software OpenGL takes long.
    QJsonObject waitFor(
        const QString& type, const std::function<bool(const QJsonObject&)>& pred = {}, int timeoutMs = 60000);
    QList<QJsonObject> ofType(const QString& type, int from = 0) const;

    // A left click at a point of the web view, in its own coordinates.
    void clickAt(QPointF pos);

    static QJsonObject options(const QString& skin = QStringLiteral("night"));

private:
    QTemporaryDir m_dir;
    QWebEngineProfile* m_profile = nullptr;
    ReaderKernelPage* m_page = nullptr;
    QWebEngineView* m_view = nullptr;
    QWebChannel* m_channel = nullptr;
    ReaderChannelObject* m_object = nullptr;
    ReaderFolderInterceptor* m_interceptor = nullptr;
    QStringList m_console;
    bool m_guard;
    QSize m_size;
};

} // namespace veskly::test
