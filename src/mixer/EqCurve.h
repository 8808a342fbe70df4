#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// A small graph of the three-band EQ whose handles can be dragged: low and high
// in gain, mid in gain and frequency. Reads and writes through the suppliers and
// consumers its strip installs. Message thread only.
class EqCurve : public juce::Component
{
public:
    EqCurve() = default;

    std::function<double()> lowGain, midGain, highGain, midFreq;
    std::function<void (double)> setLowGain, setMidGain, setHighGain, setMidFreq;

    static constexpr double rangeDb = 18.0;
    static constexpr double lowFreq = 120.0;
    static constexpr double highFreq = 8000.0;
    static constexpr double pickDistance = 60.0;

    // Mappings for a curve of size w x h.
    static double dbToY (double db, double h);
    static double yToDb (double y, double h);
    static double freqToX (double hz, double w);
    static double xToFreq (double x, double w);
    // The handle nearest in x within 60 px: 1 low, 2 mid, 3 high, 0 none.
    static int pick (double x, double w, double midFrequency);

    int getPickedBand() const noexcept { return pickedBand; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

private:
    int pickedBand = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqCurve)
};
