#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "platform/Clock.h"

namespace veskly {

// Saves the reading position of a PDF as "pdf:p=<page>" with the fraction read, 600 ms after the
// last page change, so a run of turns writes the books preference once. flushNow() saves at once;
// flushBeforeQuit() does it while the application is already leaving its event loop.
class PdfProgressSaver : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 saveDelayMs = 600;
    // How long a quit waits for the save to reach the disk.
    static constexpr int quitFlushLimitMs = 2000;

    struct Position {
        int page = 1;
        int pageCount = 0;
    };

    PdfProgressSaver(QString bookId, std::function<Position()> position, QObject* parent = nullptr);

    void schedule();
    bool isPending() const { return m_timer.isActive(); }
    void cancel() { m_timer.stop(); }
    // Nothing is written while the document has no pages.
    QCoro::Task<> flushNow();
    // The loop has ended (the application quits): runs the save by turning the loop by hand, for
    // at most quitFlushLimitMs.
    void flushBeforeQuit();

    // Writes the position without needing the saver (used when its page is going away).
    static QCoro::Task<> save(QString bookId, int page, int pageCount);

    // The fraction read: page / count clamped to 0..1; 0 while there are no pages.
    static double percentage(int page, int pageCount);

    int savesWritten() const { return m_saves; }

private:
    QString m_bookId;
    std::function<Position()> m_position;
    OneShotTimer m_timer;
    int m_saves = 0;
};

} // namespace veskly
