/*
 * Exercises the sample list panel against a model holding seven library samples that differ in
 * role, tags, moods, source and, for one, a bucket set by hand. The fixture fills the library with
 * addSample and then calls refresh. Its helpers read the list back as text ("#Drums 3" for a
 * header), click rows through the list's own row components and count one sample's clips across
 * all tracks. ScopedSamplesFolder points the samples-folder environment variable at a temporary
 * folder for one test. Checks that wait for listeners, change messages or the background folder
 * scan call commitChanges or pump the message loop before they look.
 */
#include "arrange/SampleListComponent.h"
#include "app/MainComponent.h"
#include "base/Log.h"
#include "look/TessikLNF.h"
#include "look/Theme.h"
#include "common/HeadlessWindow.h"
#include "common/UiTestSupport.h"
#include "model/ModelTestSupport.h"
#include <stdlib.h>

using namespace TreeRead;

namespace
{
// A component that is also a DragAndDropContainer, handed to every SampleListComponent built here;
// it is never sized or shown.
struct DragHost : juce::Component, juce::DragAndDropContainer {};

// Points the samples folder somewhere else for the life of the object.
struct ScopedSamplesFolder
{
    // Reads the old value before overwriting it, so the destructor can put back exactly what was
    // there.
    explicit ScopedSamplesFolder (const juce::File& folder)
    {
        // The getenv pointer is copied into a juce::String at once, because a later setenv may
        // overwrite the memory it points to.
        if (const char* old = ::getenv (ProjectModel::samplesFolderEnvVar))
            previous = old;
        // Kept apart from previous so that a variable set to an empty string is restored as empty
        // rather than removed.
        hadPrevious = ::getenv (ProjectModel::samplesFolderEnvVar) != nullptr;
        ::setenv (ProjectModel::samplesFolderEnvVar, folder.getFullPathName().toRawUTF8(), 1);
    }
    // Restores the variable if it existed and unsets it otherwise, so later tests see the
    // environment as it was.
    ~ScopedSamplesFolder()
    {
        if (hadPrevious)
            ::setenv (ProjectModel::samplesFolderEnvVar, previous.toRawUTF8(), 1);
        else
            ::unsetenv (ProjectModel::samplesFolderEnvVar);
    }
    juce::String previous;
    bool hadPrevious = false;
};

// The browser is built over the fixture's model with the seven samples from SetUp; their ids are
// kept for the checks.
class LibraryBrowserTest : public ModelTest
{
protected:
    // Declared before browser on purpose: members are built in declaration order, and browser
    // keeps a reference to host.
    DragHost host;
    SampleListComponent browser { model, host };
    // All ids stay -1 until SetUp has added the samples.
    int kick = -1, subBass = -1, hat = -1, pad = -1, noise = -1, vox = -1, loopX = -1;

    void SetUp() override
    {
        // The list needs a real size so that clickRow finds row components and paint has rows to
        // draw.
        browser.setSize (300, 520);
        kick  = addSample ("Kick_128", { { IDs::role, "kick" }, { IDs::source, "splice" } });
        subBass = addSample ("Sub Bass", {});
        hat   = addSample ("Hat_Open", { { IDs::role, "perc" }, { IDs::tags, "open bright" } });
        pad   = addSample ("Warm Pad", { { IDs::role, "synth" }, { IDs::moods, "dark wide" } });
        noise = addSample ("Noise_FX", { { IDs::role, "fx" } });
        vox   = addSample ("Vox Chop", {});
        // Its hand-set bucket wins over its role: the unfiltered case lists Loop X under Drums,
        // not under Other.
        loopX = addSample ("Loop X", { { IDs::role, "other" }, { IDs::bucket, "Drums" } });   // chosen by the user
        // The samples were added after the browser was built, so the rows are rebuilt once here.
        browser.refresh();
    }

    // Properties are set straight on the library node with no undo manager, so none of them
    // becomes an undo step.
    int addSample (const juce::String& name, std::initializer_list<std::pair<juce::Identifier, juce::var>> props)
    {
        const int id = librarySample (4.0, 0.5f, name);
        auto node = model.findSampleNode (id);
        for (auto& [key, value] : props)
            node.setProperty (key, value, nullptr);
        return id;
    }

    // "#Drums 3" for a header, the sample (or file) name for an item.
    juce::StringArray describeRows()
    {
        juce::StringArray out;
        for (const auto& row : browser.getRows())
        {
            // Headers show their bucket and item count; folder rows carry a file; project rows are
            // named from the model, with "?" if the name is missing.
            if (row.isHeader)
                out.add ("#" + row.bucket + " " + juce::String (row.count));
            else if (row.file != juce::File())
                out.add (row.file.getFileNameWithoutExtension());
            else
                out.add (readString (model.findSampleNode (row.sampleId), IDs::name, "?"));
        }
        return out;
    }

    // Returns -1 when the text is not among the rows, which later checks use to mean "not shown".
    int rowOf (const juce::String& text) { return describeRows().indexOf (text); }

    // The editor text is set without a change message and the filter is rebuilt directly, so the
    // rows are ready when this returns.
    void filterBy (const juce::String& text)
    {
        browser.getFilterEditor().setText (text, false);
        browser.rebuildFilter();
    }

    // A click through the list's own row component, as the mouse delivers it.
    void clickRow (int row, juce::ModifierKeys mods = UiTest::leftButton())
    {
        // Finds the row component at x 40, 10 px into the row's height; if the row has no
        // component, the point lands on the content itself and the second assertion fails.
        auto& list = browser.getListBox();
        auto* content = list.getViewport()->getViewedComponent();
        auto* rowComponent = content->getComponentAt (40, row * list.getRowHeight() + 10);
        ASSERT_NE (rowComponent, nullptr) << "row " << row;
        ASSERT_NE (rowComponent, content) << "row " << row;
        // The click uses the row component's own coordinates, as a mouse press on that row would.
        UiTest::click (*rowComponent, 40.0f, 10.0f, mods);
    }

    // Scans the clips of every track, since one sample may be placed on several lanes.
    int clipsOf (int sampleId)
    {
        int n = 0;
        for (const auto& track : model.tracks())
            for (const auto& clip : track.getChildWithName (IDs::CLIPS))
                n += readInt (clip, IDs::sampleId) == sampleId ? 1 : 0;
        return n;
    }

    // Uses the same " | " separator as the expected strings written in the tests.
    static juce::String joined (const juce::StringArray& a) { return a.joinIntoString (" | "); }
};
} // namespace

TEST_F (LibraryBrowserTest, RowsPerFilterInBucketOrder)
{
    struct Case { const char* filter; juce::StringArray rows; };
    // Buckets always appear in the order Drums, Bass, Synths, Vocals, Other; a bucket with no
    // matching item has no header, and each header counts only the matching items.
    const Case cases[] = {
        { "", { "#Drums 3", "Kick_128", "Hat_Open", "Loop X", "#Bass 1", "Sub Bass", "#Synths 1", "Warm Pad",
                "#Vocals 1", "Vox Chop", "#Other 1", "Noise_FX" } },
        { "  KICK ", { "#Drums 1", "Kick_128" } },    // trimmed and lower-cased
        { "splice", { "#Drums 1", "Kick_128" } },     // source
        { "bright", { "#Drums 1", "Hat_Open" } },     // tags
        { "dark", { "#Synths 1", "Warm Pad" } },      // moods
        { "synth", { "#Synths 1", "Warm Pad" } },     // role
        { "o", { "#Drums 2", "Hat_Open", "Loop X", "#Vocals 1", "Vox Chop", "#Other 1", "Noise_FX" } },
        { "zzz", {} },                                // no headers either
    };

    // Name, source, tags, moods and role are all searched: with "o", Hat_Open, Loop X, Vox Chop
    // and Noise_FX match by name and Drums shows 2.
    for (const auto& c : cases)
    {
        filterBy (c.filter);
        EXPECT_EQ (joined (describeRows()), joined (c.rows)) << "filter \"" << c.filter << "\"";
        // The row count covers headers and items alike, so it must match the described list one
        // for one.
        EXPECT_EQ (browser.getNumRows(), c.rows.size());
    }

    // Typing reaches the list through the editor's own change message.
    browser.getFilterEditor().setText ("vox", true);
    // Waits up to 5000 ms, because the editor's change message is delivered through the message
    // loop.
    EXPECT_TRUE (UiTest::pumpUntil ([&] { return joined (describeRows()) == "#Vocals 1 | Vox Chop"; }, 5000));
}

TEST_F (LibraryBrowserTest, FiltersWhatTheLibraryHoldsNowAfterEditsAndAReopenedProject)
{
    // Changed behind the panel's back (an analysis reply, a plan): the next keystroke sees it.
    model.findSampleNode (noise).setProperty (IDs::tags, "riser", nullptr);
    // No refresh is called in between: each rebuild of the filter reads the library as it is in
    // the model at that moment.
    filterBy ("riser");
    EXPECT_EQ (joined (describeRows()), "#Other 1 | Noise_FX");
    // A bucket set on the node moves the sample into that bucket even though its role is still fx.
    model.findSampleNode (noise).setProperty (IDs::bucket, "Synths", nullptr);
    filterBy ("riser");
    EXPECT_EQ (joined (describeRows()), "#Synths 1 | Noise_FX");

    const auto file = tempDir().getChildFile ("two.tessik");
    // The saved project holds one sample only; the two pads are added after the save, so the
    // reload must drop them from the list.
    model.library().removeAllChildren (nullptr);
    addSample ("Only Kick", {});
    ASSERT_TRUE (model.saveToFile (file));
    for (auto name : { "A Pad", "B Pad" })
        addSample (name, {});
    filterBy ({});
    EXPECT_EQ (joined (describeRows()), "#Drums 1 | Only Kick | #Synths 2 | A Pad | B Pad");
    ASSERT_TRUE (model.loadFromFile (file));
    filterBy ({});
    EXPECT_EQ (joined (describeRows()), "#Drums 1 | Only Kick");
}

TEST_F (LibraryBrowserTest, HeadersFoldTheirBucketAndStayFoldedWhileFiltering)
{
    // Folding keeps the header with its full count of 3 while hiding its three items.
    clickRow (0);   // the Drums header
    EXPECT_TRUE (browser.isCollapsed ("Drums"));
    EXPECT_EQ (joined (describeRows()), "#Drums 3 | #Bass 1 | Sub Bass | #Synths 1 | Warm Pad | #Vocals 1 | Vox Chop"
                                        " | #Other 1 | Noise_FX");
    EXPECT_TRUE (browser.rowIsHeader (0));
    EXPECT_EQ (browser.sampleIdForRow (0), -1);
    EXPECT_EQ (browser.sampleIdForRow (2), subBass);
    // Row 99 is past the end and row -1 before the start; both give "not a header" and no sample
    // id.
    EXPECT_FALSE (browser.rowIsHeader (99));
    EXPECT_EQ (browser.sampleIdForRow (-1), -1);

    // The bucket stays folded while a filter is active: the header shows the filtered count of 2
    // and no items.
    filterBy ("o");
    EXPECT_EQ (joined (describeRows()), "#Drums 2 | #Vocals 1 | Vox Chop | #Other 1 | Noise_FX");

    filterBy ({});
    // After the filter is cleared, row 0 is again the Drums header, so a second click unfolds it.
    clickRow (0);
    EXPECT_FALSE (browser.isCollapsed ("Drums"));
    EXPECT_EQ (describeRows()[1], "Kick_128");
}

TEST_F (LibraryBrowserTest, SelectionFollowsTheSampleWhenRowsMove)
{
    // The selection is checked against the sample id, not the row index, once the rows shift.
    browser.getListBox().selectRow (rowOf ("Sub Bass"));
    const int rowBefore = rowOf ("Sub Bass");
    addSample ("Clap", {});   // an import lands in Drums, above it
    browser.refresh();
    // Sub Bass moves down one row, yet the selection follows the sample and not the old row
    // number.
    EXPECT_EQ (rowOf ("Sub Bass"), rowBefore + 1);
    EXPECT_EQ (browser.selectedSampleIds(), juce::Array<int> ({ subBass }));
    EXPECT_TRUE (browser.getListBox().isRowSelected (rowOf ("Sub Bass")));

    // Filtered out of sight, it is no longer selected, so Delete cannot remove it unseen.
    filterBy ("pad");
    EXPECT_TRUE (browser.selectedSampleIds().isEmpty());
    // With the sample filtered out, nothing is selected, so the removal has nothing to delete.
    browser.removeSelected();
    EXPECT_TRUE (model.findSampleNode (subBass).isValid());
}

TEST_F (LibraryBrowserTest, MetaTextsShowTempoAndKey)
{
    struct FolderCase { const char* name; const char* meta; };
    const FolderCase folder[] = {
        { "bass_Am_124", "124 Am" },
        { "kick_128bpm", "128" },
        { "Deep_Loop_124bpm_Fmin", "124 Fm" },
        { "pad_F#maj", "F#" },           // major reads as the bare key, never like minor
        { "Ebmaj_lead_90", "90 Eb" },
        { "noise", "" },
    };
    // Tempo comes first and then the key, with minor written as a trailing "m":
    // "Deep_Loop_124bpm_Fmin" gives "124 Fm".
    for (auto c : folder)
        EXPECT_EQ (SampleListComponent::folderMetaText (c.name), c.meta) << c.name;

    struct ProjectCase { double bpm; const char* key; const char* mode; const char* meta; };
    const ProjectCase project[] = {
        { 126.7, "A", "minor", "126 Am" },
        { 0.0, "A", "minor", "Am" },
        { 124.0, "", "", "124" },
        { 0.0, "", "", "" },
        { 0.0, "C", "major", "C" },
        { 0.0, "D", "dorian", "Dd" },
    };
    // The tempo is cut, not rounded: 126.7 shows as "126"; "D" with dorian shows as "Dd".
    for (auto c : project)
    {
        juce::ValueTree sample (IDs::SAMPLE);
        if (c.bpm > 0.0)
            sample.setProperty (IDs::detectedBpm, juce::String (c.bpm), nullptr);   // as read from a file
        // An empty string in a case means the property is left absent, not set to an empty value.
        if (*c.key != 0)
            sample.setProperty (IDs::musicalKey, c.key, nullptr);
        if (*c.mode != 0)
            sample.setProperty (IDs::keyMode, c.mode, nullptr);
        EXPECT_EQ (SampleListComponent::projectMetaText (sample), c.meta) << c.bpm << " " << c.key << " " << c.mode;
    }

    // A short or empty text gets a width of 40; "124 Fm" gets 45 and "128 F#m" 51.
    EXPECT_EQ (SampleListComponent::metaWidth (""), 40);
    EXPECT_EQ (SampleListComponent::metaWidth ("Am"), 40);
    EXPECT_EQ (SampleListComponent::metaWidth ("124 Fm"), 45);
    EXPECT_EQ (SampleListComponent::metaWidth ("128 F#m"), 51);

    struct SourceCase { const char* source; juce::Colour colour; };
    const SourceCase sources[] = {
        { "splice", { 255, 107, 107 } }, { "youtube", { 255, 80, 80 } }, { "song", { 108, 92, 231 } },
        { "synth", { 0, 210, 168 } }, { "recorded", { 255, 209, 102 } }, { "manual", { 110, 116, 140 } },
        { "merged", { 110, 116, 140 } },
    };
    // "manual" and "merged" share the same grey; each other source has its own colour.
    for (auto c : sources)
        EXPECT_EQ (SampleListComponent::sourceColour (c.source), c.colour) << c.source;
}

TEST_F (LibraryBrowserTest, DragCarriesTheFirstSelectedSample)
{
    // Each row number becomes a range of one row, as the list reports a selection.
    auto rowsSet = [] (std::initializer_list<int> rowNumbers)
    {
        juce::SparseSet<int> set;
        for (int r : rowNumbers)
            set.addRange ({ r, r + 1 });
        return set;
    };

    const int kickRow = rowOf ("Kick_128"), hatRow = rowOf ("Hat_Open"), subRow = rowOf ("Sub Bass");
    struct Case { juce::SparseSet<int> rows; juce::var description; };
    const Case cases[] = {
        { rowsSet ({ kickRow }), kick },
        { rowsSet ({ 0, hatRow }), hat },            // the header contributes nothing
        { rowsSet ({ subRow, hatRow }), hat },       // in row order, one sample only
        { rowsSet ({ 0 }), {} },
        { rowsSet ({}), {} },
    };
    // The description holds either one sample id or nothing: header rows are skipped and only the
    // first selected sample row, in row order, is used.
    for (const auto& c : cases)
    {
        const auto description = browser.getDragSourceDescription (c.rows);
        EXPECT_EQ (description.isVoid(), c.description.isVoid());
        EXPECT_TRUE (description.isInt() || description.isVoid());
        // A void var converts to 0, so the empty cases compare as 0 against 0.
        EXPECT_EQ ((int) description, (int) c.description);
    }
}

TEST_F (LibraryBrowserTest, RowMenuActsOnTheSelection)
{
    auto& list = browser.getListBox();
    // Selects Kick_128 through Loop X, the three Drums items in rows 1 to 3.
    list.selectRangeOfRows (rowOf ("Kick_128"), rowOf ("Loop X"));

    // Inside a multiple selection the selection stays; outside it, the row alone.
    EXPECT_EQ (browser.selectForRowMenu (rowOf ("Hat_Open")), 3);
    // Sub Bass lies outside it, so it becomes the only selected row and the menu covers 1.
    EXPECT_EQ (browser.selectForRowMenu (rowOf ("Sub Bass")), 1);
    EXPECT_EQ (browser.selectedSampleIds(), juce::Array<int> ({ subBass }));
    // A header row gives no menu, shown by a count of 0.
    EXPECT_EQ (browser.selectForRowMenu (0), 0);

    struct Item { juce::String text; int id; bool header; bool separator; };
    auto itemsOf = [] (const juce::PopupMenu& menu)
    {
        std::vector<Item> items;
        // The iterator walks into submenus, so the five bucket items come right after "Move to
        // bucket".
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        {
            auto& i = it.getItem();
            items.push_back ({ i.text, i.itemID, i.isSectionHeader, i.isSeparator });
        }
        return items;
    };

    const auto single = itemsOf (browser.buildRowMenu (1));
    const auto triple = itemsOf (browser.buildRowMenu (3));
    ASSERT_EQ (single.size(), 9u);
    EXPECT_TRUE (single[0].header);
    EXPECT_EQ (single[0].text, "Sample");
    EXPECT_EQ (triple[0].text, "3 samples");
    EXPECT_EQ (single[1].text, "Move to bucket");
    // Bucket items take ids from 100 in bucket order, so result 102 below names Synths.
    for (int b = 0; b < 5; ++b)
        EXPECT_EQ (single[(size_t) b + 2].text + "=" + juce::String (single[(size_t) b + 2].id),
                   ProjectModel::kBucketOrder[b] + "=" + juce::String (100 + b));
    EXPECT_TRUE (single[7].separator);
    EXPECT_EQ (single[8].text, "Delete");
    EXPECT_EQ (single[8].id, 1);

    // Move to bucket: "Synths" for the selected sample, one undo step.
    nextStep();
    const int lane = model.addTrack ("Lane 1");
    model.setTrackVol (lane, 0.5);
    nextStep();
    browser.handleRowMenuResult (102);
    EXPECT_EQ (readString (model.findSampleNode (subBass), IDs::bucket), "Synths");
    EXPECT_EQ (joined (describeRows()).fromFirstOccurrenceOf ("#Synths", true, false).upToFirstOccurrenceOf ("#Vocals", false, false),
               "#Synths 2 | Sub Bass | Warm Pad | ");
    // Result 0 is a dismissed menu and must change nothing.
    browser.handleRowMenuResult (0);   // dismissed
    EXPECT_TRUE (model.findSampleNode (subBass).isValid());

    model.performUndo();
    EXPECT_EQ (readString (model.findSampleNode (subBass), IDs::bucket), "");
    EXPECT_DOUBLE_EQ (readDouble (model.findTrack (lane), IDs::vol), 0.5);
}

TEST_F (LibraryBrowserTest, DeletingSamplesIsOneUndoStepWithTheirClips)
{
    const int laneA = model.addTrack ("Lane A");
    const int laneB = model.addTrack ("Lane B");
    model.addClip (laneA, kick, 0.0, 4.0);
    model.addClip (laneB, kick, 8.0, 4.0);
    model.addClip (laneB, subBass, 0.0, 4.0);
    model.addClip (laneA, hat, 4.0, 4.0);
    nextStep();

    // What the views hear: one notification per deletion, naming the library
    // and the clips of both lanes.
    struct Heard : ProjectModel::Listener
    {
        // The listener is registered for its whole lifetime and removed in the destructor before
        // the model can outlive it.
        explicit Heard (ProjectModel& m) : model (m) { model.addListener (this); }
        ~Heard() override { model.removeListener (this); }
        void projectChanged (const ProjectChange& c) override { changes.push_back (c); }
        ProjectModel& model;
        std::vector<ProjectChange> changes;
    };
    // Pending changes from the setup are flushed before the listener is added, so it does not
    // record them.
    model.commitChanges();
    Heard heard (model);

    struct Way { const char* name; std::function<void()> remove; };
    const Way ways[] = {
        { "button", [&] { browser.getDeleteButton().onClick(); } },
        { "delete key", [&] { browser.getListBox().keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)); } },
        { "menu", [&] { browser.handleRowMenuResult (1); } },
    };

    // Each of the three ways must give the same single notification and the same undo steps.
    for (const auto& way : ways)
    {
        // An edit just before and one just after, inside the same 350 ms interval.
        model.setTrackVol (laneA, 0.5);
        browser.getListBox().deselectAllRows();
        browser.getListBox().selectRow (rowOf ("Kick_128"));
        // Adds Sub Bass to the selection without clearing Kick_128.
        browser.getListBox().selectRow (rowOf ("Sub Bass"), false, false);
        model.commitChanges();
        // Flushing and clearing here leaves only the deletion's own notification to be counted.
        heard.changes.clear();

        way.remove();
        model.commitChanges();
        EXPECT_FALSE (model.findSampleNode (kick).isValid()) << way.name;
        EXPECT_FALSE (model.findSampleNode (subBass).isValid()) << way.name;
        EXPECT_EQ (clipsOf (kick) + clipsOf (subBass), 0) << way.name;
        EXPECT_EQ (clipsOf (hat), 1) << way.name;
        EXPECT_EQ (rowOf ("Kick_128"), -1) << way.name;
        ASSERT_EQ (heard.changes.size(), 1u) << way.name;
        EXPECT_TRUE (heard.changes[0].library) << way.name;
        // Kick has clips on both lanes and Sub Bass on lane B, so the change names both lanes.
        EXPECT_EQ (heard.changes[0].clips, (std::set<int> { laneA, laneB })) << way.name;
        model.setTrackVol (laneA, 0.7);

        model.performUndo();   // the edit after the delete only
        EXPECT_DOUBLE_EQ (readDouble (model.findTrack (laneA), IDs::vol), 0.5) << way.name;
        EXPECT_FALSE (model.findSampleNode (kick).isValid()) << way.name;

        model.performUndo();   // the delete: samples and clips, nothing else
        EXPECT_TRUE (model.findSampleNode (kick).isValid()) << way.name;
        EXPECT_TRUE (model.findSampleNode (subBass).isValid()) << way.name;
        EXPECT_EQ (clipsOf (kick), 2) << way.name;
        EXPECT_EQ (clipsOf (subBass), 1) << way.name;
        EXPECT_DOUBLE_EQ (readDouble (model.findTrack (laneA), IDs::vol), 0.5) << way.name;

        // The rows are rebuilt after the undo, and the volume reset plus nextStep give the next
        // way a fresh step.
        browser.refresh();
        model.setTrackVol (laneA, 1.0);
        nextStep();
    }

    // Nothing selected, or only a header: nothing is removed and no step is made.
    browser.getListBox().selectRow (0);
    browser.removeSelected();
    // All seven samples are back after the undos, and none is removed for a selected header.
    EXPECT_EQ (model.library().getNumChildren(), 7);
}

TEST_F (LibraryBrowserTest, FollowsTheLibraryThroughTheModelAndNothingElse)
{
    // The list has to be visible for repaints to be counted by the probe below.
    browser.setVisible (true);
    model.commitChanges();
    nextStep();

    // A sample arriving from elsewhere (an import, a plan) shows with the notification,
    // and so do its removal and the removal's undo.
    const int clap = librarySample (2.0, 0.5f, "Clap");
    model.commitChanges();
    EXPECT_GE (rowOf ("Clap"), 0);

    model.removeSample (clap);
    model.commitChanges();
    EXPECT_EQ (rowOf ("Clap"), -1);
    nextStep();
    model.performUndo();
    model.commitChanges();
    EXPECT_GE (rowOf ("Clap"), 0);

    // Edits of tracks, clips and the mix leave the list alone: nothing is rebuilt or repainted.
    auto& probe = RepaintProbe::install (browser.getListBox());
    const int lane = model.addTrack ("Lane");
    model.addClip (lane, kick, 0.0, 4.0);
    model.setTrackVol (lane, 0.5);
    model.addMarker ("Drop", 8.0);
    model.commitChanges();
    // No edit outside the library caused a repaint of the list.
    EXPECT_EQ (probe.total(), 0);
    // Clears the list's cached component image before the test ends.
    browser.getListBox().setCachedComponentImage (nullptr);
}

TEST_F (LibraryBrowserTest, AllSamplesScansTheFolderInTheBackground)
{
    const auto folder = tempDir().getChildFile ("Samples");
    ASSERT_TRUE (folder.getChildFile ("pack").createDirectory());
    const auto oneBeat = constantBuffer (1, 22050, 0.25f);
    // Three files at the top level, one in a subfolder and a text file; the rows list the four
    // audio files and leave out readme.txt.
    for (auto name : { "kick_128bpm.wav", "pack/bass_Am_124.wav", "pad_Fmin.wav", "Vocal_Hook_F#min.wav" })
        ASSERT_TRUE (writeWav (folder.getChildFile (name), oneBeat));
    folder.getChildFile ("readme.txt").replaceWithText ("not audio");
    ScopedSamplesFolder samples (folder);

    // Mode box item 2 selects browse mode 1, the samples folder.
    browser.getModeBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (browser.getBrowseMode(), 1);
    // Right after the switch the scan is still running and the list is empty.
    EXPECT_TRUE (browser.isScanning());   // the result arrives through the message queue
    EXPECT_EQ (browser.getStatusText(), "Scanning samples folder...");
    EXPECT_EQ (browser.getNumRows(), 0);

    // Waits up to 10 seconds for the background scan to finish.
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return browser.hasScanned(); }, 10000));
    EXPECT_FALSE (browser.isScanning());
    EXPECT_EQ (browser.getStatusText(), "");
    EXPECT_EQ (joined (describeRows()), "#Drums 1 | kick_128bpm | #Bass 1 | bass_Am_124 | #Synths 1 | pad_Fmin"
                                        " | #Vocals 1 | Vocal_Hook_F#min");

    const int bassRow = rowOf ("bass_Am_124");
    // Folder rows have no sample id; their drag description is the file's full path.
    EXPECT_EQ (browser.sampleIdForRow (bassRow), -1);
    juce::SparseSet<int> bassOnly;
    bassOnly.addRange ({ bassRow, bassRow + 1 });
    EXPECT_EQ (browser.getDragSourceDescription (bassOnly).toString(),
               folder.getChildFile ("pack/bass_Am_124.wav").getFullPathName());

    // Folder rows have no menu and no delete.
    EXPECT_EQ (browser.selectForRowMenu (bassRow), 0);
    browser.deleteKeyPressed (bassRow);
    // The delete key on a folder row removes nothing: 4 headers and 4 files stay.
    EXPECT_EQ (browser.getNumRows(), 8);

    // The filter ignores case for folder file names too.
    filterBy ("BASS");
    EXPECT_EQ (joined (describeRows()), "#Bass 1 | bass_Am_124");
    filterBy ({});

    // Later switches reuse the scan.
    ASSERT_TRUE (writeWav (folder.getChildFile ("late_hat.wav"), oneBeat));
    // Going back to the folder mode reuses the first scan, so late_hat.wav, written after it, is
    // not listed.
    browser.setBrowseMode (0);
    browser.setBrowseMode (1);
    EXPECT_FALSE (browser.isScanning());
    EXPECT_EQ (rowOf ("late_hat"), -1);

    // A double-click imports the file and goes back to the project samples.
    const int libraryBefore = model.library().getNumChildren();
    // The double-click adds the file to the library, storing its full path.
    browser.listBoxItemDoubleClicked (rowOf ("bass_Am_124"), UiTest::at (browser.getListBox(), 10, 10));
    ASSERT_EQ (model.library().getNumChildren(), libraryBefore + 1);
    const auto imported = model.library().getChild (libraryBefore);
    EXPECT_EQ (readString (imported, IDs::filePath), folder.getChildFile ("pack/bass_Am_124.wav").getFullPathName());
    // The switch back to project samples happens through the message loop, so the test waits up to
    // 5000 ms for it.
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return browser.getBrowseMode() == 0; }, 5000));
    EXPECT_EQ (browser.getModeBox().getSelectedId(), 1);
    EXPECT_NE (rowOf ("bass_Am_124"), -1);
}

TEST_F (LibraryBrowserTest, AnEmptySamplesFolderSaysSo)
{
    // The folder is named but not created.
    const auto folder = tempDir().getChildFile ("Empty");
    ScopedSamplesFolder samples (folder);

    browser.setBrowseMode (1);
    ASSERT_TRUE (UiTest::pumpUntil ([&] { return browser.hasScanned(); }, 10000));
    EXPECT_EQ (browser.getNumRows(), 0);
    // The status names the folder that held no audio files.
    EXPECT_EQ (browser.getStatusText(), "No audio files in " + folder.getFullPathName());

    browser.setBrowseMode (0);
    // Leaving the folder mode clears the status text.
    EXPECT_EQ (browser.getStatusText(), "");
}

TEST_F (LibraryBrowserTest, QuittingDuringAScanWaitsForItSafely)
{
    const auto folder = tempDir().getChildFile ("Samples");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (writeWav (folder.getChildFile ("kick.wav"), constantBuffer (1, 100, 0.1f)));
    ScopedSamplesFolder samples (folder);

    {
        // The panel is destroyed while its scan is still running.
        SampleListComponent shortLived { model, host };
        shortLived.setBrowseMode (1);
        EXPECT_TRUE (shortLived.isScanning());
    }
    // The panel waited for its scan; the posted result finds it gone and is dropped.
    UiTest::pumpFor (100);
}

TEST_F (LibraryBrowserTest, PaintsBucketsRowsAndSelection)
{
    TessikLNF lnf;
    // The look-and-feel is removed again before lnf goes out of scope, since a component must not
    // keep one that has been destroyed.
    browser.setLookAndFeel (&lnf);
    model.findSampleNode (kick).setProperty (IDs::detectedBpm, 128.0, nullptr);
    model.findSampleNode (subBass).setProperty (IDs::detectedBpm, 124.0, nullptr);
    model.findSampleNode (subBass).setProperty (IDs::musicalKey, "F", nullptr);
    model.findSampleNode (subBass).setProperty (IDs::keyMode, "minor", nullptr);
    model.findSampleNode (pad).setProperty (IDs::musicalKey, "C", nullptr);
    model.findSampleNode (pad).setProperty (IDs::keyMode, "major", nullptr);
    model.findSampleNode (vox).setProperty (IDs::source, "youtube", nullptr);
    browser.refresh();
    // Clicking the Other header folds that bucket before painting.
    clickRow (rowOf ("#Other 1"));
    browser.getListBox().selectRow (rowOf ("Sub Bass"));

    const auto image = UiTest::paint (browser);
    UiTest::saveScreenshot (image, "library_browser");
    browser.setLookAndFeel (nullptr);

    const auto rowBounds = [&] (const juce::String& text)
    {
        // Row positions are relative to the list, so the list's own position is added to get
        // browser coordinates.
        return browser.getListBox().getRowPosition (rowOf (text), true) + browser.getListBox().getPosition();
    };

    const auto drums = rowBounds ("#Drums 3");
    // A header row has its own dark background and shows the accent colour in its first 100 px.
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, drums.getX() + 150, drums.getCentreY()), juce::Colour (16, 17, 23)));
    EXPECT_GT (UiTest::countNear (image, drums.withWidth (100), Theme::accent2, 60), 5);

    const auto selected = rowBounds ("Sub Bass");
    // The selected row is filled with panel2 and an unselected item row with panel.
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, selected.getX() + 150, selected.getY() + 3), Theme::panel2));
    const auto kickRow = rowBounds ("Kick_128");
    // A mark near the row's left edge shows the colour of the sample's source, splice for
    // Kick_128.
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, kickRow.getX() + 10, kickRow.getCentreY()),
                               SampleListComponent::sourceColour ("splice"), 20));
    EXPECT_TRUE (UiTest::near (UiTest::pixel (image, kickRow.getX() + 150, kickRow.getY() + 3), Theme::panel));
}

TEST (TagEditor, SaveWritesTheFieldsAsOneUndoStep)
{
    HeadlessWindow window ("tessik-tag-editor");
    auto& main = *window.main;
    auto& model = main.getModel();

    const int frames = 22050;
    // Registers 22050 frames of silence at 44100 Hz so the library node has a stored sample behind
    // its id.
    const int id = model.getSampleStore().addSynth ("hook", juce::AudioBuffer<float> (1, frames), 44100.0)->id;
    juce::ValueTree node (IDs::SAMPLE);
    node.setProperty (IDs::sampleId, id, nullptr);
    node.setProperty (IDs::name, "hook", nullptr);
    node.setProperty (IDs::source, "merged", nullptr);
    node.setProperty (IDs::detectedBpm, 120.0, nullptr);
    node.setProperty (IDs::musicalKey, "C", nullptr);
    node.setProperty (IDs::keyMode, "major", nullptr);
    model.library().appendChild (node, nullptr);
    // Flushes the appended node and runs the model's timer directly, so its work is done before
    // the dialog is used.
    model.commitChanges();
    model.timerCallback();

    // Nothing to edit: no dialog.
    main.editSampleTags (-1);
    // An id of -1 and an id that is not in the library both open no dialog.
    main.editSampleTags (id + 100);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    struct Case
    {
        int result; const char* source; const char* bpm; const char* key; const char* tags;
        const char* wantSource; double wantBpm; const char* wantKey; const char* wantMode; const char* wantTags;
        bool warns;
    };
    // Fields are trimmed, "F#min" becomes key F# with mode minor, empty fields keep tempo and key,
    // and unusable values are skipped with a warning in the log.
    const Case cases[] = {
        { 1, "splice", " 124 ", " F#min ", "  dark rolling ", "splice", 124.0, "F#", "minor", "dark rolling", false },
        { 1, "merged", "", "", "", "merged", 120.0, "C", "major", "", false },            // empty fields keep tempo and key
        { 1, "song", "fast", "H#", "x", "song", 120.0, "C", "major", "x", true },          // unusable tempo and key
        { 0, "splice", "140", "Amin", "gone", "merged", 120.0, "C", "major", "", false },  // cancelled
    };

    for (auto c : cases)
    {
        // A warning is detected only by a change in the log's version number.
        const int logVersion = Log::get().getVersion();
        main.applySampleTags (id, c.result, c.source, c.bpm, c.key, c.tags);
        const auto sample = model.findSampleNode (id);
        EXPECT_EQ (readString (sample, IDs::source), c.wantSource) << c.source;
        EXPECT_DOUBLE_EQ (readDouble (sample, IDs::detectedBpm), c.wantBpm) << c.bpm;
        EXPECT_EQ (readString (sample, IDs::musicalKey), c.wantKey) << c.key;
        EXPECT_EQ (readString (sample, IDs::keyMode), c.wantMode) << c.key;
        EXPECT_EQ (readString (sample, IDs::tags), c.wantTags) << c.tags;
        EXPECT_EQ (Log::get().getVersion() != logVersion, c.warns) << c.bpm << " " << c.key;

        // The library shows what was saved.
        auto& list = main.getSampleList();
        bool shown = false;
        // The list must still show the sample after saving, whichever rows it occupies.
        for (int r = 0; r < list.getNumRows(); ++r)
            shown = shown || list.sampleIdForRow (r) == id;
        EXPECT_TRUE (shown);

        // Each save is undone, so every case starts from the original merged, 120, C major sample
        // with no tags.
        if (c.result == 1)
        {
            model.performUndo();   // one step undoes the whole save
            EXPECT_EQ (readString (model.findSampleNode (id), IDs::source), "merged");
            EXPECT_DOUBLE_EQ (readDouble (model.findSampleNode (id), IDs::detectedBpm), 120.0);
            EXPECT_EQ (readString (model.findSampleNode (id), IDs::musicalKey), "C");
            EXPECT_EQ (readString (model.findSampleNode (id), IDs::tags), "");
        }
    }

}
