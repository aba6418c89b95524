#!/usr/bin/env bash
# The sides of the program, as its folders show them, and the one way the
# includes run between them:
#
#   src/platform  what differs between systems; includes nothing of ours
#   src/          the base: bytes of a list, CRCs, paths, statuses, texts,
#                 signals and helper threads; may include the platform
#   src/read      bringing a list in: files, archives, diffs, its CRC
#   src/write     the extract, the kept list and the screen
#   src/select    the scan that picks lines and hands them to the write side
#   src/segraker.cpp  the run, on top
#
# A file may include its own side and the sides below it, never one above:
# an include against the direction fails here before a review has to find
# it. No unit (a header and its sources) is over 15 % of src/ either.
#
#   check_layers.sh SRCDIR
set -euo pipefail
src=${1:?usage: check_layers.sh SRCDIR}
cd "$src"

rank() {
  case $1 in
    platform/*) echo 0 ;;
    read/*) echo 2 ;;
    write/*) echo 3 ;;
    select/*) echo 4 ;;
    segraker.*) echo 5 ;;
    */*) echo "?" ;;
    *) echo 1 ;;
  esac
}

fail=0
while IFS= read -r file; do
  from=$(rank "$file")
  if [ "$from" = "?" ]; then
    echo "$file: in a folder that is no side" >&2
    fail=1
    continue
  fi
  while IFS= read -r inc; do
    if [ ! -f "$inc" ]; then
      echo "$file: includes \"$inc\", which is not src/$inc" >&2
      fail=1
      continue
    fi
    to=$(rank "$inc")
    if [ "$to" -gt "$from" ]; then
      echo "$file: includes \"$inc\", a side above its own" >&2
      fail=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort)

# A unit is a stem and what is named after it (platform_posix.cpp and
# platform_win32.cpp are platform's, signals_posix.cpp signals').
total=$(find . -name '*.h' -o -name '*.cpp' | xargs cat | wc -l)
while IFS=' ' read -r lines unit; do
  if [ $((lines * 100)) -gt $((total * 15)) ]; then
    echo "$unit: $lines of $total lines of src/, over 15 %" >&2
    fail=1
  fi
done < <(find . -name '*.h' -o -name '*.cpp' | while IFS= read -r f; do
           stem=$(basename "$f"); stem=${stem%.*}; stem=${stem%_posix}; stem=${stem%_win32}
           echo "$(wc -l <"$f") $(dirname "$f")/$stem"
         done | awk '{ n[$2] += $1 } END { for (u in n) print n[u], u }')

[ "$fail" = 0 ] && echo "every include runs one way; no unit over 15 % of $total lines"
exit "$fail"
