#pragma once

#include <QString>
#include <QWidget>

#include "platform/widgets/FilePicker.h"

namespace veskly::test {

// Points the program at the starter books of the build and at no account server (a closed loopback
// port), and, unless told otherwise, gives it the user's stored privacy consent as a previous start
// would have left it, so the home view is built at once.
void prepareShellTest(bool withStoredConsent = true);

// The consent flag a previous start stored, and the program's account configuration recorded
// (build 0: no changelog prompt) so the gates can read it.
void giveStoredConsent();

// A file picker that answers with a prepared path (or throws), and remembers what it was asked.
class ScriptedFilePicker : public FilePicker {
public:
    QString answer;
    bool fail = false;
    int calls = 0;
    QString lastFilter;
    QString openFile(QWidget* parent, const QString& title, const QString& filter) override;
};

// Clicks the widget's centre (left button).
void clickWidget(QWidget* widget);

} // namespace veskly::test
