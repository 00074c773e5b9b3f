#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

#include "reader/data/HighlightNote.h"
#include "reader/data/LibraryEnums.h"

namespace veskly {

// A contents node as the kernel reports it.
struct TocItem {
    QString href;
    QString label;
    QList<TocItem> subitems;

    static TocItem fromJson(const nlohmann::ordered_json& json);
};

// One search hit.
struct SearchMatchResult {
    QString cfi;
    QString excerpt;
    QString href;

    static SearchMatchResult fromJson(const nlohmann::ordered_json& json);
};

// The footnote-style preview of an internal link.
struct LinkPreviewData {
    QString target;
    QString title;
    QString html;
    bool truncated = false;
};

// Which menu the selection bubble shows: the quick actions of a fresh selection, or the actions
// and style strip of a stored highlight.
enum class SelectionMenuMode { quickActions, highlightStyle };

// What the selection bubble shows: a fresh selection or a stored highlight. Immutable by use: the
// page replaces it whole.
struct SelectionData {
    QString text;
    QString cfiRange;
    std::optional<QString> prefix;
    std::optional<QString> suffix;
    QRectF rect;
    std::optional<QPointF> startPoint;
    double startLineHeight = 24;
    bool startVisible = true;
    std::optional<QPointF> endPoint;
    double endLineHeight = 24;
    bool endVisible = true;
    std::optional<QString> highlightId;
    bool isHighlight = false;
    HighlightType type = HighlightType::straight;
    HighlightColor color = HighlightColor::red;
    QList<HighlightNote> notes;
    SelectionMenuMode mode = SelectionMenuMode::quickActions;
};

// The bottom bar's inline panel.
enum class ReaderBottomPanelMode { none, background, typography };

} // namespace veskly
