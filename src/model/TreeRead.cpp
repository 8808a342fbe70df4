/*
 * Converts loosely typed property values from the project tree into doubles, integers, booleans
 * and strings, falling back on a caller's default whenever a value is missing, of the wrong kind,
 * unparsable or not finite. Text numbers go through parseNumber, which tries a fast exact path for
 * plain decimals and otherwise the framework's parser with strict checks on both ends. The integer
 * readers go through the 64-bit conversion and then narrow with clamping. The read functions only
 * look up the property and hand it on.
 */
#include "model/TreeRead.h"
#include <cmath>
#include <limits>

namespace TreeRead
{

namespace
{
    // Plain decimals ("12", "-0.25", "126.0") are what the program writes. When the
    // digits fit in 53 bits and there are at most 22 decimals, one division by an
    // exact power of ten gives the correctly rounded value, the same as the full
    // parser; anything else takes the full parser.
    bool parsePlainDecimal (const char* p, const char* end, double& result)
    {
        static constexpr double powersOfTen[] = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22 };
        const bool negative = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+'))
            ++p;

        juce::uint64 mantissa = 0;
        int digits = 0, decimals = 0;
        bool seenPoint = false;

        for (; p < end; ++p)
        {
            const char c = *p;
            if (c >= '0' && c <= '9')
            {
                // Twenty digits could overflow the 64-bit mantissa.
                if (++digits > 19)
                    return false;
                mantissa = mantissa * 10 + (juce::uint64) (c - '0');
                if (seenPoint)
                    ++decimals;
            }
            else if (c == '.' && ! seenPoint)
            {
                seenPoint = true;
            }
            else
            {
                // An exponent, a second point or any other character hands the text to the full
                // parser.
                return false;
            }
        }

        // Up to 2^53 every integer is exact in a double. Example "-0.25": mantissa 25, two
        // decimals, 25 / 100 = 0.25, negated. A lone "." has no digits and fails here.
        if (digits == 0 || mantissa > ((juce::uint64) 1 << 53) || decimals > 22)
            return false;

        const double value = (double) mantissa / powersOfTen[decimals];
        result = negative ? -value : value;
        return true;
    }
}

bool parseNumber (const juce::String& text, double& result)
{
    {
        const char* start = text.toRawUTF8();
        const char* end = start + text.getNumBytesAsUTF8();
        // Only spaces are trimmed here; other whitespace makes the fast path fail and is skipped
        // below.
        while (start < end && *start == ' ')
            ++start;
        while (end > start && end[-1] == ' ')
            --end;

        if (parsePlainDecimal (start, end, result))
            return true;
    }

    auto p = text.getCharPointer();
    p.incrementToEndOfWhitespace();

    // readDoubleValue accepts a lone sign or nothing at all as 0: demand a digit.
    auto probe = p;
    if (*probe == '+' || *probe == '-')
        ++probe;
    // This lets ".5" and "-.5" through while rejecting "-" or "".
    if (*probe == '.')
        ++probe;
    if (! juce::CharacterFunctions::isDigit (*probe))
        return false;

    const double value = juce::CharacterFunctions::readDoubleValue (p);
    p.incrementToEndOfWhitespace();

    // Trailing text such as "12abc" is rejected rather than read as 12.
    if (! p.isEmpty() || ! std::isfinite (value))
        return false;

    result = value;
    return true;
}

double toDouble (const juce::var& v, double defaultValue)
{
    double value = defaultValue;

    if (v.isString())
    {
        if (! parseNumber (v.toString(), value))
            return defaultValue;
    }
    else if (v.isDouble() || v.isInt() || v.isInt64() || v.isBool())
    {
        // A bool converts to 0 or 1.
        value = static_cast<double> (v);
    }
    else
    {
        return defaultValue;
    }

    return std::isfinite (value) ? value : defaultValue;
}

juce::int64 toInt64 (const juce::var& v, juce::int64 defaultValue)
{
    if (v.isInt() || v.isInt64() || v.isBool())
        return static_cast<juce::int64> (v);

    double value = 0.0;
    if (v.isString())
    {
        const auto text = v.toString();
        if (! parseNumber (text, value))
            return defaultValue;

        // Beyond 2^53 a double loses digits; whole numbers that long keep every one.
        if (std::abs (value) >= 9.0e15)
        {
            const auto trimmed = text.trim();
            // Fewer than 19 characters keeps the value inside the 64-bit range;
            // "12345678901234567" is read exactly instead of being rounded through a double.
            if (trimmed.length() < 19 && trimmed.containsOnly ("+-0123456789"))
                return trimmed.getLargeIntValue();
        }
    }
    else if (v.isDouble())
    {
        value = static_cast<double> (v);
    }
    else
    {
        return defaultValue;
    }

    if (! std::isfinite (value))
        return defaultValue;

    // Truncation like the framework's own conversion, but without leaving the range.
    constexpr double lo = -9.2e18, hi = 9.2e18;
    // ±9.2e18 stays just inside the 64-bit limits, so the cast is defined.
    return static_cast<juce::int64> (juce::jlimit (lo, hi, value));
}

int toInt (const juce::var& v, int defaultValue)
{
    // The sentinel marks failure; a stored value equal to it also gives the default.
    const auto sentinel = std::numeric_limits<juce::int64>::min();
    const auto wide = toInt64 (v, sentinel);

    if (wide == sentinel)
        return defaultValue;

    // Out-of-range values clamp rather than wrap: "3e9" gives 2147483647.
    return static_cast<int> (juce::jlimit<juce::int64> (std::numeric_limits<int>::min(),
                                                         std::numeric_limits<int>::max(), wide));
}

bool toBool (const juce::var& v, bool defaultValue)
{
    if (v.isBool() || v.isInt() || v.isInt64())
        return static_cast<bool> (v);

    if (v.isDouble())
    {
        const double d = v;
        return std::isfinite (d) ? d != 0.0 : defaultValue;
    }

    if (v.isString())
    {
        const auto text = v.toString().trim();

        // Besides these words, a numeric string counts as true when it is not zero, so "0.0" is
        // false.
        if (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"))
            return true;
        if (text.equalsIgnoreCase ("false") || text.equalsIgnoreCase ("no"))
            return false;

        double value = 0.0;
        if (parseNumber (text, value))
            return value != 0.0;
    }

    return defaultValue;
}

double readDouble (const juce::ValueTree& node, const juce::Identifier& property, double defaultValue)
{
    if (const auto* v = node.getPropertyPointer (property))
        return toDouble (*v, defaultValue);
    return defaultValue;
}

int readInt (const juce::ValueTree& node, const juce::Identifier& property, int defaultValue)
{
    if (const auto* v = node.getPropertyPointer (property))
        return toInt (*v, defaultValue);
    return defaultValue;
}

juce::int64 readInt64 (const juce::ValueTree& node, const juce::Identifier& property, juce::int64 defaultValue)
{
    if (const auto* v = node.getPropertyPointer (property))
        return toInt64 (*v, defaultValue);
    return defaultValue;
}

bool readBool (const juce::ValueTree& node, const juce::Identifier& property, bool defaultValue)
{
    if (const auto* v = node.getPropertyPointer (property))
        return toBool (*v, defaultValue);
    return defaultValue;
}

juce::String readString (const juce::ValueTree& node, const juce::Identifier& property,
                         const juce::String& defaultValue)
{
    if (const auto* v = node.getPropertyPointer (property))
    {
        // Binary data (a "base64:" attribute) is not text the program wrote.
        if (v->isBinaryData() || v->isObject() || v->isArray() || v->isMethod())
            return defaultValue;
        // Numbers and bools come back as their text.
        return v->toString();
    }
    return defaultValue;
}

double readClamped (const juce::ValueTree& node, const juce::Identifier& property,
                    double defaultValue, double minimum, double maximum)
{
    // The default is clamped as well, so a default outside the range still yields a bound.
    return juce::jlimit (minimum, maximum, readDouble (node, property, defaultValue));
}

} // namespace TreeRead
