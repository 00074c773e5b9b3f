#pragma once

#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "PluginRegistry.h"
#include "platform/MethodChannel.h"

namespace veskly {

class Engine;

// The one symbol the App library exports. It is called once, on the event loop, after the runner
// has registered its plugins.
using AppEntry = int (*)(Engine* engine);
inline constexpr const char* kAppEntrySymbol = "veskly_app_main";

// Names under which the runner's plugins publish their services.
namespace plugins {
inline constexpr const char* kDeepLinks = "app_links";
inline constexpr const char* kFileSelector = "file_selector";
inline constexpr const char* kFilePicker = "file_picker";
inline constexpr const char* kInAppBrowser = "in_app_browser";
inline constexpr const char* kLocalAuth = "local_auth";
inline constexpr const char* kPackageInfo = "package_info";
inline constexpr const char* kPdfium = "pdfium_libs";
inline constexpr const char* kScreenInfo = "screen_info";
inline constexpr const char* kShare = "share";
inline constexpr const char* kPreferences = "preferences";
inline constexpr const char* kSqlite = "sqlite_libs";
inline constexpr const char* kUrlLauncher = "url_launcher";
inline constexpr const char* kWakeLock = "wakelock";
inline constexpr const char* kWebView = "webview";
inline constexpr const char* kWindowManager = "window_manager";
} // namespace plugins

// Hosts App: owns the messenger, the plugin registry and the content view that App fills. The
// runner puts the view into its window; App's entry builds its root widget inside it.
class Engine : public QObject {
    Q_OBJECT
public:
    explicit Engine(QObject* parent = nullptr);
    ~Engine() override;

    BinaryMessenger* messenger() const { return m_messenger; }
    PluginRegistry* registry() const { return m_registry.get(); }
    QWidget* view() const { return m_view; }

    // Loads App from a shared library and queues its entry for the next turn of the event loop.
    bool loadApp(const QString& libraryPath, QString* error = nullptr);
    // Same, for a library whose entry is already at hand (tests).
    void runEntry(AppEntry entry);

    // Where the runner looks for App: beside the executable, then in ../lib.
    static QString defaultAppLibraryPath();

Q_SIGNALS:
    void appStarted(int result);

private:
    BinaryMessenger* m_messenger;
    QPointer<QWidget> m_view;
    std::unique_ptr<PluginRegistry> m_registry;
    std::unique_ptr<QLibrary> m_library;
};

} // namespace veskly
