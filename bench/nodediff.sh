#!/usr/bin/env bash
# The nodediff rows of run.sh alone, for more rounds than run.sh's whole
# table affords: u (one net with -u), uw (the same with -w, the new list
# kept), an (the net cut from the already updated list) and catn (cat of
# that list), alternating, each round starting one command later, sync
# before every run and every output a new file; medians, and the two
# targets u / an and uw / (catn + an). Writing a 1 GiB file is what uw and
# catn spend most of their time on, and on a machine whose writeback
# stalls now and then only many rounds give a steady median.
#
#   bench/nodediff.sh [-r ROUNDS] [-s SIZE] [-b SEGRAKER] [-t TMPDIR] [--seed N]
#
# Exit status: 0 when everything ran and the list that uw wrote is the
# updated list; non-zero otherwise.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
rounds=15
size=1G
seed=1
bin=
tmpbase=${TMPDIR:-/tmp}

usage() {
    cat <<USAGE
usage: bench/nodediff.sh [-r ROUNDS] [-s SIZE] [-b SEGRAKER] [-t TMPDIR] [--seed N]

  -r, --rounds N      rounds; each runs u, uw, an and catn once (default $rounds)
  -s, --size SIZE     size of the generated nodelist, binary units (default $size)
  -b, --binary PATH   the segraker to measure (default build/segraker)
  -t, --tmpdir DIR    where the temporary folder goes; it needs about 4 x SIZE
      --seed N        seed of the generated nodelist and diff (default $seed)
USAGE
}

while [ $# -gt 0 ]; do
    case $1 in
        -r|--rounds) rounds=${2:?}; shift 2 ;;
        -s|--size) size=${2:?}; shift 2 ;;
        -b|--binary) bin=${2:?}; shift 2 ;;
        -t|--tmpdir) tmpbase=${2:?}; shift 2 ;;
        --seed) seed=${2:?}; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
[ -n "$bin" ] || bin=$root/build/segraker
[ -x "$bin" ] || { echo "nodediff.sh: no segraker at $bin" >&2; exit 2; }

work=$(mktemp -d "$tmpbase/segraker-nodediff-XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/timer" "$here/timer.c" 2>/dev/null || c++ -O2 -x c++ -o "$work/timer" "$here/timer.c"

echo "making a $size nodelist (seed $seed) and its nodediff ..." >&2
python3 "$here/mknodelist.py" --size "$size" --seed "$seed" --info "$work/list.info" "$work/nodelist" >/dev/null
python3 "$here/mknodediff.py" --places 10000 --share 0.01 --seed "$seed" \
    "$work/nodelist" "$work/newlist" "$work/nodediff" >/dev/null
net=$(sed -n 's/^middle_net=//p' "$work/list.info")
[ -n "$net" ] || { echo "nodediff.sh: no middle net in $work/list.info" >&2; exit 1; }

names=(u uw an catn)
command_of() {
    local O=$work/out.$1.$2
    case $1 in
        u) cmd=("$bin" -q -s "$work/nodelist" -u "$work/nodediff" -d "$O" "N$net"); out=/dev/null ;;
        uw) cmd=("$bin" -q -s "$work/nodelist" -u "$work/nodediff" -w "$O.list" -d "$O" "N$net"); out=/dev/null ;;
        an) cmd=("$bin" -q -s "$work/newlist" -d "$O" "N$net"); out=/dev/null ;;
        catn) cmd=(cat "$work/newlist"); out=$O ;;
    esac
}

declare -A times
echo "timing: $rounds rounds of ${names[*]} ..." >&2
for ((r = 0; r < rounds; r++)); do
    cat "$work/nodelist" "$work/newlist" "$work/nodediff" >/dev/null
    for ((k = 0; k < ${#names[@]}; k++)); do
        name=${names[$(((k + r) % ${#names[@]}))]}
        command_of "$name" "$r"
        sync
        read -r seconds _ status < <("$work/timer" "$out" "${cmd[@]}" </dev/null)
        [ "$status" = 0 ] || { echo "nodediff.sh: run $name ended with $status" >&2; exit 1; }
        times[$name]+="$seconds "
        # The list kept is the hub's: the updated list and the 0x1A the
        # generated list ends with.
        if [ "$name" = uw ] && ! cmp -s "$work/out.uw.$r.list" <(cat "$work/newlist"; printf '\032'); then
            echo "nodediff.sh: run uw wrote another list" >&2
            exit 1
        fi
        # What each run wrote goes before the next, so that the disk holds
        # one 1 GiB output at a time.
        rm -f "$work"/out.*
    done
done

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo
echo "segraker: $bin; $rounds rounds, medians, seconds; net $net of a $size list, diff of 10000 places"
for name in "${names[@]}"; do
    printf '%-5s %8s   %s\n' "$name" "$(median "${times[$name]}")" "${times[$name]}"
done
u=$(median "${times[u]}") uw=$(median "${times[uw]}") an=$(median "${times[an]}") catn=$(median "${times[catn]}")
awk -v u="$u" -v uw="$uw" -v an="$an" -v catn="$catn" 'BEGIN {
    printf "u / an             %6.3f  <= 1.5  %s\n", u / an, (u / an <= 1.5 ? "pass" : "FAIL")
    printf "uw / (catn + an)   %6.3f  <= 1.3  %s\n", uw / (catn + an), (uw / (catn + an) <= 1.3 ? "pass" : "FAIL")
}'
