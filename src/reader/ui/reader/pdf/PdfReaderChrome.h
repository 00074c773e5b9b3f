#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

#include "reader/features/reader/ReaderSkin.h"
#include "reader/features/reader/pdf/PdfReaderScreenState.h"

class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QSlider;
class QToolButton;

namespace veskly {

class SettingsSwitch;
class PdfTopBar;
class PdfBottomBar;

// What the PDF page's bars show; the page's state holds all of it.
struct PdfChromeInputs {
    bool visible = false;
    ReaderSkin skin;
    QString bookTitle;
    QString subtitle;
    bool hasPages = false;
    bool hasThought = false;
    bool bookmarked = false;
    int currentPage = 1;
    int pageCount = 0;
    std::optional<int> sliderPage;
    PdfBottomPanel panel = PdfBottomPanel::none;
    bool scrollMode = false;
    bool autoCrop = false;
};

struct PdfChromeActions {
    std::function<void()> back, pageThought, bookmark, search, contents;
    std::function<void(PdfBottomPanel)> togglePanel;
    std::function<void(double)> sliderDragged, sliderReleased;
    // A page number typed into the page field (1-based, within the book).
    std::function<void(int)> goToPage;
    std::function<void(bool)> scrollMode, autoCrop;
    std::function<void(const ReaderSkin&)> skin;
};

namespace pdfchrome {
// The mark of state in the PDF chrome: a bookmarked page, a page with a thought, the selected
// item, chip and skin, the slider and the crop switch.
inline const QColor accent = QColor(0xFFBC513B);
} // namespace pdfchrome

// The PDF page's two bars over the page: back, titles and the page's three actions on top; the
// page slider, the open panel and contents, skins and reading settings below. They keep no state.
class PdfReaderChrome : public QObject {
    Q_OBJECT
public:
    PdfReaderChrome(QWidget* host, PdfChromeActions actions);

    void setInputs(const PdfChromeInputs& inputs);
    // Places the bars after the host changed size.
    void relayout();
    // Above whatever the host has laid over the page since.
    void raiseBars();

    PdfTopBar* topBar() const { return m_top; }
    PdfBottomBar* bottomBar() const { return m_bottom; }

private:
    QRect topRect(bool shown) const;
    QRect bottomRect(bool shown) const;

    QWidget* m_host;
    PdfChromeInputs m_inputs;
    bool m_hasInputs = false;
    PdfTopBar* m_top;
    PdfBottomBar* m_bottom;
    QGraphicsOpacityEffect* m_topOpacity;
    QGraphicsOpacityEffect* m_bottomOpacity;
};

class PdfTopBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 56;

    PdfTopBar(const PdfChromeActions& actions, QWidget* parent);
    void setInputs(const PdfChromeInputs& inputs);

    QToolButton* backButton() const { return m_back; }
    QToolButton* thoughtButton() const { return m_thought; }
    QToolButton* bookmarkButton() const { return m_bookmark; }
    QToolButton* searchButton() const { return m_search; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_surface;
    QColor m_text;
    QToolButton* m_back;
    QLabel* m_title;
    QLabel* m_subtitle;
    QToolButton* m_thought;
    QToolButton* m_bookmark;
    QToolButton* m_search;
};

class PdfBottomBar : public QWidget {
    Q_OBJECT
public:
    PdfBottomBar(PdfChromeActions actions, QWidget* parent);
    void setInputs(const PdfChromeInputs& inputs);
    int barHeight() const;

    QWidget* sliderRow() const { return m_sliderRow; }
    QSlider* slider() const { return m_slider; }
    // The current page; a page number typed there and confirmed with Return goes to that page.
    QLineEdit* shownPageLabel() const { return m_shownPage; }
    // Puts the keyboard into the page field, its number selected.
    void focusPageEntry();
    QLabel* pageCountLabel() const { return m_pageCount; }
    // The open panel, or none.
    QWidget* panel() const { return m_panel; }
    QList<QAbstractButton*> navItems() const { return m_nav; }
    SettingsSwitch* cropSwitch() const;

    // The slider moves in hundredths of a page, so the thumb glides while the number snaps.
    static constexpr int sliderScale = 100;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuildPanel();
    QWidget* buildReadingPanel();
    QWidget* buildBackgroundPanel();

    PdfChromeActions m_actions;
    PdfChromeInputs m_inputs;
    bool m_built = false;
    QColor m_surface;
    QColor m_text;
    QWidget* m_sliderRow;
    QLineEdit* m_shownPage;
    QSlider* m_slider;
    QLabel* m_pageCount;
    QWidget* m_panelHost;
    QWidget* m_panel = nullptr;
    QList<QAbstractButton*> m_nav;
};

// A choice of the page-turn mode: a 36-high rounded box with its label centred.
class PdfModeChip : public QAbstractButton {
    Q_OBJECT
public:
    PdfModeChip(const QString& label, QWidget* parent);
    void setLook(const QColor& color, bool selected);
    bool isSelectedChip() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_color = Qt::black;
    bool m_selected = false;
};

// One skin of the background panel: a 38-high cell in the skin's own colours.
class PdfSkinCell : public QAbstractButton {
    Q_OBJECT
public:
    PdfSkinCell(const ReaderSkin& skin, const QColor& barText, bool current, QWidget* parent);
    const ReaderSkin& skin() const { return m_skin; }
    bool isCurrent() const { return m_current; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ReaderSkin m_skin;
    QColor m_barText;
    bool m_current;
};

} // namespace veskly
