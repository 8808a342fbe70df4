#include "app/TessikApplication.h"
#include "app/MainComponent.h"
#include "app/Log.h"

namespace
{
    // The first argument that names an existing project file.
    juce::File projectFileIn (const juce::String& commandLine)
    {
        for (auto arg : juce::StringArray::fromTokens (commandLine, true))
        {
            arg = arg.unquoted();
            if (arg.isEmpty() || arg.startsWithChar ('-'))
                continue;
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
            if (file.existsAsFile())
                return file;
        }
        return {};
    }
}

void TessikApplication::initialise (const juce::String& commandLine)
{
    // Scripts that drive the window read the log on standard error.
    if (juce::SystemStats::getEnvironmentVariable ("TESSIK_LOG_STDERR", {}) == "1")
        Log::get().setEchoToStderr (true);

    MainComponent::Options options;
    options.recoveryFolder = MainComponent::defaultRecoveryFolder();
    auto* main = new MainComponent (options);
    mainWindow = std::make_unique<MainWindow> ("Tessik", main, *this);

    // Work left by a run that did not quit normally is offered first; a project
    // named on the command line then opens (the restore, if chosen, comes later).
    main->offerRecovery();
    if (auto file = projectFileIn (commandLine); file != juce::File())
        main->openFileFromCommandLine (file);
}

void TessikApplication::shutdown()
{
    mainWindow.reset();
}

void TessikApplication::systemRequestedQuit()
{
    auto* main = mainWindow != nullptr ? dynamic_cast<MainComponent*> (mainWindow->getContentComponent()) : nullptr;
    if (main == nullptr)
    {
        quit();
        return;
    }

    main->requestQuit ([] (bool mayQuit)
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
        if (auto file = projectFileIn (commandLine); file != juce::File())
            main->openFileFromCommandLine (file);
}

TessikApplication::MainWindow::MainWindow (const juce::String& title, juce::Component* content, juce::JUCEApplication& app)
    : juce::DocumentWindow (title,
                            juce::Desktop::getInstance().getDefaultLookAndFeel()
                                .findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons, true),
      application (app)
{
    setUsingNativeTitleBar (true);
    setContentOwned (content, true);
    setResizable (true, true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void TessikApplication::MainWindow::closeButtonPressed()
{
    application.systemRequestedQuit();
}
