#!/usr/bin/env bash
# Several builds of segraker on the same run, alternating, many rounds: for
# differences of a few per cent, which run.sh's handful of rounds cannot show
# on a shared machine. Usage and the meaning of the numbers: bench/README.md.
#
# Exit status: 0 when everything ran; non-zero when a command could not run or
# failed, or when the builds' extracts differ.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rounds=41
size=1G
seed=1
list=
net=
run=a
tmpbase=${TMPDIR:-/tmp}

usage() {
    cat <<USAGE
usage: bench/builds.sh [-r ROUNDS] [-s SIZE | -f NODELIST -n NET] [-k a|b] [-t TMPDIR] NAME=SEGRAKER...

  -r, --rounds N      rounds; each runs every build once (default $rounds)
  -s, --size SIZE     size of the generated nodelist, binary units (default $size)
  -f, --file PATH     an existing nodelist instead, with -n the net of run a
  -n, --net N         the net that run a cuts out of --file
  -k, --run a|b       a: one net, -q; b: every zone, -q (default $run)
  -t, --tmpdir DIR    where the temporary folder goes (default \$TMPDIR or /tmp)
      --seed N        seed of the generated nodelist (default $seed)
  NAME=SEGRAKER       a name for the table and the build to run; the first is
                      the one the others are compared with
USAGE
}

die() { echo "builds.sh: $*" >&2; exit 2; }

while [ $# -gt 0 ]; do
    case $1 in
        -r|--rounds) rounds=${2:?}; shift 2 ;;
        -s|--size) size=${2:?}; shift 2 ;;
        -f|--file) list=${2:?}; shift 2 ;;
        -n|--net) net=${2:?}; shift 2 ;;
        -k|--run) run=${2:?}; shift 2 ;;
        -t|--tmpdir) tmpbase=${2:?}; shift 2 ;;
        --seed) seed=${2:?}; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        -*) usage >&2; exit 2 ;;
        *) break ;;
    esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "rounds must be a positive number: $rounds"
[[ $run == a || $run == b ]] || die "the run is a or b: $run"
[ $# -ge 1 ] || { usage >&2; exit 2; }
names=()
bins=()
for arg in "$@"; do
    [[ $arg == *=* ]] || die "not NAME=SEGRAKER: $arg"
    name=${arg%%=*}
    bin=${arg#*=}
    [[ $name =~ ^[A-Za-z0-9_.-]+$ ]] || die "a name is letters, digits, '.', '_' or '-': $name"
    [ -x "$bin" ] || die "not an executable: $bin"
    names+=("$name")
    bins+=("$bin")
done

work=$(mktemp -d "$tmpbase/segraker-builds.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LC_ALL=C
cc=${CC:-cc}
command -v "$cc" >/dev/null || cc=c++
if [ "$cc" = c++ ]; then c++ -O2 -x c++ -o "$work/timer" "$here/timer.c"; else "$cc" -O2 -o "$work/timer" "$here/timer.c"; fi

if [ -z "$list" ]; then
    echo "making a $size nodelist (seed $seed) ..." >&2
    python3 "$here/mknodelist.py" --size "$size" --seed "$seed" "$work/nodelist" >"$work/info"
    list=$work/nodelist
    what="a generated $size list (seed $seed)"
    net=$(sed -n 's/^middle_net=//p' "$work/info")
    zones=$(sed -n 's/^zones=//p' "$work/info")
else
    [ -f "$list" ] || die "no nodelist at $list"
    what=$list
    [[ $net =~ ^[0-9]+$ ]] || die "with --file, -n gives the net of run a"
    # Every zone the list has, for run b.
    zones=$(sed -n 's/^Zone,\([0-9]*\),.*/\1/p' "$list" | sort -nu | tr '\n' ' ')
fi
criteria=()
if [ "$run" = a ]; then
    criteria=("N$net")
else
    for z in $zones; do criteria+=("Z$z"); done
fi

cat "$list" >/dev/null
n=${#bins[@]}
for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < n; k++)); do
        # Each round starts one build later, so that none always runs first.
        i=$(((k + r) % n))
        out=$work/out.$i
        rm -f "$out"
        read -r t _ status < <("$work/timer" /dev/null "${bins[$i]}" -q -s "$list" -d "$out" "${criteria[@]}")
        [ "$status" = 0 ] || die "${names[$i]} ended with status $status"
        echo "$t" >>"$work/times.$i"
        if [ "$r" = 0 ]; then cp "$out" "$work/first.$i"; fi
    done
done

for ((i = 1; i < n; i++)); do
    cmp -s "$work/first.0" "$work/first.$i" || die "the extracts of ${names[0]} and ${names[$i]} differ"
done

echo "run $run (${criteria[*]}) on $what, $(stat -c %s "$list") bytes; $rounds alternating rounds"
printf '%-18s %10s %10s %10s %10s\n' build median_s min_s median/1st min/1st
# Each build's median and fastest time, then both against the first build's.
for ((i = 0; i < n; i++)); do
    sort -n "$work/times.$i" | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)], a[1]}'
done | awk -v names="${names[*]}" '
    BEGIN {split(names, name, " ")}
    NR == 1 {m0 = $1; f0 = $2}
    {printf "%-18s %10.4f %10.4f %10.3f %10.3f\n", name[NR], $1, $2, $1 / m0, $2 / f0}'
