#pragma once

#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

namespace veskly {

// The sheet "添加书籍": pick one EPUB or PDF file, or scan a folder. Each entry first closes the sheet
// and then runs its action.
class ImportBookSheet {
public:
    static QCoro::Task<> show(QWidget* context, std::function<void()> pickFile, std::function<void()> scan);

    // The sheet's content (the tip box and the two entries); the callbacks close nothing themselves.
    static QWidget* buildBody(std::function<void()> onPick, std::function<void()> onScan);
    // The header tag "支持 .epub / .pdf".
    static QWidget* buildEpubBadge();
};

} // namespace veskly
