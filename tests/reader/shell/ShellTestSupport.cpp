#include "ShellTestSupport.h"

#include <QTest>

#include <stdexcept>

#include "support/TestSupport.h"
#include "platform/AppPaths.h"

namespace veskly::test {

void prepareShellTest()
{
    const QString binary = qEnvironmentVariable("VESKLY_BINARY_DIR");
    if (!binary.isEmpty())
        AppPaths::setAssetsDirOverride(binary + QStringLiteral("/bin/assets"));
}

QString ScriptedFilePicker::openFile(QWidget *, const QString &, const QString &filter)
{
    ++calls;
    lastFilter = filter;
    // The call is already counted and its filter kept, so a pick that throws is recorded too.
    if (fail)
        throw std::runtime_error("no file dialog");
    return answer;
}

void clickWidget(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

} // namespace veskly::test
