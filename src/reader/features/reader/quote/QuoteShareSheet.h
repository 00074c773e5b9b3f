#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

class QWidget;

namespace veskly {

// Opens the quote card page for a passage: the passage, book title and author, chapter title (may
// be none or empty), the time to print and the thought texts. Completes when the page closes;
// callers need not wait, and no failure reaches them.
QCoro::Task<> showQuoteShareSheet(QWidget *context, QString text, QString bookTitle, QString author,
                                  std::optional<QString> chapterTitle, QDateTime time, QStringList thoughts = {});

} // namespace veskly
