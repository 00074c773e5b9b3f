#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

namespace veskly {

class BinaryMessenger;

// What one plugin gets from the registry: the messenger, and a place to publish the service object
// through which App reaches the plugin's facility.
class PluginRegistrar {
public:
    PluginRegistrar(QString pluginName, BinaryMessenger* messenger, QWidget* view);

    const QString& pluginName() const { return m_pluginName; }
    BinaryMessenger* messenger() const { return m_messenger; }
    // The engine's content view; its window() is the program's main window.
    QWidget* view() const { return m_view; }
    void publish(QObject* service);
    QObject* service() const { return m_service; }

private:
    QString m_pluginName;
    BinaryMessenger* m_messenger;
    QPointer<QWidget> m_view;
    QPointer<QObject> m_service;
};

// Hands out one registrar per plugin name and remembers the order in which they were asked for.
class PluginRegistry {
public:
    PluginRegistry(BinaryMessenger* messenger, QWidget* view);
    ~PluginRegistry();

    PluginRegistrar* registrarForPlugin(const QString& pluginName);
    bool hasPlugin(const QString& pluginName) const;
    QStringList pluginNames() const;
    QObject* service(const QString& pluginName) const;

    template <typename T> T* service(const QString& pluginName) const { return qobject_cast<T*>(service(pluginName)); }

private:
    BinaryMessenger* m_messenger;
    QPointer<QWidget> m_view;
    std::vector<std::unique_ptr<PluginRegistrar>> m_registrars;
};

} // namespace veskly
