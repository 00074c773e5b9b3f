#pragma once

#include <QByteArray>
#include <QStringView>

#include <string_view>

#include <nlohmann/json.hpp>

namespace veskly {

// JSON from outside the program (drive records and answers, server answers, the reading kernel's
// messages, the state files other versions wrote) is read no deeper than this. The JSON library
// copies, compares and writes values recursively, so a few hundred thousand brackets would
// overflow the stack; none of the formats we read comes near this depth.
inline constexpr int kMaxJsonDepth = 100;

// Whether the arrays and objects of text nest at most kMaxJsonDepth deep. Brackets inside strings
// do not count; the text need not be JSON at all.
bool jsonDepthWithinLimit(std::string_view text);
bool jsonDepthWithinLimit(QStringView text);

// Whether bytes are well-formed UTF-8 by the rule the JSON parser applies to a string's bytes: no
// overlong forms, no surrogates, nothing past U+10FFFF.
bool isWellFormedUtf8(std::string_view bytes);

// Outside JSON parsed, or the discarded value (what the library's parse gives without exceptions)
// for text that is not JSON or nests too deep: the same verdict either way.
template <typename BasicJson = nlohmann::ordered_json> BasicJson parseOutsideJson(std::string_view text)
{
    if (!jsonDepthWithinLimit(text))
        return BasicJson(BasicJson::value_t::discarded);
    return BasicJson::parse(text.begin(), text.end(), nullptr, false);
}

template <typename BasicJson = nlohmann::ordered_json> BasicJson parseOutsideJson(const QByteArray& text)
{
    return parseOutsideJson<BasicJson>(std::string_view(text.constData(), size_t(text.size())));
}

} // namespace veskly
