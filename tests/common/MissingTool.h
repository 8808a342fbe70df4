#pragma once

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>

// Tests that need an outside tool (ffmpeg, sox, yt-dlp, espeak-ng, the sidecar's
// interpreter, an audio device) skip on a machine without it. CI installs every
// one, and scripts/test sets TESSIK_REQUIRE_ALL=1: there a skip would hide a
// broken setup, so a missing tool fails the test instead.
namespace MissingTool
{
    inline bool isSet (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr && std::strcmp (value, "1") == 0;
    }

    inline bool mustHaveEverything() { return isSet ("TESSIK_REQUIRE_ALL"); }
}

// Skips the test, or fails it under TESSIK_REQUIRE_ALL=1. Test bodies and SetUp only.
#define TESSIK_SKIP_MISSING(what)                                                   \
    do                                                                              \
    {                                                                               \
        if (MissingTool::mustHaveEverything())                                      \
            FAIL() << "missing, and TESSIK_REQUIRE_ALL=1 requires it: " << (what);  \
        GTEST_SKIP() << (what);                                                     \
    } while (false)
