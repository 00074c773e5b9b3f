#pragma once

#include <QString>

#include "platform/widgets/FilePicker.h"

namespace veskly::test {

// A save panel that answers with a prepared path (empty: the reader cancels) and remembers what it
// was asked.
class FakeSavePicker : public FilePicker {
public:
    QString answer;
    QString suggested;
    int asked = 0;
    QString saveFile(QWidget*, const QString&, const QString& suggestedName, const QString&) override
    {
        ++asked;
        suggested = suggestedName;
        return answer;
    }
};

} // namespace veskly::test
