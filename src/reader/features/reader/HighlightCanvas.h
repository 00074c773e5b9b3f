#pragma once

#include <QString>

#include "reader/data/Highlight.h"

namespace veskly {

// What highlight editing asks of a reading page: show one highlight (new, or changed in place by
// its id) or take one away. Each reader draws in its own way behind it.
class HighlightCanvas {
public:
    virtual ~HighlightCanvas() = default;
    virtual void drawHighlight(const Highlight& highlight) = 0;
    virtual void removeHighlight(const Highlight& highlight) = 0;
};

} // namespace veskly
