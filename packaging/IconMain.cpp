// Renders the application icon (the splash screen's logo) into a PNG at build
// time: tessik-icon OUTPUT.png [SIZE].
#include "app/SplashScreen.h"
#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: tessik-icon OUTPUT.png [SIZE]\n";
        return 2;
    }

    const int size = argc > 2 ? juce::jlimit (16, 1024, juce::String (argv[2]).getIntValue()) : 256;
    juce::Image image (juce::Image::ARGB, size, size, true);
    {
        juce::Graphics g (image);
        // A small margin keeps the rounded square clear of the icon's edge.
        SplashScreen::drawLogo (g, juce::Rectangle<float> ((float) size, (float) size).reduced ((float) size * 0.04f));
    }

    const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    out.getParentDirectory().createDirectory();
    out.deleteFile();
    juce::FileOutputStream stream (out);
    if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
    {
        std::cerr << "tessik-icon: cannot write " << out.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
