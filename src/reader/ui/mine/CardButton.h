#pragma once

#include <QAbstractButton>

class QPainter;

namespace veskly {

// A whole card that is one click target: rounded, bordered, tinted under the pointer. Subclasses
// draw their content over paintCard().
class CardButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CardButton(const QString& name, QWidget* parent = nullptr);

protected:
    // The card's ground, border and hover tint.
    void paintCard(QPainter& p) const;
};

} // namespace veskly
