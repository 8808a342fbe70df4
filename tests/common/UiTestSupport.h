#pragma once

#include "common/TestMessageLoop.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>

// Records the repaints a component asks for, and on which thread, by standing in
// for its cached image (Component::repaint hands every request to it first).
// While installed the component paints nothing of its own: take it out before painting.
struct RepaintProbe : public juce::CachedComponentImage
{
    juce::RectangleList<int> areas;
    int wholeComponent = 0;
    std::atomic<int> offMessageThread { 0 };

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { note ({}); ++wholeComponent; return false; }
    bool invalidate (const juce::Rectangle<int>& area) override { note (area); return false; }
    void releaseResources() override {}

    int total() const { return wholeComponent + areas.getNumRectangles(); }

    // Installing the probe repaints once; tests start counting after that.
    static RepaintProbe& install (juce::Component& c)
    {
        auto* probe = new RepaintProbe();
        c.setCachedComponentImage (probe);   // the component owns it
        probe->areas.clear();
        probe->wholeComponent = 0;
        return *probe;
    }

private:
    void note (juce::Rectangle<int> area)
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            ++offMessageThread;
        else if (! area.isEmpty())
            areas.add (area);
    }
};

// Driving real components without a window: synthesised mouse and key events,
// painting into images, and screenshots for a person to look at.
namespace UiTest
{
    inline juce::ModifierKeys leftButton (juce::ModifierKeys extra = {})
    {
        return juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | extra.getRawFlags());
    }

    inline juce::ModifierKeys rightButton()
    {
        return juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    }

    // A mouse event at a position local to the component.
    inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> pos,
                                        juce::ModifierKeys mods = leftButton(), int clicks = 1,
                                        juce::Point<float> downPos = {}, bool dragged = false)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &c, &c, now,
                                 dragged ? downPos : pos, now, clicks, dragged);
    }

    inline juce::MouseEvent at (juce::Component& c, float x, float y, juce::ModifierKeys mods = leftButton(), int clicks = 1)
    {
        return mouseEvent (c, { x, y }, mods, clicks);
    }

    // Press at from, drag through every point of path (events carry the press
    // position), release at the last point.
    inline void drag (juce::Component& c, juce::Point<float> from, std::initializer_list<juce::Point<float>> path,
                      juce::ModifierKeys mods = leftButton())
    {
        c.mouseDown (mouseEvent (c, from, mods));
        auto last = from;
        for (auto p : path)
        {
            c.mouseDrag (mouseEvent (c, p, mods, 1, from, true));
            last = p;
        }
        c.mouseUp (mouseEvent (c, last, mods, 1, from, last != from));
    }

    inline void click (juce::Component& c, float x, float y, juce::ModifierKeys mods = leftButton())
    {
        c.mouseDown (at (c, x, y, mods));
        c.mouseUp (at (c, x, y, mods));
    }

    inline void doubleClick (juce::Component& c, float x, float y)
    {
        c.mouseDown (at (c, x, y, leftButton(), 1));
        c.mouseUp (at (c, x, y, leftButton(), 1));
        c.mouseDown (at (c, x, y, leftButton(), 2));
        c.mouseUp (at (c, x, y, leftButton(), 2));
        c.mouseDoubleClick (at (c, x, y, leftButton(), 2));
    }

    // A key with the command modifier (Ctrl on Linux) when cmd is true.
    inline juce::KeyPress key (int keyCode, bool cmd = false, bool shift = false, juce::juce_wchar text = 0)
    {
        int mods = 0;
        if (cmd)   mods |= juce::ModifierKeys::commandModifier;
        if (shift) mods |= juce::ModifierKeys::shiftModifier;
        return juce::KeyPress (keyCode, juce::ModifierKeys (mods), text != 0 ? text : (juce::juce_wchar) keyCode);
    }

    // The component and its children painted into an image at scale 1.
    inline juce::Image paint (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        return image;
    }

    inline juce::Colour pixel (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y);
    }

    // Colours match when every channel is within tolerance (0..255).
    inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
    {
        return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
            && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
            && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
    }

    // Counts pixels in the area whose colour is near the given one.
    inline int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 3)
    {
        int n = 0;
        area = area.getIntersection (image.getBounds());
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (near (image.getPixelAt (x, y), colour, tolerance))
                    ++n;
        return n;
    }

    // build/screenshots, where people look at what the tests drew.
    inline juce::File screenshotFolder()
    {
#ifdef TESSIK_SCREENSHOT_DIR
        juce::File folder (TESSIK_SCREENSHOT_DIR);
#else
        auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots");
#endif
        folder.createDirectory();
        return folder;
    }

    inline juce::File saveScreenshot (const juce::Image& image, const juce::String& name)
    {
        auto file = screenshotFolder().getChildFile (name.endsWith (".png") ? name : name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (image, out);
        return file;
    }

    // Runs the message loop for a while (asynchronous updates, callAsync).
    inline void pumpFor (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    using TestMessageLoop::pumpUntil;
} // namespace UiTest
