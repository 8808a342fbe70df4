#!/usr/bin/env bash
# Rooms only look down: a file in src/<room> includes only its own room and the
# rooms below it. Rooms are given bottom-up; one argument may name several rooms
# of the same level, separated by spaces (they may not include each other).
# A room nested in another (assistant/ui in assistant) is matched first.
# Usage: check_rooms.sh <src folder> <level>...
src="$1"; shift
[ -d "$src" ] && [ $# -gt 0 ] || { echo "usage: check_rooms.sh <src folder> <level>..."; exit 1; }

declare -A level_of
rooms=()
n=0
for lvl in "$@"; do
  for r in $lvl; do level_of[$r]=$n; rooms+=("$r"); done
  n=$((n + 1))
done

# The room of a path under src/ (longest room name first: assistant/ui before assistant).
room_of() {
  local p="$1" best=""
  for r in "${rooms[@]}"; do
    case "$p" in "$r"/*) [ ${#r} -gt ${#best} ] && best="$r" ;; esac
  done
  echo "$best"
}

status=0
checked=0
while IFS= read -r file; do
  rel="${file#$src/}"
  from=$(room_of "$rel")
  if [ -z "$from" ]; then
    echo "$rel: in no room"; status=1; continue
  fi
  checked=$((checked + 1))
  while IFS= read -r inc; do
    to=$(room_of "$inc")
    [ -z "$to" ] && { echo "$rel includes $inc, which is in no room"; status=1; continue; }
    [ "$to" = "$from" ] && continue
    if [ "${level_of[$to]}" -ge "${level_of[$from]}" ]; then
      echo "$rel ($from) includes $inc ($to): a room includes only rooms below it"; status=1
    fi
  done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \))

[ $status -eq 0 ] && echo "rooms look down ($checked files checked)"
exit $status
