/*
 * Builds hosted plugin units and runs them over track buffers, and keeps them per chain entry.
 * create() makes one prepared instance, or two for a plugin with one input and one output. It then
 * records each instance's parameters and runs one silent block to learn the latency. process()
 * pushes changed parameter values, cuts the buffer into blocks of at most maxBlock frames and
 * routes channels through the scratch buffer. PluginHost refuses plugins the scan cache lists as
 * failed, makes the format manager on first use, and unitFor() returns a still-living unit for the
 * same owner and key before building a new one.
 */
#include "engine/PluginUnit.h"
#include "engine/PluginCatalog.h"
#include <cmath>
#include <limits>

namespace
{
    // Beyond this the framework's buffer views would allocate.
    constexpr int maxPluginChannels = 32;

    // Null, with error filled by the format manager, when no instance can be made. The state is
    // restored before the rate is set and prepareToPlay runs, so preparation sees the restored
    // settings; an empty block leaves the plugin's defaults.
    std::unique_ptr<juce::AudioPluginInstance> makeInstance (juce::AudioPluginFormatManager& formats,
                                                             const juce::PluginDescription& description,
                                                             const juce::MemoryBlock& state,
                                                             double sampleRate, int maxBlockSize, juce::String& error)
    {
        auto instance = formats.createPluginInstance (description, sampleRate, maxBlockSize, error);
        if (instance == nullptr)
            return nullptr;
        // The channel counts that create() reads later are those with every bus enabled.
        instance->enableAllBuses();
        if (state.getSize() > 0)
            instance->setStateInformation (state.getData(), (int) state.getSize());
        instance->setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
        instance->prepareToPlay (sampleRate, maxBlockSize);
        return instance;
    }
}

// Instances are released and destroyed here, while the format manager held in formats is still
// alive: it is declared before instances, so it is destroyed after them.
PluginUnit::~PluginUnit()
{
    for (auto& instance : instances)
        instance->releaseResources();
    instances.clear();
}

std::shared_ptr<PluginUnit> PluginUnit::create (std::shared_ptr<juce::AudioPluginFormatManager> formats,
                                                const juce::PluginDescription& description,
                                                const juce::MemoryBlock& state,
                                                double sampleRate, int maxBlockSize, juce::String& error)
{
    std::shared_ptr<PluginUnit> unit (new PluginUnit());
    unit->formats = formats;
    // At least 1 so the block loop in process() always advances; a maxBlockSize of 0 becomes 1.
    unit->maxBlock = juce::jmax (1, maxBlockSize);

    auto first = makeInstance (*formats, description, state, sampleRate, unit->maxBlock, error);
    if (first == nullptr)
        return nullptr;

    unit->inputs = first->getTotalNumInputChannels();
    unit->outputs = first->getTotalNumOutputChannels();
    // At least one channel, so scratch is never empty: a plugin with 0 inputs and 0 outputs still
    // gets 1, and one with 2 inputs and 0 outputs gets 2.
    const int channels = juce::jmax (1, unit->inputs, unit->outputs);
    if (channels > maxPluginChannels)
    {
        error = "the plugin has more than " + juce::String (maxPluginChannels) + " channels";
        // The first instance is still held by its unique_ptr here, so it is destroyed on this
        // return.
        return nullptr;
    }
    unit->instances.push_back (std::move (first));

    // A mono effect runs once per channel.
    if (unit->inputs == 1 && unit->outputs == 1)
    {
        // Made from the same state as the first. On failure the partly built unit is dropped, and
        // its destructor releases the first instance.
        auto second = makeInstance (*formats, description, state, sampleRate, unit->maxBlock, error);
        if (second == nullptr)
            return nullptr;
        unit->instances.push_back (std::move (second));
    }

    for (auto& instance : unit->instances)
    {
        const auto& list = instance->getParameters();
        // One list per instance, in the plugin's own order, so one index names the same parameter
        // in each copy.
        unit->parameters.emplace_back (list.begin(), list.end());
    }
    // Read from the first instance only. applied starts equal to these, so process() sends only
    // values that differ from the restored state.
    for (auto* p : unit->parameters.front())
        unit->initial.push_back (p->getValue());
    unit->applied = unit->initial;
    unit->scratch.setSize (channels, unit->maxBlock);
    // MIDI storage is reserved here on the message thread, not on the audio thread.
    unit->midi.ensureSize (2048);

    // Some plugins (LV2) report their latency only from a run: one block of
    // silence here, before the audio thread sees the unit.
    unit->scratch.clear();
    for (auto& instance : unit->instances)
    {
        // The MIDI buffer is cleared after each run so one instance never sees another's output
        // events. The latency kept is the largest any instance reports.
        instance->processBlock (unit->scratch, unit->midi);
        unit->midi.clear();
        unit->latency = juce::jmax (unit->latency, instance->getLatencySamples());
    }
    // Leaves scratch silent once priming is done.
    unit->scratch.clear();
    return unit;
}

// The plain number is turned into text and parsed by the first instance's parameter. A parameter
// index of 5 on a plugin with 3 parameters gives -1.
float PluginUnit::normalised (int index, float plain) const
{
    const auto& list = parameters.front();
    if (! juce::isPositiveAndBelow (index, (int) list.size()))
        return -1.0f;
    return juce::jlimit (0.0f, 1.0f, list[(size_t) index]->getValueForText (juce::String (plain)));
}

void PluginUnit::process (juce::AudioBuffer<float>& buffer, int numSamples,
                          const std::vector<PluginParamValue>& params) noexcept
{
    // A negative numSamples clamps to 0 and returns at once; a count past the buffer's end is cut
    // to its length.
    const int total = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    const int bufferChannels = buffer.getNumChannels();
    if (total == 0 || bufferChannels == 0)
        return;

    // Only changed values reach the plugin: its parameters are lock-free stores.
    for (const auto& p : params)
    {
        // Indexes out of range are skipped, and so are unchanged values, so a value repeated every
        // block is sent once. A new value is set on every instance so the per-channel copies stay
        // in step.
        if (! juce::isPositiveAndBelow (p.index, (int) applied.size()) || applied[(size_t) p.index] == p.value)
            continue;
        applied[(size_t) p.index] = p.value;
        for (auto& list : parameters)
            list[(size_t) p.index]->setValue (p.value);
    }

    const int channels = scratch.getNumChannels();
    const bool perChannel = instances.size() > 1;

    // With maxBlock 512, a total of 1000 frames runs as 512 then 488.
    for (int offset = 0; offset < total; offset += maxBlock)
    {
        const int len = juce::jmin (maxBlock, total - offset);
        // A view over scratch's own channel pointers, trimmed to len frames; the 32-channel limit
        // checked in create() keeps it from allocating.
        juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), channels, 0, len);

        // Buffer channel ch runs through instance ch, using scratch channel 0 for the trip. Buffer
        // channels past the second stay as they came, and a mono buffer uses the first instance
        // only.
        if (perChannel)
        {
            for (int ch = 0; ch < juce::jmin (bufferChannels, (int) instances.size()); ++ch)
            {
                view.copyFrom (0, 0, buffer, ch, offset, len);
                midi.clear();
                instances[(size_t) ch]->processBlock (view, midi);
                buffer.copyFrom (ch, offset, view, 0, 0, len);
            }
            continue;
        }

        // Plugin inputs that get no buffer channel hear silence.
        view.clear();
        // Reached only for one input with several outputs. The input gets the average of channels
        // 0 and 1: samples 0.4 and 0.2 give 0.3.
        if (inputs == 1 && bufferChannels > 1)
        {
            // One input, several outputs: the input hears both sides.
            view.copyFrom (0, 0, buffer, 0, offset, len);
            view.addFrom (0, 0, buffer, 1, offset, len);
            view.applyGain (0, 0, len, 0.5f);
        }
        else
        {
            // A stereo plugin on a mono buffer gets channel 0 on its first input and silence on
            // its second.
            for (int ch = 0; ch < juce::jmin (inputs, bufferChannels); ++ch)
                view.copyFrom (ch, 0, buffer, ch, offset, len);
        }

        midi.clear();
        instances.front()->processBlock (view, midi);

        if (outputs == 0)
            continue;   // an analyser: the audio goes on as it came
        // Each buffer channel takes the plugin output of the same number, or the last output: a
        // one-output plugin feeds both channels of a stereo buffer.
        for (int ch = 0; ch < bufferChannels; ++ch)
            buffer.copyFrom (ch, offset, view, juce::jmin (ch, outputs - 1), 0, len);
    }
}

//==============================================================================
PluginHost::PluginHost()
{
    // Read once, from the default cache file; the keys use the same "format|identifier" form that
    // freshUnit() checks.
    const auto cached = PluginCatalog::readCache (PluginCatalog::defaultCacheFile());
    for (const auto& f : cached.failed)
        failedKeys.add (f.format + "|" + f.identifier);
}

PluginHost::~PluginHost() = default;

std::shared_ptr<PluginUnit> PluginHost::freshUnit (const juce::String& format, const juce::String& identifier, int uid,
                                                   const juce::String& stateBase64, double sampleRate,
                                                   int maxBlockSize, juce::String& error)
{
    // Checked before the format manager or any plugin code is touched.
    if (failedKeys.contains (format + "|" + identifier))
    {
        error = "the plugin failed its scan";
        return nullptr;
    }
    // Shared with every unit made, so it outlives their instances.
    if (formats == nullptr)
    {
        // On first use: the LV2 format reads every installed bundle.
        formats = std::make_shared<juce::AudioPluginFormatManager>();
        PluginCatalog::addFormats (*formats);
    }

    juce::PluginDescription description;
    description.pluginFormatName = format;
    description.fileOrIdentifier = identifier;
    description.uniqueId = description.deprecatedUid = uid;

    juce::MemoryBlock state;
    // An empty string means no state, so the plugin keeps its defaults; text that does not decode
    // fails the load.
    if (stateBase64.isNotEmpty() && ! state.fromBase64Encoding (stateBase64))
    {
        error = "the stored state is damaged";
        return nullptr;
    }
    return PluginUnit::create (formats, description, state, sampleRate, maxBlockSize, error);
}

std::shared_ptr<PluginUnit> PluginHost::unitFor (const juce::ValueTree& owner, const juce::String& format,
                                                 const juce::String& identifier, int uid, const juce::String& stateBase64,
                                                 double sampleRate, int maxBlockSize, juce::String& error)
{
    // Any change of plugin, uid, rate, block size or stored state gives a new key, and so a new
    // unit.
    const auto key = format + "|" + identifier + "|" + juce::String (uid) + "|" + juce::String (sampleRate) + "|" + juce::String (maxBlockSize)
                     + "|" + juce::String::toHexString (stateBase64.hashCode64());

    // live holds only weak pointers, so it never keeps a unit alive; entries whose units were let
    // go are dropped before the search.
    live.erase (std::remove_if (live.begin(), live.end(), [] (const Live& l) { return l.unit.expired(); }), live.end());
    // A match needs both the same owner tree and the same key; ValueTree equality compares which
    // tree object is referred to, not its contents.
    for (auto& l : live)
        if (l.owner == owner && l.key == key)
            if (auto unit = l.unit.lock())
                return unit;

    auto unit = freshUnit (format, identifier, uid, stateBase64, sampleRate, maxBlockSize, error);
    // Only successful loads are remembered; a failure is tried again on the next call.
    if (unit != nullptr)
        live.push_back ({ owner, key, unit });
    return unit;
}
