#pragma once

#include <QString>

#include <optional>

namespace veskly {

// The enumerations of the library records. Each is a small value class around a plain enum so it
// can carry its conversions (BookFormat::fromPath, HighlightOrigin::fromString, ...) while still
// reading like an enum at the call site (HighlightColor::blue, switch statements). Only the names
// are ever stored or exchanged, never the positions.

class BookFormat {
public:
    enum Value : quint8 { epub, pdf };
    constexpr BookFormat(Value v = epub)
        : m_value(v)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString name() const;
    // pdf when the lower-cased path ends with ".pdf", else epub.
    static BookFormat fromPath(const QString& path);
    // pdf when the lower-cased text is "pdf", else epub (none included).
    static BookFormat fromString(const std::optional<QString>& text);

private:
    Value m_value;
};

class HighlightType {
public:
    enum Value : quint8 { marker, straight, wavy };
    constexpr HighlightType(Value v = marker)
        : m_value(v)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString name() const;
    // "straight" and "wavy" give themselves, anything else marker.
    static HighlightType fromName(const QString& name);

private:
    Value m_value;
};

class HighlightColor {
public:
    enum Value : quint8 { red, purple, blue, green, yellow };
    constexpr HighlightColor(Value v = yellow)
        : m_value(v)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString name() const;
    // "red", "purple", "blue", "green" give themselves, anything else yellow.
    static HighlightColor fromName(const QString& name);

private:
    Value m_value;
};

class HighlightOrigin {
public:
    enum Value : quint8 { manual, query, chapter };
    constexpr HighlightOrigin(Value v = manual)
        : m_value(v)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString name() const;
    static HighlightOrigin fromString(const std::optional<QString>& text);

private:
    Value m_value;
};

class AiRole {
public:
    enum Value : quint8 { user, assistant };
    constexpr AiRole(Value v = assistant)
        : m_value(v)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString name() const;
    static AiRole fromString(const std::optional<QString>& text);

private:
    Value m_value;
};

class AiThreadStatus {
public:
    enum Value : quint8 { complete, partial };
    constexpr AiThreadStatus(Value v = complete)
        : m_value(v)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString name() const;
    static AiThreadStatus fromString(const std::optional<QString>& text);

private:
    Value m_value;
};

// The single legacy style the reader kernel still receives next to type and colour. Derived from
// a highlight, never stored or read.
class HighlightStyle {
public:
    enum Value : quint8 { underline, yellow, blue, green };
    constexpr HighlightStyle(Value v = yellow)
        : m_value(v)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString name() const;
    static HighlightStyle of(HighlightType type, HighlightColor color);

private:
    Value m_value;
};

} // namespace veskly
