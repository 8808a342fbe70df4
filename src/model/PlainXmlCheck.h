#pragma once

#include <juce_core/juce_core.h>

// Accepts only the plain XML that project files consist of: an optional
// declaration, comments, and elements with quoted attributes. No DTD, no entity
// besides the five predefined ones and numeric character references, no CDATA.
// The framework's reader expands entity references in surprising ways (an
// unknown reference can even turn into child elements), so anything outside
// this subset is refused before it reaches that reader. Any thread.
class PlainXmlCheck
{
public:
    // The tree is at most seven levels deep (PROJECT .. NOTE); leave room for
    // unknown elements, which are kept, but not for the deep nesting that would
    // exhaust the stack of the recursive XML reader.
    static constexpr int maxElementDepth = 32;

    // True when the whole text is one element of that plain form.
    static bool accepts (const juce::String& text);

private:
    PlainXmlCheck() = delete;
};
