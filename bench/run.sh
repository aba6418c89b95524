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
  -B, --baseline PATH a second segraker, timed in the same rounds: its rows end in
                      0 (a0, ar0, ad0, ..., and L0 M0): a b c u uw, v when it knows
                      -v, v1 when it knows SEGRAKER_LANES; its extracts compared
                      with those of the first
  -l, --long SIZE     size of the two long-line inputs (default: SIZE)
  -m, --small SIZE    size of the small list whose peak RSS is compared (default $small)
  -t, --tmpdir DIR    where the temporary folder goes (default \$TMPDIR or /tmp);
                      it needs about 9 times SIZE free (three lists, each with its
                      updated list, the two long-line inputs and one output at a
                      time) and is removed at the end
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
# The baseline's rows of -v: v where it knows -v (asked below, on the small
# list), v1 only where it reads SEGRAKER_LANES (its name is in the binary);
# one that does not would run v1 with all its lanes and call it one.
base_v=
base_v1=
if [ -n "$base" ] && grep -aq SEGRAKER_LANES "$base"; then base_v1=1; fi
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
for tool in timer; do
    if [ "$cc" = c++ ]; then
        c++ -O2 -x c++ -o "$work/$tool" "$here/$tool.c"
    else
        "$cc" -O2 -o "$work/$tool" "$here/$tool.c"
    fi
done

info() { sed -n "s/^$2=//p" "$1"; }

# Three shapes of list, each with a week's nodediff that changes 1 % of its
# lines in 10,000 places and the list that nodediff gives, for runs u, uw and
# an: bench (a Host line every 6.5 KB), real (as dense as a distributed list,
# a Host line every 1.3 KB) and dense (80-byte lines, a Host line every
# 2.5 KB). Rows of real end in r, of dense in d: a, ar, ad.
shapes=(bench real dense)
declare -A suffix=([bench]="" [real]=r [dense]=d)
declare -A list=([bench]=$work/nodelist [real]=$work/real [dense]=$work/dense)
declare -A newlist diff infofile
for s in "${shapes[@]}"; do
    p=${list[$s]}
    infofile[$s]=$p.info
    newlist[$s]=$p.new
    diff[$s]=$p.diff
    echo "making a $size list of shape $s (seed $seed) and its nodediff ..." >&2
    python3 "$here/mknodelist.py" --density "$s" --size "$size" --seed "$seed" "$p" >"${infofile[$s]}"
    python3 "$here/mknodediff.py" --places 10000 --share 0.01 --seed "$seed" \
        "$p" "${newlist[$s]}" "${diff[$s]}" >"$p.diff.info"
done
echo "making a $small list for peak memory ..." >&2
python3 "$here/mknodelist.py" --size "$small" --seed "$seed" "$work/small" >"$work/small.info"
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
# segraker takes at most 20 criteria: run b on a list of more zones (the real
# list has 42 at 1 GiB) takes the first 20, which come first in the file, and
# its check the data lines up to the Zone line of the 21st (zonecut).
most_criteria=20
declare -A mid zones zonecut
for s in "${shapes[@]}"; do
    mid[$s]=$(info "${infofile[$s]}" middle_net)
    [ -n "${mid[$s]}" ] || die "the generator reported no middle net in the $s list"
    read -r -a zs <<<"$(info "${infofile[$s]}" zones)"
    zonecut[$s]=
    if [ "${#zs[@]}" -gt "$most_criteria" ]; then
        zonecut[$s]=${zs[$most_criteria]}
        zs=("${zs[@]:0:$most_criteria}")
    fi
    zones[$s]=$(printf 'Z%s ' "${zs[@]}")
done
# The small list is a shape of its own for the runs that only measure memory.
list[small]=$work/small
mid[small]=$(info "$work/small.info" middle_net)
zones[small]=$(info "$work/small.info" zones | sed 's/[0-9][0-9]*/Z&/g')
[ -n "${mid[small]}" ] || die "the generator reported no middle net in the small list"
small_bytes=$(info "$work/small.info" bytes)

# A row's name says what it runs (kind), on which list (shape) and by which
# binary (prog): a trailing 0 is the baseline's run, and before it a trailing
# r or d the real or the dense list (ad0: run a on the dense list by the
# baseline). FORCE, when set, puts every run on that list instead.
FORCE=
row() {
    local n=$1
    prog=$bin
    case $n in *0) prog=$base; n=${n%0} ;; esac
    shape=bench
    case $n in
        a|b|c|u|uw|an|catn|wc|cat|rw|awk|v|v1|L|M) ;;
        *r) shape=real; n=${n%r} ;;
        *d) shape=dense; n=${n%d} ;;
    esac
    kind=$n
    shape=${FORCE:-$shape}
}

# One command line per row, into cmd; out is where its standard output goes.
# $O is the output file of the run.
cmd_line() {
    row "$1"
    local F=${list[$shape]} M=${mid[$shape]} D=${diff[$shape]:-} N=${newlist[$shape]:-}
    local -a Z
    read -r -a Z <<<"${zones[$shape]}"
    case $kind in
        a) cmd=("$prog" -q -s "$F" -d "$O" "N$M"); out=/dev/null ;;
        b) cmd=("$prog" -q -s "$F" -d "$O" "${Z[@]}"); out=/dev/null ;;
        v) cmd=("$prog" -q -v -s "$F" -d "$O" "${Z[@]}"); out=/dev/null ;;
        v1) cmd=(env SEGRAKER_LANES=1 "$prog" -q -v -s "$F" -d "$O" "${Z[@]}"); out=/dev/null ;;
        c) cmd=("$prog" -s "$F" -d "$O" "N$M"); out=/dev/null ;;
        u) cmd=("$prog" -q -s "$F" -u "$D" -d "$O" "N$M"); out=/dev/null ;;
        uw) cmd=("$prog" -q -s "$F" -u "$D" -w "$O.list" -d "$O" "N$M"); out=/dev/null ;;
        an) cmd=("$prog" -q -s "$N" -d "$O" "N$M"); out=/dev/null ;;
        catn) cmd=(cat "$N"); out=$O ;;
        wc) cmd=(wc -l "$F"); out=/dev/null ;;
        cat) cmd=(cat "$F"); out=$O ;;
        rw) cmd=(dd if="$F" bs=128K status=none); out=$O ;;
        awk) cmd=(awk "/^(Zone|Region|Host),/ { p = /^Host,$M,/ } p" "$F"); out=$O ;;
        L) cmd=("$prog" -q -s "$work/oneline" -d "$O" N1); out=/dev/null ;;
        M) cmd=("$prog" -q -s "$work/longlines" -d "$O" Z1); out=/dev/null ;;
        *) die "no such row: $1" ;;
    esac
}

# Runs one command under the timer and appends its line to RESULTS: round,
# row, then the timer's wall seconds, peak RSS, CPU seconds and status.
# Before it, not timed: the output of its previous run is removed, so every
# run writes a fresh file, and sync writes back what earlier runs left dirty,
# so that no run pays for the writeback of another (a gigabyte written by cat
# or run b otherwise slows the runs after it by seconds on a disk). The
# outputs of the other rows of the rounds go too, so that the disk holds the
# inputs and one output, not a gigabyte for every row that copies.
timed() {
    local round=$1 name=$2 results=$3 line status
    cmd_line "$name"
    rm -f "$O" "$O.list" "$work"/out.*
    sync
    line=$("$work/timer" -c "$out" "${cmd[@]}" </dev/null)
    status=${line##* }
    if [ "$status" != 0 ]; then
        echo "run.sh: '$name' failed with status $status: ${cmd[*]}" >&2
        exit 1
    fi
    echo "$round $name $line" >>"$results"
}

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
md5() { md5sum <"$1" | cut -d' ' -f1; }

# After a run of the last round, before the next run removes its output:
# writes to kept.NAME what the checks need of it, one field each: the md5 of
# the extract, the md5 of its data lines, their count (runs a and awk), the
# CRC verdict of its first line (this binary's runs), the md5 of the list -w
# wrote; "-" where a field does not apply. The baseline's runs, and runs v
# and v1 (whose extracts must be run b's), are compared by the md5 of the
# extract alone.
keep() {
    local name=$1 o=$work/out.$1 sum data=- count=- crc=- list=-
    row "$name"
    case $kind in a|b|c|u|uw|an|awk|v|v1) ;; *) return 0 ;; esac
    sum=$(md5 "$o")
    case $name in
        *0 | v | v[rd] | v1 | v1[rd]) ;;
        *)
            data=$(data_lines "$o" | md5sum | cut -d' ' -f1)
            case $kind in a|awk) count=$(data_lines "$o" | wc -l) ;; esac
            if [ "$kind" != awk ]; then
                if crc_ok "$o"; then crc=ok; else crc=bad; fi
            fi
            ;;
    esac
    [ ! -e "$o.list" ] || list=$(md5 "$o.list")
    echo "$sum $data $count $crc $list" >"$work/kept.$name"
}
# Field N of what keep wrote for NAME ("none" when the row did not run).
kept() {
    local f=$work/kept.$1
    if [ -f "$f" ]; then cut -d' ' -f"$2" "$f"; else echo none; fi
}

if [ -n "$base" ] && "$base" -q -v -s "$work/small" -d "$work/probe" Z1 >/dev/null 2>&1 </dev/null; then
    base_v=1
fi
rm -f "$work/probe"
names=()
for s in "${shapes[@]}"; do
    x=${suffix[$s]}
    names+=("wc$x" "cat$x")
    [ "$s" != bench ] || names+=(rw awk)
    names+=("a$x" "b$x" "v$x" "v1$x" "c$x" "u$x" "uw$x" "an$x" "catn$x")
    [ -z "$base" ] || names+=("a${x}0" "b${x}0" "c${x}0" "u${x}0" "uw${x}0")
    [ -z "$base_v" ] || names+=("v${x}0")
    [ -z "$base_v1" ] || names+=("v1${x}0")
done

inputs=()
for s in "${shapes[@]}"; do inputs+=("${list[$s]}" "${newlist[$s]}" "${diff[$s]}"); done
echo "warming the page cache ..." >&2
cat "${inputs[@]}" "$work/small" >/dev/null

load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "timing: $reps rounds of ${#names[@]} commands (${names[*]}), $size inputs ..." >&2
: >"$work/results"
for ((r = 0; r < reps; r++)); do
    # Read once more before each round (not timed): some machines drop idle
    # page cache on their own (this one's proactive reclaim takes a few MiB
    # a minute), and no timed run should wait for the disk.
    [ "$r" = 0 ] || cat "${inputs[@]}" >/dev/null
    # Each round starts one command later, so none always runs first.
    for ((k = 0; k < ${#names[@]}; k++)); do
        name=${names[(r + k) % ${#names[@]}]}
        O=$work/out.$name
        timed "$((r + 1))" "$name" "$work/results"
        [ "$r" != "$((reps - 1))" ] || keep "$name"
    done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "peak RSS on the $small input ..." >&2
: >"$work/small.results"
FORCE=small
for ((r = 0; r < reps; r++)); do
    for name in a b c; do
        O=$work/small.out.$name
        timed "$((r + 1))" "$name" "$work/small.results"
    done
done
FORCE=
echo "peak RSS on long lines ..." >&2
: >"$work/long.results"
longnames=(L M)
[ -z "$base" ] || longnames+=(L0 M0)
# Each output is checked and gone before the next run: they are as large as
# the inputs.
declare -A longsum
long_crc=ok
for name in "${longnames[@]}"; do
    O=$work/long.out.$name
    timed 1 "$name" "$work/long.results"
    longsum[$name]=$(md5 "$O")
    if [ "$name" = M ] && ! crc_ok "$O"; then long_crc=bad; fi
    rm -f "$O"
done
floor=$("$work/timer" /dev/null true </dev/null | cut -d' ' -f2)

# Checks that the runs did the work they are timed for, on every shape: the
# net extract holds the net's lines, the all-zones extract every data line of
# the source, a and c wrote the same extract, v and v1 (b with -v) the same as
# b, u the data lines cut from the updated list and uw the updated list; the extracts carry a correct CRC in
# their first line; the baseline wrote the same bytes. On the bench list the
# net's data lines are exactly those that awk printed.
echo "checking the extracts ..." >&2
warnings=()
for s in "${shapes[@]}"; do
    x=${suffix[$s]}
    source_data=$(data_lines "${list[$s]}" | awk -v cut="${zonecut[$s]}" \
        'cut != "" && index($0, "Zone," cut ",") == 1 { exit } { print }' | md5sum | cut -d' ' -f1)
    # The list that -w keeps is the hub's: the updated list and the 0x1A
    # that every generated list ends with. A baseline from before that rule
    # wrote the updated list alone.
    updated=$( { cat "${newlist[$s]}"; printf '\032'; } | md5sum | cut -d' ' -f1)
    updated_raw=$(md5 "${newlist[$s]}")
    [ "$(kept "a$x" 3)" -gt 0 ] 2>/dev/null ||
        warnings+=("run a$x: no line of net ${mid[$s]} in the extract")
    [ "$(kept "b$x" 2)" = "$source_data" ] ||
        warnings+=("run b$x: the data lines of the extract differ from those of the source")
    [ "$(kept "a$x" 1)" = "$(kept "c$x" 1)" ] || warnings+=("runs a$x and c$x wrote different extracts")
    # -v only reads what goes into the extract: runs v and v1 must write run
    # b's bytes, and so must the baseline's.
    for k in "v$x" "v1$x" ${base_v:+"v${x}0"} ${base_v1:+"v1${x}0"}; do
        [ "$(kept "$k" 1)" = "$(kept "b$x" 1)" ] || warnings+=("runs b$x and $k wrote different extracts")
    done
    for k in a b u; do
        [ "$(kept "$k$x" 4)" = ok ] || warnings+=("run $k$x: the CRC in the extract's first line is wrong")
    done
    [ "$(kept "u$x" 2)" = "$(kept "an$x" 2)" ] ||
        warnings+=("run u$x: the data lines of the extract differ from those cut from the updated list")
    [ "$(kept "uw$x" 5)" = "$updated" ] || warnings+=("run uw$x: the list written is not the updated list")
    [ "$(kept "u$x" 1)" = "$(kept "uw$x" 1)" ] || warnings+=("runs u$x and uw$x wrote different extracts")
    if [ -n "$base" ]; then
        for k in a b c u uw; do
            [ "$(kept "$k$x" 1)" = "$(kept "$k${x}0" 1)" ] ||
                warnings+=("runs $k$x and $k${x}0 wrote different extracts")
        done
        case $(kept "uw${x}0" 5) in
            "$updated" | "$updated_raw") ;;
            *) warnings+=("run uw${x}0: the list written is not the updated list") ;;
        esac
    fi
done
[ "$(kept a 2)" = "$(kept awk 2)" ] ||
    warnings+=("run a: the data lines of the extract differ from the net that awk printed")
[ "$(kept awk 3)" -gt 0 ] 2>/dev/null || warnings+=("awk printed no line of net ${mid[bench]}")
[ "$long_crc" = ok ] || warnings+=("run M: the CRC in the extract's first line is wrong")
if [ -n "$base" ]; then
    for name in L M; do
        [ "${longsum[$name]}" = "${longsum[${name}0]}" ] ||
            warnings+=("runs $name and ${name}0 wrote different extracts")
    done
fi
md5s=
for s in "${shapes[@]}"; do
    x=${suffix[$s]}
    for k in a b c; do md5s+="out.$k$x $(kept "$k$x" 1), "; done
done
md5s+="long.out.L ${longsum[L]}, long.out.M ${longsum[M]}"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
mem=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
echo
echo "SEGRAKER benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: ${cpu:-unknown CPU}, $(nproc) cores, $mem, Linux $(uname -r)"
echo "load average: $load before the rounds, $load_after after them"
echo "segraker: $bin (build type $build_type)"
[ -z "$base" ] || echo "baseline (rows ending in 0, and L0 M0): $base"
[ -z "$base" ] || [ -n "$base_v" ] || echo "  it does not know -v: no rows v0 and v10"
[ -z "$base" ] || [ -z "$base_v" ] || [ -n "$base_v1" ] || echo "  it does not read SEGRAKER_LANES: no rows v10"
echo "baselines: $(wc --version | head -n1); $(cat --version | head -n1); $(readlink -f "$(command -v awk)")"
shape_args=()
for s in "${shapes[@]}"; do
    i=${infofile[$s]}
    d=${list[$s]}.diff.info
    echo "$s list: $(info "$i" bytes) bytes, $(info "$i" lines) lines, $(info "$i" zone_count) zones," \
         "$(info "$i" regions) regions, $(info "$i" nets) nets; middle net ${mid[$s]} (zone $(info "$i" middle_zone))"
    [ -z "${zonecut[$s]}" ] ||
        echo "  run b${suffix[$s]} takes its first $most_criteria zones of $(info "$i" zone_count) (at most $most_criteria criteria)," \
             "zone ${zonecut[$s]} and those after it left out: not every byte"
    echo "  its nodediff: $(stat -c %s "${diff[$s]}") bytes, $(info "$d" places) places," \
         "$(info "$d" touched_share) of the lines; updated list $(stat -c %s "${newlist[$s]}") bytes"
    shape_args+=(--shape "$s:${suffix[$s]}:$(info "$i" bytes)")
done
echo "small input: $small_bytes bytes"
echo "rounds: $reps, each command once a round, start rotated; inputs read into the page cache before each round;"
echo "outputs removed and sync run before each timed run (not timed); medians of all runs"
echo
python3 "$here/report.py" "${shape_args[@]}" --results "$work/results" \
    --small "$work/small.results" "$small_bytes" --long "$work/long.results" "$(stat -c %s "$work/oneline")" \
    --floor "$floor"
echo "md5 of the extracts: $md5s"
if [ ${#warnings[@]} -gt 0 ]; then
    echo
    for w in "${warnings[@]}"; do echo "WARNING: $w"; done
fi
exit 0
