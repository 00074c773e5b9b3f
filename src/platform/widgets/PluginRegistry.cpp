/*
 * Keeps one registrar per plugin name in a list searched from the front, so names come out in the
 * order of first request. A plugin publishes its service on its registrar, and service() later
 * finds it by name.
 */
#include "PluginRegistry.h"

namespace veskly {

PluginRegistrar::PluginRegistrar(QString pluginName, BinaryMessenger* messenger, QWidget* view)
    : m_pluginName(std::move(pluginName))
    , m_messenger(messenger)
    , m_view(view)
{
}

void PluginRegistrar::publish(QObject* service)
{
    m_service = service;
}

PluginRegistry::PluginRegistry(BinaryMessenger* messenger, QWidget* view)
    : m_messenger(messenger)
    , m_view(view)
{
}

PluginRegistry::~PluginRegistry() = default;

PluginRegistrar* PluginRegistry::registrarForPlugin(const QString& pluginName)
{
    for (const auto& r : m_registrars) {
        if (r->pluginName() == pluginName)
            return r.get();
    }
    // Each registrar is allocated on its own, so pointers handed out earlier stay valid when the
    // vector grows.
    m_registrars.push_back(std::make_unique<PluginRegistrar>(pluginName, m_messenger, m_view));
    return m_registrars.back().get();
}

bool PluginRegistry::hasPlugin(const QString& pluginName) const
{
    for (const auto& r : m_registrars) {
        if (r->pluginName() == pluginName)
            return true;
    }
    return false;
}

QStringList PluginRegistry::pluginNames() const
{
    QStringList names;
    for (const auto& r : m_registrars)
        names << r->pluginName();
    return names;
}

QObject* PluginRegistry::service(const QString& pluginName) const
{
    for (const auto& r : m_registrars) {
        // Still null if the plugin has published nothing or its service has been destroyed.
        if (r->pluginName() == pluginName)
            return r->service();
    }
    return nullptr;
}

} // namespace veskly
