#pragma once

#include <QObject>
#include <QThread>

#include <functional>

namespace veskly {

// The one background thread on which the SQLite connection lives. Jobs run one at a time, in the
// order they were posted.
class DatabaseWorker : public QThread {
    Q_OBJECT
public:
    explicit DatabaseWorker(QObject* parent = nullptr);
    // Runs every job posted before, then ends the thread.
    ~DatabaseWorker() override;

    void post(std::function<void()> job);

private:
    QObject* m_context = nullptr;
};

} // namespace veskly
