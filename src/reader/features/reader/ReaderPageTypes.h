#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

#include "reader/features/library/HighlightNote.h"
#include "reader/features/library/LibraryEnums.h"

namespace veskly {

// A contents node as the kernel reports it.
struct TocItem
{
    QString href;
    QString label;
    QList<TocItem> subitems;

    static TocItem fromJson(const nlohmann::ordered_json &json);
};

// One search hit.
struct SearchMatchResult
{
    QString cfi;
    QString excerpt;
    QString href;

    static SearchMatchResult fromJson(const nlohmann::ordered_json &json);
};

// The footnote-style preview of an internal link.
struct LinkPreviewData
{
    QString target;
    QString title;
    QString html;
    bool truncated = false;
};

enum class SelectionMenuMode { quickActions, highlightActions, styleStrip };

// One end of a selection: where its drag handle sits.
struct SelectionHandle
{
    std::optional<QPointF> position;
    double lineHeight = 24;
    bool visible = true;
};

// What the selection bubble shows: a fresh selection or a clicked highlight.
struct SelectionData
{
    QString text;
    QString cfiRange;
    QString prefix;
    QString suffix;
    QRectF rect;
    SelectionHandle start;
    SelectionHandle end;
    std::optional<QString> highlightId;
    bool isExistingHighlight = false;
    HighlightType type = HighlightType::straight;
    HighlightColor color = HighlightColor::red;
    QList<HighlightNote> notes;
    SelectionMenuMode menuMode = SelectionMenuMode::quickActions;
};

// The bottom bar's inline panel.
enum class ReaderBottomPanelMode { none, background, typography };

} // namespace veskly
