#pragma once

#include <QPointer>
#include <QStackedWidget>
#include <QVariant>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace veskly {

// A navigator: a root page with pages pushed over it, only the top one shown. A pushed page is
// deleted when it is popped, and push() completes then with the value given to pop().
class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget* parent = nullptr);
    ~PageStack() override;

    void setRootPage(QWidget* page);
    QWidget* rootPage() const;

    QCoro::Task<std::optional<QVariant>> push(QWidget* page);
    // Pops the top page (never the root). False when only the root is left.
    bool pop(std::optional<QVariant> result = std::nullopt);
    // Pops the given page and every page above it.
    void popPage(QWidget* page, std::optional<QVariant> result = std::nullopt);
    int depth() const { return count(); }
    QWidget* topPage() const { return count() ? widget(count() - 1) : nullptr; }

    // The nearest stack that holds the widget.
    static PageStack* of(const QWidget* widget);

Q_SIGNALS:
    void pagePushed(QWidget* page);
    void pagePopped();

private:
    struct Entry;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace veskly
