#pragma once

#include <QColor>
#include <QList>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

#include "platform/StyleColor.h"
#include "reader/data/Highlight.h"
#include "reader/features/reader/ReaderDesktopModel.h"

class QLabel;
class QToolButton;
class QPushButton;
class QVBoxLayout;

namespace veskly {

inline const QColor desktopReaderAccent = accentColor();

// The bar above the desktop reading page: back, contents, search, the title, the width switch,
// typography, bookmark, notes and focus mode. It holds no reading state.
class DesktopReaderTopBar : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString bookTitle;
        QString chapterTitle;
        QColor background = Qt::white;
        QColor foreground = Qt::black;
        bool contentsOpen = false;
        bool notesOpen = false;
        bool focusMode = false;
        bool bookmarked = false;
        int notesCount = 0;
        DesktopReaderWidthMode widthMode = DesktopReaderWidthMode::focused;

        bool operator==(const Inputs&) const = default;
    };
    struct Actions {
        std::function<void()> back, contents, search, widthMode, typography, bookmark, notes, focusMode;
    };

    DesktopReaderTopBar(Actions actions, QWidget* parent = nullptr);
    void setInputs(const Inputs& inputs);

    static QString titleText(const QString& bookTitle, const QString& chapterTitle);

    QToolButton* button(const QString& name) const;
    QPushButton* widthSwitch() const { return m_width; }
    QLabel* titleLabel() const { return m_title; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* addIconButton(const QString& name, const QString& tooltip, const std::function<void()>& action);
    Actions m_actions;
    Inputs m_inputs;
    bool m_hasInputs = false;
    QLabel* m_title = nullptr;
    QPushButton* m_width = nullptr;
    QList<QToolButton*> m_buttons;
};

// An invisible page-turn area in a side margin; a circle with a chevron fades in on hover.
class DesktopEdgeTurnButton : public QWidget {
    Q_OBJECT
public:
    DesktopEdgeTurnButton(bool next, std::function<void()> action, QWidget* parent = nullptr);
    void setForeground(const QColor& color);
    bool isNext() const { return m_next; }
    bool isHovered() const { return m_hovered; }
    double circleOpacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void animateTo(double target);
    bool m_next;
    std::function<void()> m_action;
    QColor m_foreground = Qt::black;
    bool m_hovered = false;
    double m_opacity = 0;
    QVariantAnimation m_animation;
};

// The small floating offer to jump where another device has read to.
class DesktopRemoteProgressBanner : public QWidget {
    Q_OBJECT
public:
    DesktopRemoteProgressBanner(std::function<void()> jump, std::function<void()> ignore, QWidget* parent = nullptr);
    void setInputs(double fraction, const QColor& background, const QColor& foreground);
    static QString text(double fraction);
    QLabel* label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_icon = nullptr;
    QLabel* m_label = nullptr;
    QPushButton* m_jump = nullptr;
    QToolButton* m_ignore = nullptr;
    QColor m_background = Qt::white;
    QColor m_foreground = Qt::black;
};

// The book's highlights with their first thought, in a panel at the right edge.
class DesktopBookNotesDrawer : public QWidget {
    Q_OBJECT
public:
    DesktopBookNotesDrawer(std::function<void(const QString& id)> onOpen,
        std::function<void(const Highlight&)> onLocate, std::function<void()> onClose, QWidget* parent = nullptr);
    void setInputs(const QList<Highlight>& highlights, const QColor& background, const QColor& foreground);
    // The highlights in book order; the list given stays as it is.
    static QList<Highlight> sortedByPosition(QList<Highlight> highlights);
    QLabel* header() const { return m_header; }
    QWidget* listBody() const { return m_body; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(const QString&)> m_onOpen;
    std::function<void(const Highlight&)> m_onLocate;
    std::function<void()> m_onClose;
    QColor m_background = Qt::white;
    QColor m_foreground = Qt::black;
    QLabel* m_header = nullptr;
    QToolButton* m_close = nullptr;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_bodyLayout = nullptr;
};

} // namespace veskly
