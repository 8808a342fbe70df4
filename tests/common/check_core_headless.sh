#!/usr/bin/env bash
# The core library must build and run without a display: no file compiled into
# it may include the GUI modules.
# Usage: check_core_headless.sh <src folder> <core folder>...  (the build's own list)
src="$1"; shift
[ $# -gt 0 ] || { echo "no core folders given"; exit 1; }
dirs=()
for d in "$@"; do dirs+=("$src/$d"); done
core_files=$(find "${dirs[@]}" -maxdepth 1 \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null; echo "$src/base/Log.h"; echo "$src/base/Log.cpp")
bad=$(grep -lE 'juce_gui_(basics|extra)|JuceHeader\.h|juce_graphics' $core_files 2>/dev/null)
if [ -n "$bad" ]; then
  echo "core files include GUI modules:"; echo "$bad"; exit 1
fi
echo "core is headless ($(echo "$core_files" | wc -l) files checked)"
