/*
 * Decides in a single recursive-descent pass, without building a tree, whether text is a
 * restricted form of XML. run allows a byte order mark, one leading declaration, whitespace and
 * comments, then requires exactly one root element with nothing but whitespace or comments after
 * it. element reads a start tag and its attributes, then recurses into children until the matching
 * end tag, up to PlainXmlCheck::maxElementDepth levels. References are checked only in attribute
 * values; text content may hold none.
 */
#include "model/PlainXmlCheck.h"
#include <cstring>

namespace
{
    class Parser
    {
    public:
        explicit Parser (const juce::String& text) : p (text.getCharPointer()) {}

        bool run()
        {
            // U+FEFF at the very start is a byte order mark and is skipped once.
            if (*p == 0xfeff)
                ++p;

            skipWhitespace();

            // The declaration's contents are not checked; they are only skipped up to "?>".
            if (startsWith ("<?xml"))
            {
                if (! skipPast ("?>"))
                    return false;
            }

            if (! skipMisc())
                return false;

            if (! element (0))
                return false;

            if (! skipMisc())
                return false;

            // A second root element, or any text after the root, leaves p short of the terminator
            // and fails.
            return *p == 0;
        }

    private:
        juce::String::CharPointerType p;

        static bool isNameStart (juce::juce_wchar c)
        {
            // ASCII only: a name starting with a non-ASCII letter is rejected.
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        }

        static bool isNameChar (juce::juce_wchar c)
        {
            return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
        }

        static bool isSpace (juce::juce_wchar c)
        {
            return c == ' ' || c == '\t' || c == '\r' || c == '\n';
        }

        bool startsWith (const char* s) const
        {
            auto q = p;
            // Stops at the first mismatch, and the string's 0 terminator always mismatches a
            // literal character, so it never reads past the end.
            for (; *s != 0; ++s, ++q)
                if (*q != (juce::juce_wchar) (unsigned char) *s)
                    return false;
            return true;
        }

        void advance (int n) { for (int i = 0; i < n && *p != 0; ++i) ++p; }

        void skipWhitespace() { while (isSpace (*p)) ++p; }

        bool skipPast (const char* terminator)
        {
            while (*p != 0)
            {
                if (startsWith (terminator))
                {
                    advance ((int) strlen (terminator));
                    return true;
                }
                ++p;
            }
            return false;
        }

        // Whitespace and comments between elements.
        bool skipMisc()
        {
            for (;;)
            {
                skipWhitespace();

                if (! startsWith ("<!--"))
                    return true;

                advance (4);
                if (! skipPast ("-->"))
                    return false;
            }
        }

        bool name (juce::String* out)
        {
            if (! isNameStart (*p))
                return false;

            auto start = p;
            while (isNameChar (*p))
                ++p;

            if (out != nullptr)
                *out = juce::String (start, p);
            return true;
        }

        // One reference after the '&': a predefined entity or a character number.
        bool reference()
        {
            for (auto* predefined : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            {
                if (startsWith (predefined))
                {
                    advance ((int) strlen (predefined));
                    return true;
                }
            }

            if (*p != '#')
                return false;
            ++p;

            // Only lower-case x marks hex; "&#X41;" fails on the X.
            const bool hex = (*p == 'x');
            if (hex)
                ++p;

            juce::int64 code = 0;
            int digits = 0;

            for (; *p != ';'; ++p)
            {
                const int d = hex ? juce::CharacterFunctions::getHexDigitValue (*p)
                                  : (juce::CharacterFunctions::isDigit (*p) ? (int) (*p - '0') : -1);
                // More than seven digits fails, which also keeps code far inside int64. A missing
                // ';' fails at the first non-digit, the terminator included.
                if (d < 0 || ++digits > 7)
                    return false;
                code = code * (hex ? 16 : 10) + d;
            }
            ++p;

            // Zero, values above U+10FFFF and surrogate code points are not characters.
            return digits > 0 && code > 0 && code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff);
        }

        bool attributeValue()
        {
            const auto quote = *p;
            if (quote != '"' && quote != '\'')
                return false;
            ++p;

            for (;;)
            {
                const auto c = *p;
                // An unclosed value reaches the terminator and fails; a raw '<' inside a value
                // fails too.
                if (c == 0 || c == '<')
                    return false;

                if (c == quote)
                {
                    ++p;
                    return true;
                }

                if (c == '&')
                {
                    ++p;
                    if (! reference())
                        return false;
                }
                else
                {
                    ++p;
                }
            }
        }

        bool element (int depth)
        {
            // The root is depth 0, so at most maxElementDepth levels can nest.
            if (depth >= PlainXmlCheck::maxElementDepth || *p != '<')
                return false;
            ++p;

            juce::String tag;
            if (! name (&tag))
                return false;

            for (;;)
            {
                // Each attribute must follow whitespace: in <a b="1"c="2"> the c fails because
                // hadSpace is false.
                const bool hadSpace = isSpace (*p);
                skipWhitespace();

                if (startsWith ("/>"))
                {
                    advance (2);
                    return true;
                }

                if (*p == '>')
                {
                    ++p;
                    break;
                }

                if (! hadSpace || ! name (nullptr))
                    return false;

                skipWhitespace();
                if (*p != '=')
                    return false;
                ++p;
                skipWhitespace();

                if (! attributeValue())
                    return false;
            }

            // Content: child elements, comments and plain text without references.
            for (;;)
            {
                const auto c = *p;

                // Text may hold no reference at all, so "&amp;" in content fails; reaching the
                // terminator here means the end tag is missing.
                if (c == 0 || c == '&')
                    return false;

                // Any other character, '>' included, counts as text.
                if (c != '<')
                {
                    ++p;
                    continue;
                }

                if (startsWith ("<!--"))
                {
                    advance (4);
                    if (! skipPast ("-->"))
                        return false;
                    continue;
                }

                if (startsWith ("</"))
                {
                    advance (2);
                    juce::String closing;
                    // The end tag must repeat the start tag's name exactly; whitespace may follow
                    // the name, as in </a >.
                    if (! name (&closing) || closing != tag)
                        return false;
                    skipWhitespace();
                    if (*p != '>')
                        return false;
                    ++p;
                    return true;
                }

                // Anything else after '<' must be a child element, so CDATA sections, DOCTYPE and
                // processing instructions inside the root fail at the name check.
                if (! element (depth + 1))
                    return false;
            }
        }
    };
}

bool PlainXmlCheck::accepts (const juce::String& text)
{
    return Parser (text).run();
}
