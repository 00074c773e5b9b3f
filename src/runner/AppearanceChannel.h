#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/MethodChannel.h"

namespace veskly::runner {

inline constexpr const char* kAppearanceChannel = "reader/desktop_appearance";

enum class Appearance { Light, Dark };

// Gives a window the light or dark appearance: its palette, and a property that says which.
void setWindowAppearance(QWidget* window, Appearance appearance);
Appearance windowAppearance(const QWidget* window);

// Handles one call on "reader/desktop_appearance". The window is held weakly: after it is gone,
// a valid call is still answered with no value.
void handleAppearanceCall(const QPointer<QWidget>& window, const MethodCall& call, const MethodReply& reply);

// Opens the channel on the messenger and sets the handler.
void serveAppearanceChannel(BinaryMessenger* messenger, QWidget* window);

} // namespace veskly::runner
