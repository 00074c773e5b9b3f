#pragma once

#include <QStringList>

namespace veskly {
class PluginRegistry;
}

namespace veskly::runner {

// The native plugins, in the order they are registered.
QStringList generatedPluginNames();

// Asks the registry for one registrar per plugin, in order, and registers each plugin's service.
void registerGeneratedPlugins(PluginRegistry* registry);

} // namespace veskly::runner
