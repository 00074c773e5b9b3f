#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

#include <optional>

namespace veskly {

// A widget that draws its items itself (no widget per item) says where one of them stands, so the
// probe can answer for it as for a widget.
class ProbedItems {
public:
    virtual ~ProbedItems();
    // The item's rectangle in the widget's own coordinates; none when no item has that name.
    virtual std::optional<QRect> probedItemRect(const QString& name) const = 0;
};

// Where the program's widgets stand, answered to the tests that drive the real program with real
// input: they ask for a widget by object name, accessible name or shown text and click where it
// really is, whatever the layout or the machine's speed. Dormant in every normal run: it listens
// only when the environment names its socket, and only inside the user's private runtime folder.
//
// One request per line, one JSON answer per line:
//   {"op":"locate","name":N[,"within":W][,"item":I][,"window":T]}
//       the widget (or, with "item", an item that widget draws: see ProbedItems; the rows of an item
//       view by their text or as "#<row>"); "within" narrows the search to the descendants of a
//       widget named W, "window" to the top-level window titled T.
//       {"found":true,"class","name","text" (a button's or label's, what a field holds unless it
//       hides it: then "secret":true),"window","rect":[x,y,w,h] on the screen,"shown":[…] the part
//       not clipped away by its ancestors,"visible","enabled","onTop" (a click at the middle of
//       "shown" reaches it),"focused" (it or a widget inside it has the keys),"checked" (checkable
//       buttons, and widgets with a bool property "on"),"settling" (see kSettlingProperty),
//       "matches"}, or {"found":false}.
//   {"op":"focus"}    the widget with the keyboard focus: {"class","name","window"} or {}.
//   {"op":"windows"}  the visible top-level windows: [{"title","class","name","xid","rect","active"}].
class WidgetProbe {
public:
    // Holds the name of the socket file, a plain name placed in XDG_RUNTIME_DIR.
    static constexpr const char* kSocketVariable = "VESKLY_WIDGET_PROBE";
    // A widget whose content is about to move (data still loading that lays it out anew) sets this
    // property true until it is done; the probe reports everything inside it as settling.
    static constexpr const char* kSettlingProperty = "probeSettling";

    // Starts listening when the variable is set, its value a plain file name and XDG_RUNTIME_DIR a
    // folder of this user with mode 0700; otherwise opens nothing. Call once the application exists.
    static void listenIfAsked();

    // The answer to one request line.
    static QByteArray answer(const QByteArray& request);
};

} // namespace veskly
