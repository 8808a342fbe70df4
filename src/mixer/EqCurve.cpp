#include "mixer/EqCurve.h"

double EqCurve::dbToY (double, double) { return 0.0; }
double EqCurve::yToDb (double, double) { return 0.0; }
double EqCurve::freqToX (double, double) { return 0.0; }
double EqCurve::xToFreq (double, double) { return 1000.0; }
int EqCurve::pick (double, double, double) { return 0; }
void EqCurve::paint (juce::Graphics&) {}
void EqCurve::mouseDown (const juce::MouseEvent&) {}
void EqCurve::mouseDrag (const juce::MouseEvent&) {}
