/*
 * Starts and stops the process. initialise fixes the character locale and installs the crash
 * report. It then either claims the running instance through InstanceLink, or hands the command
 * line's project to the instance that holds it and quits. If it continues, it builds the window,
 * offers recovery and opens the named file. Later launches reach the running instance through
 * openHandedOver, which opens the path in a hand-over message, or through anotherInstanceStarted,
 * which opens the first project file of a command line. Quitting waits on the document's
 * requestQuit answer, and shutdown tells the document before the window is destroyed.
 */
#include "app/TessikApplication.h"
#include "base/CrashReport.h"
#include "app/MainComponent.h"
#include "base/Log.h"
#include "app/SplashScreen.h"
#include <clocale>
#include <cstdio>
#include <iostream>

namespace
{
    // For the window benchmark (bench/ui/window_perf.sh): with TESSIK_PAINT_STATS=1
    // the number of regions painted in each second goes to standard error.
    class PaintStats : public juce::Timer
    {
    public:
        // The SafePointer turns null if the main component is deleted; the one-second tick then
        // prints nothing.
        explicit PaintStats (MainComponent& m) : main (&m) { startTimer (1000); }

        void timerCallback() override
        {
            if (main == nullptr)
                return;
            const int now = main->getPaintCount();
            // getPaintCount is a running total, so the difference from the previous tick is the
            // count for the past second.
            std::fprintf (stderr, "paints %d\n", now - last);
            std::fflush (stderr);
            last = now;
        }

    private:
        juce::Component::SafePointer<MainComponent> main;
        int last = 0;
    };
}

juce::Array<juce::File> TessikApplication::projectFilesIn (const juce::String& commandLine)
{
    juce::Array<juce::File> files;
    // Quotes are kept while splitting, so a quoted path with spaces stays one token, and are
    // removed afterwards.
    for (auto arg : juce::StringArray::fromTokens (commandLine, true))
    {
        arg = arg.unquoted();
        // Empty tokens and anything starting with a dash count as options, not files.
        if (arg.isEmpty() || arg.startsWithChar ('-'))
            continue;
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
        // Names that do not exist, or are folders, are dropped, so the array may be empty.
        if (file.existsAsFile())
            files.add (file);
    }
    return files;
}

void TessikApplication::initialise (const juce::String& commandLine)
{
    // X converts window titles through the character locale; under the default
    // "C" it drops every character outside ASCII (the title's dash). Only the
    // character type changes: numbers keep their "C" format.
    if (const char* ctype = std::setlocale (LC_CTYPE, ""); ctype == nullptr
        || ! (juce::String (ctype).containsIgnoreCase ("utf-8") || juce::String (ctype).containsIgnoreCase ("utf8")))
        std::setlocale (LC_CTYPE, "C.UTF-8");

    // Scripts that drive the window read the log on standard error.
    if (juce::SystemStats::getEnvironmentVariable ("TESSIK_LOG_STDERR", {}) == "1")
        Log::get().setEchoToStderr (true);

    const auto files = projectFilesIn (commandLine);
    const auto dataFolder = Document::defaultRecoveryFolder();

    // A fatal signal leaves its reason and a backtrace for the next start.
    dataFolder.createDirectory();
    // Installed before the instance check and the window, so a crash anywhere later in start-up is
    // recorded.
    CrashReport::install (dataFolder.getChildFile (Document::crashReportName));

    instanceLink = std::make_unique<InstanceLink> (dataFolder);
    // When this instance becomes primary, the callback runs for each later launch's message while
    // the link is held.
    if (! instanceLink->becomePrimary ([this] (const juce::String& message) { openHandedOver (message); }))
    {
        if (instanceLink->handOver (files))
        {
            std::cerr << "Tessik is already running: "
                      << (files.isEmpty() ? juce::String ("brought it to the front")
                                          : "handed it " + files.getFirst().getFullPathName())
                      << std::endl;
            // The link is released and the process quits before any window is built.
            instanceLink.reset();
            quit();
            return;
        }
        // If the holder does not answer the hand-over, this launch goes on with its own window.
        std::cerr << "Tessik: another instance holds " << dataFolder.getFullPathName()
                  << " but does not answer; starting anyway" << std::endl;
    }

    MainComponent::Options options;
    options.recoveryFolder = dataFolder;
    // The window takes ownership of this pointer through setContentOwned; the paint stats and the
    // document calls below still use it.
    auto* main = new MainComponent (options);
    mainWindow = std::make_unique<MainWindow> ("Tessik", main, *this);

    // Work left by a run that did not quit normally is offered first; a project
    // named on the command line then opens (the restore, if chosen, comes later).
    if (juce::SystemStats::getEnvironmentVariable ("TESSIK_PAINT_STATS", {}) == "1")
        paintStats = std::make_unique<PaintStats> (*main);

    main->getDocument().offerRecovery();
    if (! files.isEmpty())
        main->getDocument().openFileFromCommandLine (files.getFirst());
}

void TessikApplication::openHandedOver (const juce::String& message)
{
    // A hand-over arriving with no window is ignored.
    if (mainWindow == nullptr)
        return;

    mainWindow->toFront (true);
    // An empty message only brings the window to the front.
    if (message.isNotEmpty())
        if (auto* main = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()))
            main->getDocument().openFileFromCommandLine (juce::File (message));
}

void TessikApplication::shutdown()
{
    // Destroyed first so its timer cannot fire while the window is torn down.
    paintStats.reset();
    if (mainWindow != nullptr)
        if (auto* main = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()))
            main->getDocument().applicationClosing();
    mainWindow.reset();
    instanceLink.reset();
}

void TessikApplication::systemRequestedQuit()
{
    auto* main = mainWindow != nullptr ? dynamic_cast<MainComponent*> (mainWindow->getContentComponent()) : nullptr;
    // With no main component there is nothing to ask about, so the process quits at once.
    if (main == nullptr)
    {
        quit();
        return;
    }

    // The answer may come later; the process quits only when the callback gets true, and otherwise
    // keeps running.
    main->getDocument().requestQuit ([] (bool mayQuit)
    {
        if (mayQuit)
            juce::JUCEApplicationBase::quit();
    });
}

void TessikApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    if (mainWindow == nullptr)
        return;
    if (auto* main = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()))
        if (const auto files = projectFilesIn (commandLine); ! files.isEmpty())
            main->getDocument().openFileFromCommandLine (files.getFirst());
}

TessikApplication::MainWindow::MainWindow (const juce::String& title, juce::Component* content, juce::JUCEApplication& app)
    : juce::DocumentWindow (title,
                            juce::Desktop::getInstance().getDefaultLookAndFeel()
                                .findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons, true),
      application (app)
{
    setUsingNativeTitleBar (true);

    // The window icon is the splash logo.
    juce::Image icon (juce::Image::ARGB, 128, 128, true);
    {
        // The logo is drawn 5 px in from each edge of a transparent 128x128 image. The Graphics
        // scope ends before setIcon uses the image.
        juce::Graphics g (icon);
        SplashScreen::drawLogo (g, juce::Rectangle<float> (128.0f, 128.0f).reduced (5.0f));
    }
    setIcon (icon);

    setContentOwned (content, true);
    setResizable (true, true);
    // Content sizes: the frame adds its border around them.
    const auto border = getContentComponentBorder();
    // Minimum sizes are the content's plus the frame border; the maximum is 16384 in both
    // directions.
    setResizeLimits (MainComponent::minimumWidth() + border.getLeftAndRight(),
                     MainComponent::minimumHeight + border.getTopAndBottom(), 16384, 16384);
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const auto area = display->userArea;
        // The area is shrunk by the border's size so that content plus border fits, and the
        // window's top is pinned to the top of the user area.
        const auto opening = MainComponent::openingBounds (area.withTrimmedTop (border.getTopAndBottom())
                                                               .withTrimmedLeft (border.getLeftAndRight()));
        setBounds (opening.getX(), area.getY(), opening.getWidth() + border.getLeftAndRight(),
                   opening.getHeight() + border.getTopAndBottom());
    }
    else
    {
        // Without a primary display the window keeps its current size and is centred.
        centreWithSize (getWidth(), getHeight());
    }
    setVisible (true);
}

void TessikApplication::MainWindow::closeButtonPressed()
{
    // The close button takes the same unsaved-changes path as a system quit.
    application.systemRequestedQuit();
}
