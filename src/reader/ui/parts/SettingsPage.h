#pragma once

#include <QWidget>

class QVBoxLayout;

namespace veskly {

class PageBar;

// The frame of a settings-style page: a title bar whose back arrow shows only when the page was
// pushed over another, over a scrolling column of groups on the settings background.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(const QString& title, QWidget* parent = nullptr);

    PageBar* pageBar() const { return m_bar; }
    QVBoxLayout* column() const { return m_column; }

    static QColor background(bool dark);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void restyle();

    PageBar* m_bar;
    QVBoxLayout* m_column;
};

} // namespace veskly
