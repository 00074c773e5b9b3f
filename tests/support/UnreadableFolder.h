#pragma once

#include <QString>

namespace veskly::test {

// A folder nobody may list: mode 0 while this lives. Root reads past permission bits, so for
// root the calling thread also gives up its file-access override (threads it starts meanwhile
// inherit that); the folder is then unreadable for the walk too. holds() is false when neither
// can be had, and the test should skip with reason().
class UnreadableFolder {
public:
    explicit UnreadableFolder(QString path);
    ~UnreadableFolder();
    UnreadableFolder(const UnreadableFolder&) = delete;
    UnreadableFolder& operator=(const UnreadableFolder&) = delete;

    bool holds() const { return m_holds; }
    QString reason() const { return m_reason; }

private:
    QString m_path;
    bool m_holds = false;
    bool m_droppedOverride = false;
    QString m_reason;
};

} // namespace veskly::test
