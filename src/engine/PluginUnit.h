#pragma once

#include "engine/EngineSnapshot.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include <memory>
#include <vector>

// A hosted plugin in an effect chain, created, given its state and prepared on
// the message thread, then handed to the audio thread with the plan. The audio
// thread only calls process(). A plugin with a mono input and output runs as
// two instances, one per channel, so it treats a stereo track as a stereo one.
class PluginUnit
{
public:
    ~PluginUnit();

    // Message thread. Null, with the reason, when the plugin cannot be loaded.
    static std::shared_ptr<PluginUnit> create (std::shared_ptr<juce::AudioPluginFormatManager> formats,
                                               const juce::PluginDescription& description,
                                               const juce::MemoryBlock& state,
                                               double sampleRate, int maxBlockSize, juce::String& error);

    // Audio thread (or one export thread): no allocation of ours. Parameters
    // whose value changed since the last block are set first, without locks.
    void process (juce::AudioBuffer<float>& buffer, int numSamples,
                  const std::vector<PluginParamValue>& params) noexcept;

    // The plugin's delay of its output in frames, as it reported it when prepared.
    int getLatency() const noexcept { return latency; }

    // For reading names and ranges on the message thread before the hand-over.
    juce::AudioPluginInstance& getInstance() const noexcept { return *instances.front(); }
    int getNumInstances() const noexcept { return (int) instances.size(); }

    // The 0..1 values the parameters had when the unit was made (its state's).
    const std::vector<float>& getInitialValues() const noexcept { return initial; }

    // 0..1 for a plain value of parameter index (clamped); -1 for no such parameter.
    float normalised (int index, float plain) const;

private:
    PluginUnit() = default;

    // The formats outlive their instances, whoever lets go of the manager first.
    std::shared_ptr<juce::AudioPluginFormatManager> formats;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<std::vector<juce::AudioProcessorParameter*>> parameters;   // per instance
    std::vector<float> initial;
    std::vector<float> applied;              // last plain value set per parameter (NaN: never)
    juce::AudioBuffer<float> scratch;        // the plugin's channels, one block
    juce::MidiBuffer midi;
    int maxBlock = 512;
    int inputs = 2, outputs = 2;
    int latency = 0;

    JUCE_DECLARE_NON_COPYABLE (PluginUnit)
};

// Creates plugin units for the plans (message thread). Playback reuses the
// unit of a chain entry while its plugin, state and rate stay the same, so the
// plugin keeps its tails and costs nothing to re-plan; an export asks for fresh
// units. A plugin the scan found failing is never loaded into this process.
class PluginHost
{
public:
    PluginHost();
    ~PluginHost();

    // The unit for one chain entry (owner identifies it while it lives); null
    // with the reason when the plugin is missing or cannot be loaded.
    // uid picks one plugin of a file that holds several (LADSPA); 0 for the first.
    std::shared_ptr<PluginUnit> unitFor (const juce::ValueTree& owner, const juce::String& format, const juce::String& identifier,
                                         int uid, const juce::String& stateBase64, double sampleRate, int maxBlockSize,
                                         juce::String& error);

    std::shared_ptr<PluginUnit> freshUnit (const juce::String& format, const juce::String& identifier, int uid,
                                           const juce::String& stateBase64, double sampleRate, int maxBlockSize,
                                           juce::String& error);


private:
    struct Live
    {
        juce::ValueTree owner;
        juce::String key;
        std::weak_ptr<PluginUnit> unit;
    };

    std::shared_ptr<juce::AudioPluginFormatManager> formats;   // made on first use
    std::vector<Live> live;
    juce::StringArray failedKeys;   // "format|identifier" the scan listed as failed
};
