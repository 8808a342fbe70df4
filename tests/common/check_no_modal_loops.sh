#!/usr/bin/env bash
# The window never blocks in a nested message loop: no modal loops, no
# synchronous file choosers, alert boxes or pop-up menus anywhere in src/.
# Dialogs use AlertWindow::showAsync / enterModalState with a callback,
# choosers launchAsync, menus showMenuAsync.
src="$1"
[ -d "$src" ] || { echo "usage: check_no_modal_loops.sh <src folder>"; exit 1; }
pattern='runModalLoop|runDispatchLoop|showModalDialog|\.browseFor(FileToOpen|FileToSave|Directory|MultipleFilesToOpen)|showMessageBox *\(|show(OkCancel|YesNo|YesNoCancel)Box|showNativeDialogBox|[mM]enu\.show *\(|JUCE_MODAL_LOOPS_PERMITTED'
hits=$(grep -rnE "$pattern" --include='*.cpp' --include='*.h' "$src")
if [ -n "$hits" ]; then
  echo "modal loops or synchronous dialogs in src/:"; echo "$hits"; exit 1
fi
echo "no modal loops in src/"
