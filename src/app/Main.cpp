/*
 * Starts the program with TessikApplication as its JUCE application class.
 */
#include "app/TessikApplication.h"

START_JUCE_APPLICATION (TessikApplication)
