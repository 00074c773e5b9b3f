#pragma once

#include <QString>
#include <QWidget>

#include "platform/FilePicker.h"

namespace veskly::test {

// Points the program at the starter books of the build and clears the process-wide state a
// screen test touches.
void prepareShellTest();

// A file picker that answers with a prepared path (or throws), and remembers what it was asked.
class ScriptedFilePicker : public FilePicker
{
public:
    QString answer;
    bool fail = false;
    int calls = 0;
    QString lastFilter;
    QString openFile(QWidget *parent, const QString &title, const QString &filter) override;
};

// Clicks the widget's centre (left button).
void clickWidget(QWidget *widget);

} // namespace veskly::test
