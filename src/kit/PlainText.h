#pragma once

#include <QString>
#include <QStringList>

class QLabel;
class QWidget;

namespace veskly {

// Text that comes from a book, a drive, a server or the user is shown as written. Qt reads a
// label's or a tooltip's text as rich text as soon as it looks like markup, and rich text loads
// any file an <img> names: a book title must never be able to do that.

// A label that shows its text as plain text.
QLabel* plainLabel(const QString& text = {}, QWidget* parent = nullptr);

// A tooltip text that shows `text` as written, markup and entities included.
QString plainToolTip(const QString& text);

// Program-made rich text around outside text: `markup` is ours, with "%1", "%2"… standing for the
// `plain` texts, which are escaped before they take their places.
QString richTextWith(const QString& markup, const QStringList& plain);

} // namespace veskly
