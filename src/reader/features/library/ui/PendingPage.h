#pragma once

#include <QWidget>

#include <optional>

#include "reader/features/library/Book.h"

namespace veskly {

// A full page for a screen that this build does not have yet: a back button, a title and a short
// note. Pushed like the real page would be, so the paths that open it already work.
class PendingPage : public QWidget {
    Q_OBJECT
public:
    PendingPage(const QString& title, const QString& note, QWidget* parent = nullptr);
};

// The reader page of the book, or, when this build has no reader for its format, a page that says so.
QWidget* openableReaderScreen(const Book& book, std::optional<QString> initialCfi = std::nullopt);

} // namespace veskly
