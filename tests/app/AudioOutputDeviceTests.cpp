// The window's report of which audio output plays, with a real device (a JACK
// dummy server in CI).
#include "app/Document.h"
#include "engine/AudioEngine.h"
#include "common/MissingTool.h"
#include <gtest/gtest.h>

TEST (AudioOutputDevice, TheStatusTextNamesTheOutputThatPlays)
{
    AudioEngine engine;
    if (! engine.hasDevice())
    {
        if (MissingTool::isSet ("TESSIK_REQUIRE_DEVICE"))
            FAIL() << "no audio device (is the JACK dummy server running?)";
        TESSIK_SKIP_MISSING ("no audio device");
    }

    auto* device = engine.getDeviceManager().getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    const auto text = Document::audioOutputText (engine.getDeviceManager());
    EXPECT_TRUE (text.startsWith ("Audio output: ")) << text;
    EXPECT_TRUE (device->getTypeName().isNotEmpty() && text.contains (device->getTypeName())) << text;
    EXPECT_TRUE (device->getName().isNotEmpty() && text.contains (device->getName())) << text;
    EXPECT_TRUE (text.contains (juce::String (juce::roundToInt (engine.getSampleRate())) + " Hz")) << text;

    // Once the device is closed the text says there is none.
    engine.getDeviceManager().closeAudioDevice();
    EXPECT_TRUE (Document::audioOutputText (engine.getDeviceManager()).startsWith ("No audio output"));
}
