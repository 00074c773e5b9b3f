#pragma once

#include <QApplication>

namespace veskly::runner {

// The runner's application object. An exception that leaves an event handler would end the
// program inside Qt; it goes to the platform dispatcher's error handler instead, and the event
// counts as not handled.
class RunnerApplication : public QApplication {
    Q_OBJECT
public:
    RunnerApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Qt's own texts (the file picker, message boxes, standard buttons) in Chinese, from the
    // system's Qt translations; false when they are not installed.
    bool loadQtTranslations();
};

} // namespace veskly::runner
