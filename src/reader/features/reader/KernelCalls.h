#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include "reader/data/Highlight.h"

namespace veskly {

// The JavaScript statements the reading page sends the reader kernel.
namespace KernelCalls {

// "window.name(arg, arg);" with each argument in its JSON form, "window.name();" without any.
QString call(const QString& name, const nlohmann::ordered_json::array_t& args = {});

// What the kernel draws for one highlight: id, range, legacy style, type, colour, text, last
// thought, origin.
nlohmann::ordered_json highlightEntry(const Highlight& highlight);
// One entry per chapter-origin highlight that has thoughts, in list order.
nlohmann::ordered_json chapterEntries(const QList<Highlight>& highlights);

nlohmann::ordered_json text(const QString& value);
nlohmann::ordered_json textOrNull(const std::optional<QString>& value);

} // namespace KernelCalls

} // namespace veskly
