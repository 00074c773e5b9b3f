#pragma once

#include <QFrame>
#include <QList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace veskly {

// A titled card of settings rows, a thin divider between rows starting under their texts.
class SettingsGroup : public QWidget {
    Q_OBJECT
public:
    SettingsGroup(const QString& title, QList<QWidget*> rows, QWidget* parent = nullptr);

    QString title() const;
    QList<QWidget*> rows() const { return m_rows; }

private:
    void restyle();

    QLabel* m_title;
    QFrame* m_card;
    QList<QWidget*> m_rows;
    QList<QFrame*> m_dividers;
};

} // namespace veskly
