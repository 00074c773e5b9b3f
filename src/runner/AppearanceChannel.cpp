/*
 * Switches a window between a fixed dark palette and its style's standard one when a
 * "setBrightness" call arrives on the appearance channel. The installed handler passes each call
 * to handleAppearanceCall, which checks the arguments, applies the appearance and replies once on
 * every path. The choice is kept as a property on the window itself, which is where
 * windowAppearance reads it back.
 */
#include "AppearanceChannel.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

namespace veskly::runner {

namespace {
const char* kAppearanceProperty = "vesklyAppearance";

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x1f, 0x1f, 0x1f), base(0x26, 0x26, 0x26), text(0xe8, 0xe6, 0xe3);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, base);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x87, 0x83));
    p.setColor(QPalette::Highlight, QColor(0xbc, 0x51, 0x3b));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // A setColor without a group fills all groups, so these two disabled colours must come after
    // the plain Text and ButtonText above or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6b, 0x69, 0x66));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6b, 0x69, 0x66));
    return p;
}
} // namespace

void setWindowAppearance(QWidget* window, Appearance appearance)
{
    if (!window)
        return;
    const bool dark = appearance == Appearance::Dark;
    window->setPalette(dark ? darkPalette() : window->style()->standardPalette());
    window->setProperty(kAppearanceProperty, dark ? QStringLiteral("dark") : QStringLiteral("light"));
}

Appearance windowAppearance(const QWidget* window)
{
    // A null window and one that was never given an appearance both read as Light, since an unset
    // property converts to an empty string.
    return window && window->property(kAppearanceProperty).toString() == QLatin1String("dark") ? Appearance::Dark
                                                                                               : Appearance::Light;
}

void handleAppearanceCall(const QPointer<QWidget>& window, const MethodCall& call, const MethodReply& reply)
{
    if (call.method != QLatin1String("setBrightness")) {
        reply(MethodResult::notImplemented());
        return;
    }
    const QVariant& args = call.arguments;
    if (args.typeId() != QMetaType::QVariantMap) {
        reply(MethodResult::notImplemented());
        return;
    }
    const QVariantMap map = args.toMap();
    const auto it = map.constFind(QStringLiteral("brightness"));
    // The end check must come before the iterator is read. A brightness that is not a string is
    // refused like a missing one.
    if (map.isEmpty() || it == map.constEnd() || it->typeId() != QMetaType::QString) {
        reply(MethodResult::notImplemented());
        return;
    }
    // Tested after the arguments, so a malformed call gets notImplemented even when the window is
    // gone.
    if (!window) {
        reply(MethodResult::success());
        return;
    }
    // The match is exact: "dark" gives Dark, while "light", "Dark" or any other string gives
    // Light.
    setWindowAppearance(window, it->toString() == QLatin1String("dark") ? Appearance::Dark : Appearance::Light);
    reply(MethodResult::success());
}

void serveAppearanceChannel(BinaryMessenger* messenger, QWidget* window)
{
    MethodChannel channel(messenger, QString::fromLatin1(kAppearanceChannel));
    QPointer<QWidget> weak = window;
    channel.setMethodCallHandler(
        [weak](const MethodCall& call, const MethodReply& reply) { handleAppearanceCall(weak, call, reply); });
}

} // namespace veskly::runner
