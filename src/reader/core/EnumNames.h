#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>

namespace veskly {

// One enumerator, the text it is stored and exchanged under and, for enumerations shown to the
// reader, its label.
template <typename E> struct EnumName {
    E value;
    QStringView name;
    QStringView label = {};
};

// The texts of an enumeration, with the value that stands in for anything else: a text missing
// from the table reads as the fallback, and a value missing from it gets the fallback's text.
// Matching is exact (case included). Build with enumNames so the fallback is checked.
template <typename E, std::size_t N> struct EnumNames {
    E fallback;
    std::array<EnumName<E>, N> entries;

    QString nameOf(E value) const { return shared(find(value).name); }
    QString labelOf(E value) const { return shared(find(value).label); }
    E valueOf(const QString& name) const
    {
        for (const EnumName<E>& e : entries)
            if (e.name == name)
                return e.value;
        return fallback;
    }
    E valueOf(const std::optional<QString>& name) const { return name ? valueOf(*name) : fallback; }

    constexpr const EnumName<E>& find(E value) const
    {
        for (const EnumName<E>& e : entries)
            if (e.value == value)
                return e;
        for (const EnumName<E>& e : entries)
            if (e.value == fallback)
                return e;
        return entries[0]; // not reached: enumNames checks the fallback is there
    }

private:
    // The table is static, so its text can be shared instead of copied.
    static QString shared(QStringView text) { return QString::fromRawData(text.data(), text.size()); }
};

// enumNames(Color::yellow, { { Color::red, u"red" }, { Color::yellow, u"yellow" } }); a table
// that lacks its fallback does not compile.
template <typename E, std::size_t N> consteval EnumNames<E, N> enumNames(E fallback, const EnumName<E> (&entries)[N])
{
    EnumNames<E, N> names { fallback, {} };
    bool hasFallback = false;
    for (std::size_t i = 0; i < N; ++i) {
        names.entries[i] = entries[i];
        hasFallback = hasFallback || entries[i].value == fallback;
    }
    if (!hasFallback)
        throw "the fallback value has no text";
    return names;
}

} // namespace veskly
