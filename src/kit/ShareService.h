#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/ShareRequest.h"

class QWidget;

namespace veskly {

// The desktop stand-in for a system share sheet: a small panel offering to save the file
// elsewhere, to copy it to the clipboard, or to open it with its default application.
//
// Screens ask ShareService::current(); tests install their own service (or override
// chooseAction) so nothing waits for a dialog.
class ShareService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Offers the file and runs the chosen action. Completes when the panel has closed and the
    // action is done; throws ShareError when the action fails. Dismissing the panel is no error.
    virtual QCoro::Task<> shareFile(QWidget* context, ShareFileRequest request);

    // Asks which action to take; none when the user closes the panel without choosing.
    virtual QCoro::Task<std::optional<ShareAction>> chooseAction(QWidget* context, ShareFileRequest request);

    // The actions. saveAs returns false when the user cancels the save panel.
    bool saveAs(QWidget* parent, const ShareFileRequest& request);
    void copyToClipboard(const ShareFileRequest& request);
    void openWithDefaultApp(const ShareFileRequest& request);

    static ShareService& current();
    static void setCurrent(ShareService* service);
};

} // namespace veskly
