#!/usr/bin/env bash
# Speed on archives: cutting one net out of a ZIP of a large generated list
# against unpacking the same member with bsdtar to /dev/null, alternating.
# Decompression is the floor both stand on. Usage: bench/README.md.
#
# Exit status: 0 when everything ran, whether or not the target holds; non-zero
# when a command could not run or failed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
size=1G
reps=5
bin=$repo/build/segraker
tmpbase=${TMPDIR:-/tmp}

usage() {
    cat <<USAGE
usage: bench/archive.sh [-s SIZE] [-r REPS] [-b SEGRAKER] [-t TMPDIR]

  -s, --size SIZE     size of the generated nodelist, binary units (default $size)
  -r, --reps N        rounds; each runs segraker and bsdtar once (default $reps)
  -b, --binary PATH   segraker to measure (default build/segraker)
  -t, --tmpdir DIR    where the temporary folder goes (default \$TMPDIR or /tmp);
                      it needs about 1.3 times SIZE free
USAGE
}

die() { echo "archive.sh: $*" >&2; exit 2; }

while [ $# -gt 0 ]; do
    case $1 in
        -s|--size) size=${2:?}; shift 2 ;;
        -r|--reps) reps=${2:?}; shift 2 ;;
        -b|--binary) bin=${2:?}; shift 2 ;;
        -t|--tmpdir) tmpbase=${2:?}; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
[[ $reps =~ ^[1-9][0-9]*$ ]] || die "repetitions must be a positive number: $reps"
[ -x "$bin" ] || die "not an executable: $bin (build it first)"
for tool in zip bsdtar python3; do command -v "$tool" >/dev/null || die "$tool is needed"; done

work=$(mktemp -d "$tmpbase/segraker-archive.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LC_ALL=C
cc=${CC:-cc}
command -v "$cc" >/dev/null || cc=c++
if [ "$cc" = c++ ]; then c++ -O2 -x c++ -o "$work/timer" "$here/timer.c"; else "$cc" -O2 -o "$work/timer" "$here/timer.c"; fi

echo "making a $size nodelist and its ZIP ..." >&2
python3 "$here/mknodelist.py" --size "$size" "$work/NODELIST.355" >"$work/info"
mid=$(sed -n 's/^middle_net=//p' "$work/info")
listbytes=$(sed -n 's/^bytes=//p' "$work/info")
[ -n "$mid" ] || die "the generator reported no middle net"
(cd "$work" && zip -q -X NODELIST.Z55 NODELIST.355)
# What the extract from the archive must be: the one from the unpacked list.
"$bin" -q -s "$work/NODELIST.355" -d "$work/want" "N$mid"
rm "$work/NODELIST.355"
zipbytes=$(wc -c <"$work/NODELIST.Z55")

timed() {
    local name=$1 line
    case $name in
        segraker) line=$("$work/timer" /dev/null "$bin" -q -s "$work/NODELIST.Z55" -d "$work/out" "N$mid" </dev/null) ;;
        bsdtar) line=$("$work/timer" /dev/null bsdtar -xOf "$work/NODELIST.Z55" </dev/null) ;;
    esac
    [ "${line##* }" = 0 ] || { echo "archive.sh: $name failed: $line" >&2; exit 1; }
    echo "$name $line" >>"$work/results"
}

: >"$work/results"
echo "timing: $reps rounds of segraker and bsdtar ..." >&2
for ((r = 0; r < reps; r++)); do
    cat "$work/NODELIST.Z55" >/dev/null
    if ((r % 2)); then timed bsdtar; timed segraker; else timed segraker; timed bsdtar; fi
done
warning=
cmp -s "$work/out" "$work/want" || warning="WARNING: the extract from the ZIP differs from the one from the unpacked list"

# The median of column $2 of the runs of $1.
median() {
    awk -v n="$1" -v f="$2" '$1 == n { print $f }' "$work/results" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio=$(awk -v a="$(median segraker 2)" -v b="$(median bsdtar 2)" 'BEGIN { printf "%.3f", a / b }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.15) ? "pass" : "FAIL" }')

echo "SEGRAKER archive benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, Linux $(uname -r)"
echo "input: a ZIP of $zipbytes bytes holding a list of $listbytes bytes; net $mid from its middle; $reps rounds, alternating; medians"
printf '%-44s %9s %11s  %s\n' "command" "median s" "peak RSS" "all runs, s"
for name in segraker bsdtar; do
    case $name in
        segraker) what="segraker -q -s NODELIST.Z55 -d OUT N$mid" ;;
        bsdtar) what="bsdtar -xOf NODELIST.Z55 > /dev/null" ;;
    esac
    printf '%-44s %9.3f %7.1f MiB  %s\n' "$what" "$(median $name 2)" "$(median $name 3 | awk '{ print $1 / 1024 }')" \
        "$(awk -v n=$name '$1 == n { printf "%s ", $2 }' "$work/results")"
done
echo "target: segraker / bsdtar = $ratio (<= 1.15) $verdict"
[ -z "$warning" ] || echo "$warning"
