#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// A small graph of the three-band EQ whose handles can be dragged: low and high
// in gain, mid in gain and frequency. Reads and writes through the suppliers and
// consumers its strip installs; the drawn path is cached until a value or the
// size changes. Message thread only.
class EqCurve : public juce::Component
{
public:
    EqCurve();

    std::function<double()> lowGain, midGain, highGain, midFreq;
    std::function<void (double)> setLowGain, setMidGain, setHighGain, setMidFreq;

    static constexpr double rangeDb = 18.0;
    static constexpr double lowFreq = 120.0;
    static constexpr double highFreq = 8000.0;
    static constexpr double defaultMidFreq = 1000.0;
    static constexpr double minDisplayFreq = 20.0;
    static constexpr double maxDisplayFreq = 20000.0;
    // The range the model's mid-frequency setter accepts; drags are limited to it.
    static constexpr double minMidFreq = 100.0;
    static constexpr double maxMidFreq = 8000.0;
    static constexpr double pickDistance = 60.0;
    static constexpr float handleSize = 8.0f;

    // Mappings for a curve of size w x h. A zero or negative size maps to the
    // middle (0 dB, the lowest frequency) instead of dividing by zero.
    static double dbToY (double db, double h);
    static double yToDb (double y, double h);
    static double freqToX (double hz, double w);
    static double xToFreq (double x, double w);
    // The handle nearest in x within 60 px: 1 low, 2 mid, 3 high, 0 none. A later
    // handle wins only when strictly closer.
    static int pick (double x, double w, double midFrequency);
    // The sum of the three bells drawn at log10 frequency logHz.
    static double displayedDb (double logHz, double low, double mid, double high, double midFrequency);

    int getPickedBand() const noexcept { return pickedBand; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

private:
    struct Values
    {
        double low = 0.0, mid = 0.0, high = 0.0, freq = defaultMidFreq;
        bool operator== (const Values& o) const noexcept
        {
            return low == o.low && mid == o.mid && high == o.high && freq == o.freq;
        }
    };

    Values readValues() const;
    void applyDrag (juce::Point<float> position);

    int pickedBand = 0;
    juce::Path cachedPath;
    Values cachedValues;
    juce::Rectangle<int> cachedBounds;
    bool pathValid = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqCurve)
};
