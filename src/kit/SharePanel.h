#pragma once

#include <QFrame>

#include <functional>

class QPushButton;

namespace veskly {

// The panel of the desktop share layer: the file's title and subject over three actions and
// "取消". Each action button carries the ShareAction it stands for in the property "shareAction".
class SharePanel : public QFrame {
    Q_OBJECT
public:
    SharePanel(const QString& title, const QString& subject, std::function<void(int action)> onChoose,
        std::function<void()> onCancel, QWidget* parent = nullptr);

    QList<QPushButton*> actionButtons() const { return m_actions; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QPushButton*> m_actions;
    QPushButton* m_cancel = nullptr;
};

} // namespace veskly
