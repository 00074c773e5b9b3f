#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QToolButton;

namespace veskly {

// "存储管理": how much the data folder takes, and the clean-up of the reader's temporary
// folders. A page of its own when pushed on a navigator (with a back button), or the body of a
// settings tab.
class StorageManagementScreen : public QWidget {
    Q_OBJECT
public:
    explicit StorageManagementScreen(QWidget* parent = nullptr);

    QString sizeLabel() const;

    QCoro::Task<> _calculateCacheSize();
    QCoro::Task<> _cleanReaderTempCache();

Q_SIGNALS:
    // A measurement has ended (with a size or "未知").
    void measured();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyTheme();

    QToolButton* m_back = nullptr;
    QLabel* m_size = nullptr;
    QWidget* m_card = nullptr;
};

} // namespace veskly
