#pragma once

#include <QList>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

#include "account/models/Feedback.h"

class QVBoxLayout;
class QToolButton;

namespace veskly {

class PageBar;

// "我的反馈": the reports sent from this device, newest as the server orders them, each with its
// status, screenshots and the maker's reply. The refresh button in the title bar loads the list again.
class FeedbackHistoryScreen : public QWidget {
    Q_OBJECT
public:
    explicit FeedbackHistoryScreen(QWidget* parent = nullptr);

    bool isLoading() const { return m_loading; }
    const std::optional<QList<FeedbackItem>>& items() const { return m_items; }
    const std::optional<QString>& error() const { return m_error; }
    PageBar* pageBar() const { return m_bar; }
    QToolButton* refreshButton() const { return m_refresh; }

    QCoro::Task<> loadHistory();

    // "2026-01-05 09:07" in local time; empty below 1.
    static QString formatTime(qint64 createdAtMs);

Q_SIGNALS:
    void rebuilt();

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    QWidget* buildHistoryItem(const FeedbackItem& item, bool dark);

    bool m_loading = false;
    std::optional<QList<FeedbackItem>> m_items;
    std::optional<QString> m_error;
    bool m_builtDark = false;
    PageBar* m_bar = nullptr;
    QToolButton* m_refresh = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
};

} // namespace veskly
