/*
 * Turns the four request kinds of an Interaction into JUCE's asynchronous dialogs, each placed on
 * `parent`. interaction() hands out callables that hold only a weak reference, so a request made
 * after this object is gone does nothing. The only state kept is the file chooser. It must outlive
 * its asynchronous launch, and each new file request replaces it.
 */
#include "app/WindowDialogs.h"

WindowDialogs::WindowDialogs (juce::Component& p) : parent (p) {}

WindowDialogs::~WindowDialogs()
{
    chooser.reset();
}

Interaction WindowDialogs::interaction()
{
    juce::WeakReference<WindowDialogs> weak (this);
    Interaction i;
    // Each lambda checks the weak reference first, so an Interaction copied elsewhere may outlive
    // this object.
    i.chooser = [weak] (const auto& r) { if (auto* self = weak.get()) self->chooseFile (r); };
    i.question = [weak] (const auto& r) { if (auto* self = weak.get()) self->ask (r); };
    i.menu = [weak] (const auto& r) { if (auto* self = weak.get()) self->showMenu (r); };
    i.text = [weak] (const auto& r) { if (auto* self = weak.get()) self->askText (r); };
    return i;
}

void WindowDialogs::chooseFile (const Interaction::ChooserRequest& request)
{
    // Replacing the chooser destroys any chooser still open from an earlier request.
    chooser = std::make_unique<juce::FileChooser> (request.title, request.initialFile, request.patterns);
    chooser->launchAsync (request.flags, [chosen = request.chosen] (const juce::FileChooser& fc)
    {
        // Completions may start the next flow, which replaces the chooser: run
        // them after the chooser's own callback has returned.
        auto results = fc.getResults();
        juce::MessageManager::callAsync ([chosen, results] { if (chosen) chosen (results); });
    });
}

void WindowDialogs::ask (const Interaction::QuestionRequest& request)
{
    auto options = juce::MessageBoxOptions().withIconType (juce::MessageBoxIconType::NoIcon)
                                            .withTitle (request.title)
                                            .withMessage (request.message)
                                            .withAssociatedComponent (&parent);
    // Buttons are added in the order the request lists them.
    for (auto& b : request.buttons)
        options = options.withButton (b);

    juce::AlertWindow::showAsync (options, request.answer);
}

void WindowDialogs::showMenu (const Interaction::MenuRequest& request)
{
    // Without a target in the request, the menu is placed on the window's content.
    auto options = juce::PopupMenu::Options().withTargetComponent (request.target != nullptr ? request.target : &parent);
    // The request is const, so the menu is copied to be shown.
    auto menu = request.menu;
    menu.showMenuAsync (options, request.result);
}

void WindowDialogs::askText (const Interaction::TextRequest& request)
{
    // The modal state is entered with deletion on dismissal, so this window is freed by JUCE after
    // the callback rather than here.
    auto* window = new juce::AlertWindow (request.title, request.message, juce::MessageBoxIconType::NoIcon, &parent);
    // The editor is named "url" so the callback can read its text back by that name.
    window->addTextEditor ("url", {});
    // The answer receives 1 for Download or Return, and 0 for Cancel or Escape, together with the
    // typed text.
    window->addButton ("Download", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The callback reads the text only while the window still exists; otherwise the answer gets an
    // empty string.
    juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
    // The window is deleted after this callback has run, whatever the result.
    window->enterModalState (true, juce::ModalCallbackFunction::create ([safeWindow, answer = request.answer] (int result)
    {
        if (answer)
            answer (result, safeWindow != nullptr ? safeWindow->getTextEditorContents ("url") : juce::String());
    }), true);
}
