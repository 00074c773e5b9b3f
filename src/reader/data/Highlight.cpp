/*
 * Turns highlights into JSON records and back, and answers questions about their thoughts and AI
 * threads. toJson writes the current form alone, while fromJson also accepts older records and
 * converts them on the way in, so reading and writing again upgrades a record. The questions rely
 * on list order: the last thought or thread counts as the latest, and nothing here sorts the
 * lists.
 */
#include "Highlight.h"

#include <algorithm>

#include "platform/Clock.h"

namespace veskly {

using namespace recordjson;

Highlight Highlight::copyWith(const Changes& c) const
{
    Highlight h = *this;
    if (c.type)
        h.type = *c.type;
    if (c.color)
        h.color = *c.color;
    if (c.notes)
        h.notes = *c.notes;
    if (c.origin)
        h.origin = *c.origin;
    if (c.aiThreads)
        h.aiThreads = *c.aiThreads;
    // An unset time leaves the old one in place, so a change cannot clear updatedAt.
    if (c.updatedAt)
        h.updatedAt = c.updatedAt;
    return h;
}

// Compares the update time with the latest moment that the highlight's creation, a thought's
// creation or a thread's last activity explains. Created at 100 with a thought from 200 and
// updatedAt 200 gives false; a colour change that moves updatedAt to 300 gives true.
bool Highlight::wasEdited() const
{
    if (!updatedAt)
        return false;
    QDateTime explained = createdAt;
    for (const HighlightNote& n : notes)
        explained = std::max(explained, n.createdAt);
    for (const AiThread& t : aiThreads)
        explained = std::max(explained, t.updatedAt.value_or(t.createdAt));
    return *updatedAt > explained;
}

// Returns the last thought even when it is blank, whereas hasNote and noteContents pass over blank
// ones.
std::optional<QString> Highlight::note() const
{
    if (notes.isEmpty())
        return std::nullopt;
    return notes.last().content;
}

bool Highlight::hasNote() const
{
    for (const HighlightNote& n : notes)
        if (!n.content.trimmed().isEmpty())
            return true;
    return false;
}

QStringList Highlight::noteContents() const
{
    QStringList out;
    for (const HighlightNote& n : notes)
        if (!n.content.trimmed().isEmpty())
            out.append(n.content);
    return out;
}

std::optional<AiThread> Highlight::latestThread() const
{
    if (aiThreads.isEmpty())
        return std::nullopt;
    return aiThreads.last();
}

Json Highlight::toJson() const
{
    Json j = Json::object();
    j["id"] = str(id);
    j["bookId"] = str(bookId);
    j["cfiRange"] = str(cfiRange);
    j["text"] = str(text);
    if (prefix)
        j["prefix"] = str(*prefix);
    if (suffix)
        j["suffix"] = str(*suffix);
    j["chapterTitle"] = str(chapterTitle);
    j["percentage"] = percentage;
    j["type"] = str(type.name());
    j["color"] = str(color.name());
    Json noteList = Json::array();
    for (const HighlightNote& n : notes)
        noteList.push_back(n.toJson());
    j["notes"] = std::move(noteList);
    j["origin"] = str(origin.name());
    Json threads = Json::array();
    for (const AiThread& t : aiThreads)
        threads.push_back(t.toJson());
    j["aiThreads"] = std::move(threads);
    j["anchorStatus"] = str(anchorStatus);
    j["errorCount"] = errorCount;
    j["createdAt"] = msOf(createdAt);
    j["updatedAt"] = msOrNull(updatedAt);
    return j;
}

Highlight Highlight::fromJson(const Json& json)
{
    Highlight h;
    h.id = reqText(json, "id");
    h.bookId = optText(json, "bookId").value_or(QString());
    h.cfiRange = reqText(json, "cfiRange");
    h.text = reqText(json, "text");
    h.prefix = optText(json, "prefix");
    h.suffix = optText(json, "suffix");
    h.chapterTitle = optText(json, "chapterTitle").value_or(QString());
    h.percentage = optNumber(json, "percentage").value_or(0.0);

    // Both keys are needed for the current form. With either one missing the pair is ignored and
    // the older style key decides, a yellow marker being the last resort.
    const auto typeText = optText(json, "type");
    const auto colorText = optText(json, "color");
    if (typeText && colorText) {
        h.type = HighlightType::fromName(*typeText);
        h.color = HighlightColor::fromName(*colorText);
    } else {
        const auto style = optText(json, "style");
        if (style == QLatin1String("underline")) {
            h.type = HighlightType::straight;
            h.color = HighlightColor::red;
        } else if (style == QLatin1String("green")) {
            h.type = HighlightType::marker;
            h.color = HighlightColor::green;
        } else if (style == QLatin1String("blue")) {
            h.type = HighlightType::marker;
            h.color = HighlightColor::blue;
        } else {
            h.type = HighlightType::marker;
            h.color = HighlightColor::yellow;
        }
    }

    const auto createdMs = optInt(json, "createdAt");
    if (!createdMs)
        fail("createdAt", "a time in milliseconds, found none");
    h.createdAt = fromMs(*createdMs);
    h.updatedAt = optTime(json, "updatedAt");

    // A notes list, even an empty one, wins over the older text, so a removed thought cannot come
    // back from a leftover note key.
    const Json* notesValue = find(json, "notes");
    if (notesValue && notesValue->is_array()) {
        for (const Json& n : *notesValue)
            if (n.is_object())
                h.notes.append(HighlightNote::fromJson(n));
    } else {
        // Older records kept one thought as plain text.
        const Json* legacy = find(json, "note");
        if (legacy && legacy->is_string()) {
            // The id is built from the highlight's creation time, so converting the same record
            // twice gives the same thought: createdAt 1700000000000 yields note-1700000000000.
            const QString content = qstr(legacy->get<std::string>());
            if (!content.trimmed().isEmpty())
                h.notes.append(HighlightNote {
                    QStringLiteral("note-") + QString::number(*createdMs), content, h.createdAt, h.updatedAt });
        }
    }

    h.origin = HighlightOrigin::fromString(optText(json, "origin"));
    for (const Json* t : objectList(json, "aiThreads"))
        h.aiThreads.append(AiThread::fromJson(*t));
    h.anchorStatus = optText(json, "anchorStatus").value_or(QStringLiteral("ok"));
    h.errorCount = int(optInt(json, "errorCount").value_or(0));
    return h;
}

} // namespace veskly
