#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

#include <qcoro/qcorotask.h>

#include "reader/features/reader/quote/QuoteScreenState.h"
#include "reader/features/reader/quote/QuoteShareRequest.h"
#include "reader/ui/parts/Routes.h"

class QAbstractButton;
class QScrollArea;
class QVariantAnimation;

namespace veskly {

class AppDatabase;
class QuoteCardView;

// The quote card page: the card over a dimmed window, the thought toggle, and either the action bar
// or the template panel at the bottom. It closes on a tap on the backdrop or Esc, which first close
// the template panel when it is open.
class QuoteScreen : public QWidget {
    Q_OBJECT
public:
    explicit QuoteScreen(QuoteShareRequest input, AppDatabase* database = nullptr, QWidget* parent = nullptr);
    ~QuoteScreen() override;

    QuoteScreenState& state() { return *m_state; }
    QuoteCardView* cardView() const { return m_cardView; }
    // A back request: closes the template panel, else the page.
    void requestBack();

    // The page's duration of fading in and out.
    static constexpr int kFadeMs = 300;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildActionBar();
    QWidget* buildTemplatePanel();
    QWidget* buildThoughtToggle();
    QWidget* buildBusyOverlay();
    void refresh();
    void relayout();
    void crossFade(bool panelOpen);
    void fade(double from, double to, std::function<void()> done);
    void closePage();
    bool isTopRoute() const;

    std::unique_ptr<QuoteScreenState> m_state;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QuoteCardView* m_cardView = nullptr;
    QWidget* m_actionBar = nullptr;
    QWidget* m_templatePanel = nullptr;
    QWidget* m_thoughtToggle = nullptr;
    QWidget* m_busyOverlay = nullptr;
    QList<QAbstractButton*> m_choices;
    QPointer<QVariantAnimation> m_panelFade;
    bool m_shownPanel = false;
    bool m_closing = false;
    bool m_faded = false;
};

// The quote card page for a passage given in parts (the routes open it for a QuoteShareRequest).
QCoro::Task<> showQuoteShareSheet(QWidget* context, QString text, QString bookTitle, QString author,
    std::optional<QString> chapterTitle, QDateTime time, QStringList thoughts = {},
    std::optional<QString> bookId = std::nullopt);

} // namespace veskly
