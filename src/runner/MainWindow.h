#pragma once

#include <QMainWindow>

namespace veskly {
class Engine;
}

namespace veskly::runner {

// The program's main window. setUp() hosts the engine (which loads App), registers the plugins and
// serves the appearance channel.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // appLibrary empty: the library beside the program. Returns false when App cannot be loaded.
    bool setUp(const QString& appLibrary = {}, QString* error = nullptr);
    Engine* engine() const { return m_engine; }

private:
    Engine* m_engine = nullptr;
};

} // namespace veskly::runner
