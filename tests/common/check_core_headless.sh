#!/usr/bin/env bash
# The core library must build and run without a display: no file compiled into
# it may include the GUI modules.
src="$1"
core_files=$(find "$src/model" "$src/engine" "$src/assistant" "$src/melody" "$src/reference" \
               -maxdepth 1 -name '*.h' -o -maxdepth 1 -name '*.cpp' 2>/dev/null; echo "$src/app/Log.h"; echo "$src/app/Log.cpp")
bad=$(grep -lE 'juce_gui_(basics|extra)|JuceHeader\.h|juce_graphics' $core_files 2>/dev/null)
if [ -n "$bad" ]; then
  echo "core files include GUI modules:"; echo "$bad"; exit 1
fi
echo "core is headless ($(echo "$core_files" | wc -l) files checked)"
