#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace veskly {

// What the reading page may spend on a book: the time until its first page shows, and the memory
// of the web process that draws it, for as long as it is open. A book past either is stopped and
// shown as the error view instead of an endless "正在打开…" or a web process growing to gigabytes.
class ReadingPageBudget : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int firstPageMs = 45000;
        qint64 memoryBytes = 768LL * 1024 * 1024;
        int checkEveryMs = 500;
    };
    // The limits every page starts with (tests lower them).
    static Limits& limits();

    static inline const QString timeText = QStringLiteral("书籍打开超时，无法显示");
    static inline const QString memoryText = QStringLiteral("书籍占用内存过多，已停止显示");

    // memory: the web process's resident bytes now (0 when unknown); exceeded: called once, with
    // the text for the error view.
    ReadingPageBudget(
        std::function<qint64()> memory, std::function<void(const QString&)> exceeded, QObject* parent = nullptr);

    // The clock for the first page starts; memory is watched from here on.
    void start();
    void firstPageShown();
    void stop();
    bool isRunning() const { return m_watch.isActive(); }

private:
    void check();
    void exceed(const QString& text);

    Limits m_limits;
    std::function<qint64()> m_memory;
    std::function<void(const QString&)> m_exceeded;
    QTimer m_watch;
    QTimer m_firstPage;
};

} // namespace veskly
