#pragma once

#include <QRect>

class QProcess;
class QScreen;

namespace veskly::bench {

// A hash of what the screen shows in `area` (the whole screen when it is empty): every other line
// and every third word, enough to tell two frames apart.
quint64 screenHash(QScreen* screen, const QRect& area = {});

// Ends a program a benchmark started: asked first, killed when it does not go.
void stopProcess(QProcess& process);

} // namespace veskly::bench
