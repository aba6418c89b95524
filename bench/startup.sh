#!/usr/bin/env bash
# Startup cost: a full extract of a real nodelist, a plain file, against a
# plain copy of the same file by cat, each run to a new file, alternating.
# Usage and the meaning of the numbers: bench/README.md.
#
# Exit status: 0 when everything ran, whether or not the target holds; non-zero
# when a command could not run or failed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
rounds=300
bin=$repo/build/segraker
list=$repo/../shared/fixtures/NODELIST.122
tmpbase=${TMPDIR:-/tmp}

usage() {
    cat <<USAGE
usage: bench/startup.sh [-r ROUNDS] [-b SEGRAKER] [-l NODELIST] [-t TMPDIR]

  -r, --rounds N      rounds; each runs segraker and cat once (default $rounds)
  -b, --binary PATH   segraker to measure (default build/segraker)
  -l, --list PATH     the plain nodelist (default ../shared/fixtures/NODELIST.122)
  -t, --tmpdir DIR    where the temporary folder goes (default \$TMPDIR or /tmp)
USAGE
}

die() { echo "startup.sh: $*" >&2; exit 2; }

while [ $# -gt 0 ]; do
    case $1 in
        -r|--rounds) rounds=${2:?}; shift 2 ;;
        -b|--binary) bin=${2:?}; shift 2 ;;
        -l|--list) list=${2:?}; shift 2 ;;
        -t|--tmpdir) tmpbase=${2:?}; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "rounds must be a positive number: $rounds"
[ -x "$bin" ] || die "not an executable: $bin (build it first)"
[ -f "$list" ] || die "no nodelist at $list"

work=$(mktemp -d "$tmpbase/segraker-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LC_ALL=C
cc=${CC:-cc}
command -v "$cc" >/dev/null || cc=c++
for tool in timer floor; do
    if [ "$cc" = c++ ]; then c++ -O2 -x c++ -o "$work/$tool" "$here/$tool.c"; else "$cc" -O2 -o "$work/$tool" "$here/$tool.c"; fi
done

# Every zone of the list: every line goes through the scan, the line-end
# rewrite and the CRC, the most a run on it can do.
zones=()
for z in $(grep -a '^Zone,' "$list" | cut -d, -f2 | sort -nu); do zones+=("Z$z"); done
[ ${#zones[@]} -gt 0 ] || die "no Zone line in $list"

# One run under the timer, writing a new file.
timed() {
    local name=$1 out=$work/out.$2.$1 line
    case $name in
        segraker) line=$("$work/timer" /dev/null "$bin" -q -s "$list" -d "$out" "${zones[@]}" </dev/null) ;;
        cat) line=$("$work/timer" "$out" cat "$list" </dev/null) ;;
        floor) line=$("$work/timer" /dev/null "$work/floor" "$list" "$out" </dev/null) ;;
    esac
    [ "${line##* }" = 0 ] || { echo "startup.sh: $name failed: $line" >&2; exit 1; }
    echo "$name ${line%% *}" >>"$work/results"
}

cat "$list" >/dev/null
: >"$work/results"
echo "timing: $rounds rounds of segraker, cat and floor on $(basename "$list") ..." >&2
for ((r = 0; r < rounds; r++)); do
    case $((r % 3)) in
        0) timed segraker $r; timed cat $r; timed floor $r ;;
        1) timed cat $r; timed floor $r; timed segraker $r ;;
        2) timed floor $r; timed segraker $r; timed cat $r ;;
    esac
    # Every run writes a file of its own; they are removed in batches, so
    # that few runs come right after the freeing of another's blocks.
    ((r % 50 != 49)) || rm -f "$work"/out.*
done

median() {
    awk -v n="$1" '$1 == n { print $2 }' "$work/results" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
seg=$(median segraker)
cat_=$(median cat)
floor=$(median floor)
ratio=$(awk -v a="$seg" -v b="$cat_" 'BEGIN { printf "%.3f", a / b }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.1) ? "pass" : "FAIL" }')

echo "SEGRAKER startup benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, Linux $(uname -r)"
echo "segraker: $bin, needs $(readelf -d "$bin" 2>/dev/null | grep -c NEEDED || true) shared libraries"
echo "input: $list, $(wc -c <"$list") bytes; criteria ${zones[*]}; $rounds rounds, alternating; medians"
printf '%-40s %10s\n' "command" "median ms"
printf '%-40s %10.3f\n' "segraker -q, every zone, to a new file" "$(awk -v s="$seg" 'BEGIN { print s * 1000 }')"
printf '%-40s %10.3f\n' "cat FILE > new file" "$(awk -v s="$cat_" 'BEGIN { print s * 1000 }')"
printf '%-40s %10.3f\n' "floor: the file work alone, published" "$(awk -v s="$floor" 'BEGIN { print s * 1000 }')"
echo "target: segraker / cat = $ratio (<= 1.1) $verdict"
echo "for reference: floor / cat = $(awk -v a="$floor" -v b="$cat_" 'BEGIN { printf "%.3f", a / b }'), segraker / floor = $(awk -v a="$seg" -v b="$floor" 'BEGIN { printf "%.3f", a / b }')"
