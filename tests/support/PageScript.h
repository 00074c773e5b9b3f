#pragma once

#include <QString>
#include <QVariant>
#include <QWebEnginePage>

#include <memory>

#include "support/TestSupport.h"

namespace veskly::test {

// Runs a script in the page and gives its value, or an invalid QVariant after timeoutMs. The page
// may answer after the time-out, so the answer goes into shared state rather than this frame.
inline QVariant runScript(QWebEnginePage* page, const QString& script, int timeoutMs)
{
    struct Answer {
        bool done = false;
        QVariant value;
    };
    auto answer = std::make_shared<Answer>();
    page->runJavaScript(script, [answer](const QVariant& v) {
        answer->value = v;
        answer->done = true;
    });
    waitUntil([&] { return answer->done; }, timeoutMs);
    return answer->value;
}

} // namespace veskly::test
