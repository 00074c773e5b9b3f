/*
 * Declares a sheet that owns one query session and puts it on screen as a scrollable list with an
 * input bar of its own. The bar knows nothing of the session: it gives text out through its send
 * signal and takes its enabled and busy flags in through setState. The sheet's height is kept as a
 * share, not in pixels, and a separate signal tells the outside about full height.
 */
#pragma once

#include <QFrame>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

#include "reader/features/ai/ReaderQuerySession.h"
#include "reader/features/reader/ReaderSkin.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

namespace veskly {

// The follow-up field and its send button.
class ReaderFollowUpInputBar : public QFrame {
    Q_OBJECT
public:
    ReaderFollowUpInputBar(QColor text, QColor hint, QColor fill, QColor border, QWidget* parent = nullptr);
    void setState(bool canSend, bool isBusy);
    QPlainTextEdit* field() const { return m_field; }
    QToolButton* sendButton() const { return m_send; }

Q_SIGNALS:
    void send(const QString& text);
    void focused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Hides the QWidget::update overloads inside this class, so a plain update() here runs this
    // method; a repaint request has to be written QWidget::update().
    void update();
    QPlainTextEdit* m_field;
    QToolButton* m_send;
    bool m_canSend = false;
    bool m_busy = false;
};

// The AI companion over the reading page: the passage, the streamed answers, follow-ups.
class ReaderQuerySheet : public QFrame {
    Q_OBJECT
public:
    ReaderQuerySheet(ReaderQueryInputs inputs, std::function<void(const QString&)> onSearch, ReaderSkin skin,
        SettingsController& settings, QWidget* parent = nullptr);
    ~ReaderQuerySheet() override;
    using QFrame::show;

    // Shows the companion over context's window; completes when it closes.
    static QCoro::Task<> show(
        QWidget* context, ReaderQueryInputs inputs, std::function<void(const QString&)> onSearch, ReaderSkin skin);

    // Inside its modal the sheet is dragged by its handle between these shares of the height
    // available to it, and comes to rest on one of the two.
    static constexpr double kMinSheetSize = 0.62;
    // With 800 pixels available, the two shares come to 496 and 800.
    static constexpr double kMaxSheetSize = 1.0;

    // Dereferences the owning pointer without a test, so the session must exist by then; the
    // reference is good no longer than the sheet.
    ReaderQuerySession& session() { return *m_session; }
    ReaderFollowUpInputBar* inputBar() const { return m_bar; }
    QWidget* conversation() const { return m_list; }
    QScrollArea* conversationScroll() const { return m_scroll; }
    QWidget* dragHandle() const { return m_handle; }
    double sheetSize() const { return m_sheetSize; }
    bool isFullHeight() const { return m_fullHeight; }

Q_SIGNALS:
    void fullHeightChanged(bool fullHeight);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setSheetSize(double size);
    void animateSheetSize(double size);
    void onSheetSizeChanged();
    void onFocusChanged();
    int availableHeight() const;
    int topInset() const;
    void rebuild();
    QWidget* buildNoKeyGuide();
    QWidget* buildLine(int index);
    QCoro::Task<> openSettingsAndRetry();
    QCoro::Task<> showModePicker();
    void scrollToBottom(bool force);
    void copySingleContent(const QString& text);

    std::unique_ptr<ReaderQuerySession> m_session;
    std::function<void(const QString&)> m_onSearch;
    ReaderSkin m_skin;
    // Held by reference, so the settings controller has to outlive the sheet.
    SettingsController& m_settings;
    // Pointers without an initializer hold no usable value until the constructor sets them;
    // m_noKey alone among the raw pointers starts as null and so can be tested.
    QVBoxLayout* m_column;
    QWidget* m_handle;
    QPushButton* m_modeChip;
    QScrollArea* m_scroll;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    QWidget* m_noKey = nullptr;
    ReaderFollowUpInputBar* m_bar;
    QVariantAnimation* m_sizeAnimation;
    QVariantAnimation* m_scrollAnimation;
    int m_scrollStart = 0;
    // Starts at the lower share, in step with m_fullHeight being false.
    double m_sheetSize = kMinSheetSize;
    bool m_fullHeight = false;
    bool m_dragging = false;
    double m_dragStartSize = kMinSheetSize;
    double m_dragStartY = 0;
};

} // namespace veskly
