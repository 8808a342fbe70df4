// The arrangement on the 64-track x 64-clip fixture at 1200 x 600: a full
// paint, one playhead tick (the poll plus painting what it marked), the update
// after one clip edit (reconcile plus painting what it marked), reading every
// lane again, and painting one long clip whole and as a thin strip.
#include "arrange/TimelineComponent.h"
#include "arrange/ClipComponent.h"
#include "look/TessikLNF.h"
#include "engine/AudioEngine.h"
#include "model/ProjectModel.h"
#include "melody/MelodyTools.h"
#include "common/BigProject.h"
#include <benchmark/benchmark.h>
#include <memory>

namespace
{
    struct Arrangement
    {
        TessikLNF lnf;
        AudioEngine engine { false };
        ProjectModel model { engine };
        SidecarClient sidecar;
        MelodyTools melodyTools { model, sidecar };
        TimelineComponent timeline { model, engine, melodyTools };

        explicit Arrangement (int tracks = BigProject::numTracks, int clips = BigProject::clipsPerTrack)
        {
            timeline.setLookAndFeel (&lnf);
            timeline.setBounds (0, 0, 1200, 600);
            BigProject::build (model, tracks, clips);
            timeline.refreshClips();
        }

        ~Arrangement() { timeline.setLookAndFeel (nullptr); }
    };

    double millisecondsSince (juce::int64 startTicks)
    {
        return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks) * 1000.0;
    }

    // Google Benchmark reports the mean; the worst single run matters for a paint,
    // and on a shared machine the best one shows the cost without preemption.
    struct WorstCase
    {
        double worst = 0.0, best = 1.0e9;
        void add (double ms) { worst = juce::jmax (worst, ms); best = juce::jmin (best, ms); }
        void report (benchmark::State& state) const
        {
            state.counters["worst_ms"] = worst;
            state.counters["best_ms"] = best;
        }
    };
}

static void BM_ArrangementFullPaint (benchmark::State& state)
{
    Arrangement a;
    a.timeline.scrollBy (8.0);
    a.timeline.setScrollY (66.0 * 10);
    juce::Image image (juce::Image::ARGB, 1200, 600, true);

    WorstCase worst;
    for (auto _ : state)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        juce::Graphics g (image);
        a.timeline.paintEntireComponent (g, true);
        worst.add (millisecondsSince (start));
    }
    worst.report (state);
}
BENCHMARK (BM_ArrangementFullPaint)->Unit (benchmark::kMillisecond);

static void BM_ArrangementFullPaintAutomation (benchmark::State& state)
{
    Arrangement a;
    a.timeline.setAutomationMode (true);
    juce::Image image (juce::Image::ARGB, 1200, 600, true);

    WorstCase worst;
    for (auto _ : state)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        juce::Graphics g (image);
        a.timeline.paintEntireComponent (g, true);
        worst.add (millisecondsSince (start));
    }
    worst.report (state);
}
BENCHMARK (BM_ArrangementFullPaintAutomation)->Unit (benchmark::kMillisecond);

// One 30 Hz poll while playing: the playhead moves by a little, the timeline
// marks the strips it left and entered, and exactly that region is painted.
static void BM_PlayheadTick (benchmark::State& state)
{
    Arrangement a;
    juce::Image image (juce::Image::ARGB, 1200, 600, true);
    double beat = 0.0;

    WorstCase worst;
    for (auto _ : state)
    {
        beat += 0.07;   // about one tick at 128 bpm
        if (beat > 40.0)
            beat = 0.0;
        a.model.seekToBeat (beat);

        const auto start = juce::Time::getHighResolutionTicks();
        a.timeline.timerCallback();
        juce::Graphics g (image);
        g.reduceClipRegion (a.timeline.getLastPlayheadRepaint());
        a.timeline.paintEntireComponent (g, true);
        worst.add (millisecondsSince (start));
    }
    worst.report (state);
}
BENCHMARK (BM_PlayheadTick)->Unit (benchmark::kMillisecond);

//==============================================================================
namespace
{
    int areaOf (const juce::RectangleList<int>& list)
    {
        int area = 0;
        for (const auto& r : list)
            area += r.getWidth() * r.getHeight();
        return area;
    }

    void paintRegion (TimelineComponent& timeline, juce::Image& image, const juce::RectangleList<int>& region)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (region);
        timeline.paintEntireComponent (g, true);
    }
}

// One clip edit as the window sees it: the model's change reaches the timeline,
// which reconciles the lanes it names and marks what changed; exactly that
// region is then painted. The edit itself (the model's part) is not timed.
// Arg 0: a clip moves by a beat within its lane; 1: it moves to the next lane
// and back; 2: its fades change.
static void BM_ClipEditUpdate (benchmark::State& state)
{
    Arrangement a;
    juce::Image image (juce::Image::ARGB, 1200, 600, true);
    paintRegion (a.timeline, image, juce::Rectangle<int> (0, 0, 1200, 600));   // waveform columns computed

    const int row = 3;
    const int track = a.timeline.trackIdForIndex (row), nextTrack = a.timeline.trackIdForIndex (row + 1);
    const int clip = TreeRead::readInt (a.model.findTrack (track).getChildWithName (IDs::CLIPS).getChild (4), IDs::clipId);
    const double start = TreeRead::readDouble (a.model.findClip (clip), IDs::startBeats);
    const int mode = (int) state.range (0);

    WorstCase worst;
    double area = 0.0, reconcileMs = 0.0, paintMs = 0.0;
    int flip = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        flip ^= 1;
        if (mode == 0)
            a.model.moveClip (clip, track, start + flip);
        else if (mode == 1)
            a.model.moveClip (clip, flip != 0 ? nextTrack : track, start);
        else
            a.model.setClipFades (clip, flip * 0.5, flip * 0.25);
        const auto change = a.model.getPendingChange();
        state.ResumeTiming();

        const auto begin = juce::Time::getHighResolutionTicks();
        a.timeline.projectChanged (change);
        const double reconciled = millisecondsSince (begin);
        paintRegion (a.timeline, image, a.timeline.getLastChangeRepaint());
        const double total = millisecondsSince (begin);
        worst.add (total);

        state.PauseTiming();
        reconcileMs += reconciled;
        paintMs += total - reconciled;
        area += areaOf (a.timeline.getLastChangeRepaint());
        a.model.commitChanges();   // the same change once more: the timeline finds nothing to do
        state.ResumeTiming();
    }
    worst.report (state);
    const auto n = (double) state.iterations();
    state.counters["reconcile_ms"] = reconcileMs / n;
    state.counters["paint_ms"] = paintMs / n;
    state.counters["repainted_px"] = area / n;
    state.counters["view_px"] = 1200.0 * 600.0;
}
BENCHMARK (BM_ClipEditUpdate)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

// What every edit cost when the views were rebuilt: a document change drops
// every clip component and makes them again, then the whole view is painted.
static void BM_RebuildAndFullPaint (benchmark::State& state)
{
    Arrangement a;
    juce::Image image (juce::Image::ARGB, 1200, 600, true);
    ProjectChange document;
    document.document = true;

    WorstCase worst;
    for (auto _ : state)
    {
        const auto begin = juce::Time::getHighResolutionTicks();
        a.timeline.projectChanged (document);
        paintRegion (a.timeline, image, a.timeline.getLastChangeRepaint());
        worst.add (millisecondsSince (begin));
    }
    worst.report (state);
    state.counters["repainted_px"] = areaOf (a.timeline.getLastChangeRepaint());
}
BENCHMARK (BM_RebuildAndFullPaint)->Unit (benchmark::kMillisecond);

// Reading every lane again when nothing changed (what refreshClips does).
static void BM_RefreshAllClips (benchmark::State& state)
{
    Arrangement a;

    WorstCase worst;
    for (auto _ : state)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        a.timeline.refreshClips();
        worst.add (millisecondsSince (start));
    }
    worst.report (state);
    state.counters["clips"] = (double) a.timeline.getClipComponents().size();
}
BENCHMARK (BM_RefreshAllClips)->Unit (benchmark::kMillisecond);

//==============================================================================
namespace
{
    // One track with one looping clip 2000 px wide at 24 px per beat.
    struct LongClip : Arrangement
    {
        ClipComponent* clip = nullptr;

        LongClip() : Arrangement (1, 1)
        {
            const int trackId = timeline.trackIdForIndex (0);
            const int sampleId = TreeRead::readInt (model.library().getChild (0), IDs::sampleId);
            model.removeTrack (trackId);
            const int track = model.addTrack ("Long");
            const int id = model.addClip (track, sampleId, 0.0, 2000.0 / 24.0);
            model.setClipFades (id, 2.0, 2.0);
            timeline.refreshClips();
            clip = timeline.findClipComponent (id);
            jassert (clip != nullptr && clip->getWidth() == 2000);
        }
    };
}

static void BM_LongClipPaint (benchmark::State& state)
{
    LongClip a;
    juce::Image image (juce::Image::ARGB, 2000, 65, true);

    WorstCase worst;
    for (auto _ : state)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        juce::Graphics g (image);
        a.clip->paintEntireComponent (g, true);
        worst.add (millisecondsSince (start));
    }
    worst.report (state);
}
BENCHMARK (BM_LongClipPaint)->Unit (benchmark::kMicrosecond);

// The same clip after every zoom change: the columns are computed afresh.
static void BM_LongClipPaintAfterZoom (benchmark::State& state)
{
    LongClip a;
    juce::Image image (juce::Image::ARGB, 2001, 65, true);
    int width = 2000;

    for (auto _ : state)
    {
        width = width == 2000 ? 2001 : 2000;
        a.clip->setSize (width, a.clip->getHeight());
        juce::Graphics g (image);
        a.clip->paintEntireComponent (g, true);
    }
}
BENCHMARK (BM_LongClipPaintAfterZoom)->Unit (benchmark::kMicrosecond);

static void BM_LongClipPaintStrip (benchmark::State& state)
{
    LongClip a;
    juce::Image image (juce::Image::ARGB, 2000, 65, true);
    int x = 0;

    WorstCase worst;
    for (auto _ : state)
    {
        x = (x + 37) % 1996;   // strips all along the clip, the label's among them
        const auto start = juce::Time::getHighResolutionTicks();
        juce::Graphics g (image);
        g.reduceClipRegion (x, 0, 4, 65);
        a.clip->paintEntireComponent (g, true);
        worst.add (millisecondsSince (start));
    }
    worst.report (state);
}
BENCHMARK (BM_LongClipPaintStrip)->Unit (benchmark::kMicrosecond);

// A selection rectangle dragged over the 4 096 clips: each mouse-move selects
// what the band covers and marks the clips whose state flipped; the band grows
// a little per move, as under a hand, and returns to its start between runs.
static void BM_SelectionBandMove (benchmark::State& state)
{
    Arrangement a;
    a.timeline.zoom (4.0 / a.timeline.getPixelsPerBeat());   // 4 px a beat: many clips in view
    auto& lanes = a.timeline.getLaneArea();
    const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    auto event = [&] (juce::Point<float> p, bool dragged)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &lanes, &lanes, juce::Time::getCurrentTime(),
                                 { 2.0f, 2.0f }, juce::Time::getCurrentTime(), 1, dragged);
    };
    lanes.mouseDown (event ({ 2.0f, 2.0f }, false));

    WorstCase worst;
    int step = 0;
    for (auto _ : state)
    {
        step = (step + 1) % 200;
        const juce::Point<float> p (10.0f + step * 5.0f, 10.0f + step * 2.7f);
        const auto start = juce::Time::getHighResolutionTicks();
        lanes.mouseDrag (event (p, true));
        worst.add (millisecondsSince (start));
    }
    lanes.mouseUp (event ({ 2.0f, 2.0f }, true));
    state.counters["selected_at_end"] = a.timeline.selectionCount();
    worst.report (state);
}
BENCHMARK (BM_SelectionBandMove)->Unit (benchmark::kMillisecond);
