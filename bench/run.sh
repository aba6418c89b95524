#!/usr/bin/env bash
# Speed and memory benchmark of segraker on a large synthetic nodelist.
# Usage and the meaning of the table: bench/README.md.
#
# Exit status: 0 when everything ran, whether or not the targets hold (this is
# a benchmark, not a test); non-zero when a command could not run or failed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

size=1G
reps=5
seed=1
bin=
base=
long=
small=1M
tmpbase=${TMPDIR:-/tmp}

usage() {
    cat <<EOF
usage: bench/run.sh [-s SIZE] [-r REPS] [-b SEGRAKER] [-B BASELINE] [-l SIZE] [-m SIZE] [-t TMPDIR] [--seed N]

  -s, --size SIZE     size of the nodelist, binary units: 64M, 1G (default $size)
  -r, --reps N        repetition rounds; each round runs every command once (default $reps)
  -b, --binary PATH   segraker to measure (default: build/segraker of the repo if it
                      exists, else a Release build made in build-bench/)
  -B, --baseline PATH a second segraker, timed in the same rounds as rows a0 b0 c0
                      (and L0 M0), its extracts compared with those of the first
  -l, --long SIZE     size of the two long-line inputs (default: SIZE)
  -m, --small SIZE    size of the small list whose peak RSS is compared (default $small)
  -t, --tmpdir DIR    where the temporary folder goes (default \$TMPDIR or /tmp);
                      it needs about 3 times SIZE free and is removed at the end
      --seed N        seed of the generated nodelist (default $seed)
EOF
}

die() { echo "run.sh: $*" >&2; exit 2; }

while [ $# -gt 0 ]; do
    case $1 in
        -s|--size) size=${2:?}; shift 2 ;;
        -r|--reps) reps=${2:?}; shift 2 ;;
        -b|--binary) bin=${2:?}; shift 2 ;;
        -B|--baseline) base=${2:?}; shift 2 ;;
        -l|--long) long=${2:?}; shift 2 ;;
        -m|--small) small=${2:?}; shift 2 ;;
        -t|--tmpdir) tmpbase=${2:?}; shift 2 ;;
        --seed) seed=${2:?}; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
[[ $reps =~ ^[1-9][0-9]*$ ]] || die "repetitions must be a positive number: $reps"

# The program under test. build/ may be a Debug build; its type is printed.
if [ -z "$bin" ]; then
    if [ -x "$repo/build/segraker" ]; then
        bin=$repo/build/segraker
    else
        echo "run.sh: no build/segraker; building a Release build in build-bench/" >&2
        cmake -S "$repo" -B "$repo/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >&2
        cmake --build "$repo/build-bench" --target segraker -j "$(nproc)" >&2
        bin=$repo/build-bench/segraker
    fi
fi
[ -x "$bin" ] || die "not an executable: $bin"
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
if [ -n "$base" ]; then
    [ -x "$base" ] || die "not an executable: $base"
    base=$(cd "$(dirname "$base")" && pwd)/$(basename "$base")
fi
long=${long:-$size}
build_type=unknown
cache=$(dirname "$bin")/CMakeCache.txt
if [ -f "$cache" ]; then
    build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")
    build_type=${build_type:-none}
fi

work=$(mktemp -d "$tmpbase/segraker-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Everything runs in the C locale, baselines and segraker alike.
export LC_ALL=C

cc=${CC:-cc}
command -v "$cc" >/dev/null || cc=c++
if [ "$cc" = c++ ]; then
    c++ -O2 -x c++ -o "$work/timer" "$here/timer.c"
else
    "$cc" -O2 -o "$work/timer" "$here/timer.c"
fi

info() { sed -n "s/^$2=//p" "$1"; }

echo "making a $size nodelist (seed $seed) and a $small one ..." >&2
python3 "$here/mknodelist.py" --size "$size" --seed "$seed" "$work/nodelist" >"$work/big.info"
python3 "$here/mknodelist.py" --size "$small" --seed "$seed" "$work/small" >"$work/small.info"
# A list as dense as a distributed one (a Host line every 1.3 KB), for run
# ar; and a week's nodediff of the large list, changing 1 % of its lines in
# 10,000 places, with the list it gives, for runs u, uw and an.
echo "making a $size list of real density, and a nodediff of the $size list ..." >&2
python3 "$here/mknodelist.py" --density real --size "$size" --seed "$seed" "$work/real" >"$work/real.info"
python3 "$here/mknodediff.py" --places 10000 --share 0.01 --seed "$seed" \
    "$work/nodelist" "$work/newlist" "$work/nodediff" >"$work/diff.info"
# Two inputs of long lines, for peak memory only: one that is a single line
# (so the extract's first line is all of it), and one of 1 MiB lines, every
# one of them copied into the extract.
echo "making a $long single line and a $long list of 1 MiB lines ..." >&2
python3 - "$long" "$work/oneline" "$work/longlines" <<'EOF'
import sys
units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
text = sys.argv[1]
size = int(text[:-1]) * units[text[-1].upper()] if text[-1].upper() in units else int(text)
mib = 1 << 20
block = b"x" * mib
with open(sys.argv[2], "wb") as f:
    f.write(b";A One line : ")
    left = size - 14
    while left > 0:
        f.write(block[:min(left, mib)])
        left -= mib
with open(sys.argv[3], "wb") as f:
    f.write(b";A Long lines : 00000\r\nZone,1,Long_Lines,Somewhere,Sysop,1-1-1,300\r\n")
    for k in range(max(1, size // mib)):
        head = b",%d," % (k + 1)
        f.write(head + block[:mib - len(head) - 2] + b"\r\n")
EOF
sync
bytes=$(info "$work/big.info" bytes)
small_bytes=$(info "$work/small.info" bytes)
mid=$(info "$work/big.info" middle_net)
small_mid=$(info "$work/small.info" middle_net)
real_mid=$(info "$work/real.info" middle_net)
zones=()
for z in $(info "$work/big.info" zones); do zones+=("Z$z"); done
small_zones=()
for z in $(info "$work/small.info" zones); do small_zones+=("Z$z"); done
if [ -z "$mid" ] || [ -z "$small_mid" ]; then die "the generator reported no middle net"; fi

# One command line per name. $F is the input, $O the output of the run,
# $M the middle net, $Z the zone criteria: set per input before each run.
cmd_line() {
    case $1 in
        a) cmd=("$bin" -q -s "$F" -d "$O" "N$M"); out=/dev/null ;;
        b) cmd=("$bin" -q -s "$F" -d "$O" "${Z[@]}"); out=/dev/null ;;
        c) cmd=("$bin" -s "$F" -d "$O" "N$M"); out=/dev/null ;;
        a0) cmd=("$base" -q -s "$F" -d "$O" "N$M"); out=/dev/null ;;
        b0) cmd=("$base" -q -s "$F" -d "$O" "${Z[@]}"); out=/dev/null ;;
        c0) cmd=("$base" -s "$F" -d "$O" "N$M"); out=/dev/null ;;
        L) cmd=("$bin" -q -s "$work/oneline" -d "$O" N1); out=/dev/null ;;
        M) cmd=("$bin" -q -s "$work/longlines" -d "$O" Z1); out=/dev/null ;;
        L0) cmd=("$base" -q -s "$work/oneline" -d "$O" N1); out=/dev/null ;;
        M0) cmd=("$base" -q -s "$work/longlines" -d "$O" Z1); out=/dev/null ;;
        ar) cmd=("$bin" -q -s "$work/real" -d "$O" "N$real_mid"); out=/dev/null ;;
        ar0) cmd=("$base" -q -s "$work/real" -d "$O" "N$real_mid"); out=/dev/null ;;
        wcr) cmd=(wc -l "$work/real"); out=/dev/null ;;
        u) cmd=("$bin" -q -s "$F" -u "$work/nodediff" -d "$O" "N$M"); out=/dev/null ;;
        uw) cmd=("$bin" -q -s "$F" -u "$work/nodediff" -w "$O.list" -d "$O" "N$M"); out=/dev/null ;;
        an) cmd=("$bin" -q -s "$work/newlist" -d "$O" "N$M"); out=/dev/null ;;
        catn) cmd=(cat "$work/newlist"); out=$O ;;
        wc) cmd=(wc -l "$F"); out=/dev/null ;;
        cat) cmd=(cat "$F"); out=$O ;;
        rw) cmd=(dd if="$F" bs=128K status=none); out=$O ;;
        awk) cmd=(awk "/^(Zone|Region|Host),/ { p = /^Host,$M,/ } p" "$F"); out=$O ;;
    esac
}

# Runs one command under the timer and appends its line to RESULTS.
# Before it, not timed: the output of its previous run is removed, so every
# run writes a fresh file, and sync writes back what earlier runs left dirty,
# so that no run pays for the writeback of another (a gigabyte written by cat
# or run b otherwise slows the runs after it by seconds on a disk).
timed() {
    local round=$1 name=$2 results=$3 line status
    cmd_line "$name"
    rm -f "$O" "$O.list"
    sync
    line=$("$work/timer" "$out" "${cmd[@]}" </dev/null)
    status=${line##* }
    if [ "$status" != 0 ]; then
        echo "run.sh: '$name' failed with status $status: ${cmd[*]}" >&2
        exit 1
    fi
    echo "$round $name $line" >>"$results"
}

names=(wc cat rw awk a b c ar wcr u uw an catn)
[ -z "$base" ] || names+=(a0 b0 c0 ar0)

echo "warming the page cache ..." >&2
cat "$work/nodelist" "$work/small" "$work/real" "$work/newlist" "$work/nodediff" >/dev/null

echo "timing: $reps rounds of ${names[*]}, $size input ..." >&2
: >"$work/results"
F=$work/nodelist
M=$mid
Z=("${zones[@]}")
for ((r = 0; r < reps; r++)); do
    # Read once more before each round (not timed): some machines drop idle
    # page cache on their own (this one's proactive reclaim takes a few MiB
    # a minute), and no timed run should wait for the disk.
    [ "$r" = 0 ] || cat "$F" "$work/real" "$work/newlist" "$work/nodediff" >/dev/null
    # Each round starts one command later, so none always runs first.
    for ((k = 0; k < ${#names[@]}; k++)); do
        name=${names[(r + k) % ${#names[@]}]}
        O=$work/out.$name
        timed "$((r + 1))" "$name" "$work/results"
    done
done

echo "peak RSS on the $small input ..." >&2
: >"$work/small.results"
F=$work/small
M=$small_mid
Z=("${small_zones[@]}")
for ((r = 0; r < reps; r++)); do
    for name in a b c; do
        O=$work/small.out.$name
        timed "$((r + 1))" "$name" "$work/small.results"
    done
done
echo "peak RSS on long lines ..." >&2
: >"$work/long.results"
longnames=(L M)
[ -z "$base" ] || longnames+=(L0 M0)
for name in "${longnames[@]}"; do
    O=$work/long.out.$name
    timed 1 "$name" "$work/long.results"
done
floor=$("$work/timer" /dev/null true </dev/null | cut -d' ' -f2)

# Checks that the runs did the work they are timed for: the net extract holds
# exactly the net's data lines that awk printed, the all-zones extract every
# data line of the source, and both carry a correct CRC in their first line.
data_lines() { grep -av $'^[;\x1a]' "$1" || true; }
crc_ok() {
    python3 - "$1" <<'EOF'
import binascii, sys
with open(sys.argv[1], "rb") as f:
    first = f.readline().rstrip(b"\r\n")
    crc, last = 0, b""
    while block := f.read(1 << 22):
        crc = binascii.crc_hqx(last, crc)
        block, last = block[:-1], block[-1:]
        crc = binascii.crc_hqx(block, crc)
if last != b"\x1a":
    crc = binascii.crc_hqx(last, crc)
sys.exit(0 if first[-5:] == b"%05d" % crc else 1)
EOF
}
warnings=()
cmp -s <(data_lines "$work/out.a") <(data_lines "$work/out.awk") ||
    warnings+=("run a: the data lines of the extract differ from the net that awk printed")
[ -n "$(data_lines "$work/out.awk")" ] || warnings+=("awk printed no line of net $mid")
cmp -s <(data_lines "$work/out.b") <(data_lines "$work/nodelist") ||
    warnings+=("run b: the data lines of the extract differ from those of the source")
cmp -s "$work/out.a" "$work/out.c" || warnings+=("runs a and c wrote different extracts")
crc_ok "$work/out.a" || warnings+=("run a: the CRC in the extract's first line is wrong")
crc_ok "$work/out.b" || warnings+=("run b: the CRC in the extract's first line is wrong")
crc_ok "$work/long.out.M" || warnings+=("run M: the CRC in the extract's first line is wrong")
cmp -s <(data_lines "$work/out.u") <(data_lines "$work/out.an") ||
    warnings+=("run u: the data lines of the extract differ from those cut from the updated list")
crc_ok "$work/out.u" || warnings+=("run u: the CRC in the extract's first line is wrong")
cmp -s "$work/out.uw.list" "$work/newlist" || warnings+=("run uw: the list written is not the updated list")
cmp -s "$work/out.u" "$work/out.uw" || warnings+=("runs u and uw wrote different extracts")
[ -n "$(data_lines "$work/out.ar")" ] || warnings+=("run ar: no line of net $real_mid in the extract")
if [ -n "$base" ]; then
    for name in a b c ar L M; do
        case $name in L|M) p=long.out. ;; *) p=out. ;; esac
        cmp -s "$work/$p$name" "$work/$p${name}0" || warnings+=("runs $name and ${name}0 wrote different extracts")
    done
fi
md5s=$(cd "$work" && md5sum out.a out.b out.c long.out.L long.out.M | awk '{ printf "%s %s, ", $2, $1 }')

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
mem=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
echo
echo "SEGRAKER benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: ${cpu:-unknown CPU}, $(nproc) cores, $mem, Linux $(uname -r)"
echo "segraker: $bin (build type $build_type)"
[ -z "$base" ] || echo "baseline (rows a0 b0 c0, L0 M0): $base"
echo "baselines: $(wc --version | head -n1); $(cat --version | head -n1); $(readlink -f "$(command -v awk)")"
echo "input: $bytes bytes, $(info "$work/big.info" lines) lines, $(info "$work/big.info" zone_count) zones," \
     "$(info "$work/big.info" regions) regions, $(info "$work/big.info" nets) nets; middle net $mid" \
     "(zone $(info "$work/big.info" middle_zone)); small input $small_bytes bytes"
echo "real density: $(info "$work/real.info" bytes) bytes, $(info "$work/real.info" nets) nets," \
     "$(info "$work/real.info" regions) regions; middle net $real_mid"
echo "nodediff: $(stat -c %s "$work/nodediff") bytes, $(info "$work/diff.info" places) places," \
     "$(info "$work/diff.info" touched_share) of the lines; updated list $(stat -c %s "$work/newlist") bytes"
echo "rounds: $reps, each command once a round, start rotated; input read into the page cache before each round;"
echo "outputs removed and sync run before each timed run (not timed); medians of all runs"
echo
python3 "$here/report.py" "$work/results" "$work/small.results" "$floor" "$bytes" "$small_bytes" \
    "$work/long.results" "$(stat -c %s "$work/oneline")"
echo "md5 of the extracts: ${md5s%, }"
if [ ${#warnings[@]} -gt 0 ]; then
    echo
    for w in "${warnings[@]}"; do echo "WARNING: $w"; done
fi
exit 0
