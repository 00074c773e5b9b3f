#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "reader/features/reader/ReaderOptions.h"
#include "reader/features/reader/ReaderPageTypes.h"
#include "reader/ui/reader/ReaderChromeParts.h"

class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QToolButton;
class QGraphicsOpacityEffect;

namespace veskly {

// What the chrome shows; it keeps no state of its own, the reading page owns all of it.
struct ReaderChromeInputs {
    bool visible = false;
    ReaderOptions options;
    QString bookTitle;
    std::optional<QString> chapterTitle;
    bool bookmarked = false;
    ReaderBottomPanelMode bottomPanel = ReaderBottomPanelMode::none;
    double safeTop = 0;
    double safeBottom = 0;
};

struct ReaderChromeCallbacks {
    std::function<void()> back;
    std::function<void()> bookmark;
    std::function<void()> search;
    std::function<void()> contents;
    std::function<void()> background;
    std::function<void()> typography;
    std::function<void(const ReaderOptions&)> optionsChanged;
};

class ReaderTopBar;
class ReaderBottomBar;

// The reading page's two bars over the page area: back, titles, bookmark and search on top;
// contents, background and typography below, with the inline typography or background panel.
class ReaderChrome : public QObject {
    Q_OBJECT
public:
    // The bars become children of host and are laid over its whole area.
    ReaderChrome(QWidget* host, ReaderChromeCallbacks callbacks);
    ~ReaderChrome() override;

    void setInputs(const ReaderChromeInputs& inputs);
    // Places the bars after the host changed size.
    void relayout();

    ReaderTopBar* topBar() const { return m_top; }
    ReaderBottomBar* bottomBar() const { return m_bottom; }

private:
    QPoint topShown() const;
    QPoint topHidden() const;
    QPoint bottomShown() const;
    QPoint bottomHidden() const;

    QWidget* m_host;
    ReaderChromeCallbacks m_callbacks;
    ReaderChromeInputs m_inputs;
    bool m_hasInputs = false;
    ReaderTopBar* m_top;
    ReaderBottomBar* m_bottom;
    QGraphicsOpacityEffect* m_topOpacity;
    QGraphicsOpacityEffect* m_bottomOpacity;
};

class ReaderTopBar : public QWidget {
    Q_OBJECT
public:
    ReaderTopBar(const ReaderChromeCallbacks& callbacks, QWidget* parent);
    void setInputs(const ReaderChromeInputs& inputs);
    int barHeight() const { return 56 + m_safeTop; }

    QToolButton* backButton() const { return m_back; }
    QToolButton* bookmarkButton() const { return m_bookmark; }
    QToolButton* searchButton() const { return m_search; }
    QLabel* chapterLabel() const { return m_chapter; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QColor m_surface;
    QColor m_text;
    int m_safeTop = 0;
    QString m_bookTitle;
    QToolButton* m_back;
    QLabel* m_title;
    QLabel* m_chapter;
    QToolButton* m_bookmark;
    QToolButton* m_search;
};

class ReaderBottomBar : public QWidget {
    Q_OBJECT
public:
    ReaderBottomBar(const ReaderChromeCallbacks& callbacks, QWidget* parent);
    void setInputs(const ReaderChromeInputs& inputs);
    int barHeight() const;
    QWidget* panel() const { return m_panel; }
    QList<QWidget*> actions() const { return m_actions; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildPanel();
    // The panel of a mode (none for ReaderBottomPanelMode::none), made for the parent.
    QWidget* makePanel(ReaderBottomPanelMode mode, QWidget* parent);

    ReaderChromeCallbacks m_callbacks;
    ReaderChromeInputs m_inputs;
    bool m_built = false;
    QColor m_surface;
    QColor m_text;
    QWidget* m_panelHost;
    QWidget* m_panel = nullptr;
    QList<QWidget*> m_actions;
};

} // namespace veskly
