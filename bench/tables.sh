#!/usr/bin/env bash
# What the tables of -o cost, on the three shapes of list of run.sh, beside their
# baselines in the same rounds:
#
#   db      segraker -q -s LIST -d /dev/null -o OUT.db N<net>     the list as a new database
#   import  the sqlite3 shell's .import of the same rows from CSV into the same tables,
#           the same indexes built after (the rows made once, untimed, by mktablescsv.py)
#   jsonl   segraker -q -s LIST -d /dev/null -o OUT.jsonl N<net>  the list as JSON Lines
#   cat     cat of a file of the JSON Lines' size (the JSON Lines themselves) to a new file
#   dbu     db again into the database db left, which then holds the list: the weekly
#           update of a database of one network (no target; shown for what it costs)
#
# Rows of the real and dense lists end in r and d (dbr, importd, ...). Each round runs
# every command once, each round starting one command later; before each run the outputs
# of the last are removed, the list is read into the page cache and sync writes back what
# earlier runs left. With -L, each run (with its cat and sync) holds that lock file.
#
#   bench/tables.sh [-r ROUNDS] [-s SIZE] [-b SEGRAKER] [-d DATADIR] [-t TMPDIR] [-L LOCK] [-c COMMANDS] [--seed N]
#
# The lists are DATADIR/seedN-DENSITY-SIZE (made by mknodelist.py when not there, with
# .info beside them), their rows DATADIR/seedN-DENSITY-SIZE.{nodes,flags}.csv. Targets:
# db / import <= 1.0, jsonl / cat <= 1.3, the peak RSS of db, dbu and jsonl <= 16 MiB.
# Exit status: 0 when everything ran and each output holds the list's rows.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
rounds=3
size=1G
seed=1
bin=
data=
tmpbase=${TMPDIR:-/tmp}
lock=
names=(db import jsonl cat dbu)

usage() {
    cat <<USAGE
usage: bench/tables.sh [-r ROUNDS] [-s SIZE] [-b SEGRAKER] [-d DATADIR] [-t TMPDIR] [-L LOCK] [-c COMMANDS] [--seed N]

  -r, --rounds N      rounds; each runs every command on every list once (default $rounds)
  -s, --size SIZE     size of the generated nodelists, binary units (default $size)
  -b, --binary PATH   the segraker to measure (default build/segraker)
  -d, --data DIR      where the lists and their CSV rows are kept and reused (default: TMPDIR's folder)
  -t, --tmpdir DIR    where the outputs go; about 16 x SIZE free (a database, its WAL, JSON Lines)
  -L, --lock FILE     hold this lock (flock) around each timed run
  -c, --commands LIST the commands to time, of "${names[*]}" (default all)
      --seed N        seed of the generated nodelists (default $seed)
USAGE
}

while [ $# -gt 0 ]; do
    case $1 in
        -r|--rounds) rounds=${2:?}; shift 2 ;;
        -s|--size) size=${2:?}; shift 2 ;;
        -b|--binary) bin=${2:?}; shift 2 ;;
        -d|--data) data=${2:?}; shift 2 ;;
        -t|--tmpdir) tmpbase=${2:?}; shift 2 ;;
        -L|--lock) lock=${2:?}; shift 2 ;;
        -c|--commands) read -r -a names <<<"${2:?}"; shift 2 ;;
        --seed) seed=${2:?}; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
[ -n "$bin" ] || bin=$root/build/segraker
[ -x "$bin" ] || { echo "tables.sh: no segraker at $bin" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "tables.sh: needs the sqlite3 shell (apt-get install sqlite3)" >&2; exit 2; }

work=$(mktemp -d "$tmpbase/segraker-tables-XXXXXX")
trap 'rm -rf "$work"' EXIT
[ -n "$data" ] || data=$work
mkdir -p "$data"
cc -O2 -o "$work/timer" "$here/timer.c" 2>/dev/null || c++ -O2 -x c++ -o "$work/timer" "$here/timer.c"
locked() { if [ -n "$lock" ]; then flock "$lock" "$@"; else "$@"; fi; }

shapes=(bench real dense)
declare -A list net suffix
suffix=([bench]="" [real]=r [dense]=d)
for s in "${shapes[@]}"; do
    list[$s]=$data/seed$seed-$s-$size
    if [ ! -f "${list[$s]}" ] || [ ! -f "${list[$s]}.info" ]; then
        echo "making the $s list of $size ..." >&2
        python3 "$here/mknodelist.py" --density "$s" --size "$size" --seed "$seed" --info "${list[$s]}.info" \
            "${list[$s]}" >/dev/null
    fi
    net[$s]=$(sed -n 's/^middle_net=//p' "${list[$s]}.info")
    if [ ! -f "${list[$s]}.flags.csv" ]; then
        echo "writing the rows of the $s list as CSV ..." >&2
        python3 "$here/mktablescsv.py" "${list[$s]}" synthetic "${list[$s]}.nodes.csv.part" "${list[$s]}.flags.csv.part"
        mv "${list[$s]}.nodes.csv.part" "${list[$s]}.nodes.csv"
        mv "${list[$s]}.flags.csv.part" "${list[$s]}.flags.csv"
    fi
done

# The baseline's tables and indexes are the program's own, as a database it wrote shows
# them (the schema of the sample's).
"$bin" -q -s "$root/sample/NODELIST.355" -d /dev/null -o "$work/schema.db" Z7
sqlite3 "$work/schema.db" .schema | grep '^CREATE TABLE' >"$work/tables.sql"
sqlite3 "$work/schema.db" .schema | grep '^CREATE INDEX' >"$work/indexes.sql"
rm -f "$work/schema.db"
import() {
    { cat "$work/tables.sql"; echo ".import --csv $1.nodes.csv nodes"; echo ".import --csv $1.flags.csv flags"
      cat "$work/indexes.sql"; } | sqlite3 "$2"
}

# The JSON Lines of each list, once, untimed: the file cat copies.
for s in "${shapes[@]}"; do
    "$bin" -q -s "${list[$s]}" -d /dev/null -o "$work/$s.jsonl" "N${net[$s]}"
done

command_of() {
    local s=$1 name=$2
    O=$work/out
    out=/dev/null
    case $name in
        db) cmd=("$bin" -q -s "${list[$s]}" -d /dev/null -o "$O.db" "N${net[$s]}") ;;
        dbu) cmd=("$bin" -q -s "${list[$s]}" -d /dev/null -o "$work/kept.db" "N${net[$s]}") ;;
        import) cmd=(bash -c "$(declare -f import); work=$work; import ${list[$s]} $O.import.db") ;;
        jsonl) cmd=("$bin" -q -s "${list[$s]}" -d /dev/null -o "$O.jsonl" "N${net[$s]}") ;;
        cat) cmd=(cat "$work/$s.jsonl"); out=$O.cat ;;
    esac
}
timed() { cat "$1" >/dev/null; sync; "$work/timer" "$2" "${@:3}" </dev/null; }

# What a database holds of the list: its node and flag rows.
rows() { sqlite3 "$1" "SELECT (SELECT count(*) FROM nodes) || ' ' || (SELECT count(*) FROM flags)"; }
declare -A times rss
warnings=()
for s in "${shapes[@]}"; do
    want="$(($(wc -l <"${list[$s]}.nodes.csv"))) $(($(wc -l <"${list[$s]}.flags.csv")))"
    rm -f "$work/kept.db"*
    if [[ " ${names[*]} " == *" dbu "* ]]; then "$bin" -q -s "${list[$s]}" -d /dev/null -o "$work/kept.db" "N${net[$s]}"; fi
    echo "timing the $s list: $rounds rounds of ${names[*]} ..." >&2
    for ((r = 0; r < rounds; r++)); do
        for ((k = 0; k < ${#names[@]}; k++)); do
            name=${names[$(((k + r) % ${#names[@]}))]}
            rm -f "$work"/out.*
            command_of "$s" "$name"
            read -r seconds kib status < <(locked bash -c "$(declare -f timed); work=$work; timed \"\$@\"" _ \
                "${list[$s]}" "$out" "${cmd[@]}")
            [ "$status" = 0 ] || { echo "tables.sh: $name on the $s list ended with $status" >&2; exit 1; }
            row=$name${suffix[$s]}
            times[$row]+="$seconds "
            rss[$row]+="$kib "
            case $name in
                db) got=$(rows "$O.db") ;;
                dbu) got=$(rows "$work/kept.db") ;;
                import) got=$(rows "$O.import.db") ;;
                jsonl) got="$(($(wc -l <"$O.jsonl"))) ${want#* }" ;;
                *) got=$want ;;
            esac
            [ "$got" = "$want" ] || warnings+=("$row, round $r: $got rows, not $want")
        done
    done
    rm -f "$work"/out.* "$work/kept.db"*
done

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo "segraker: $bin; $rounds rounds, medians; lists of $size, seed $seed; sqlite3 $(sqlite3 --version | cut -d' ' -f1)"
printf '%-8s %9s %10s   %s\n' row seconds "peak MiB" "every run"
for s in "${shapes[@]}"; do
    for name in "${names[@]}"; do
        row=$name${suffix[$s]}
        kib=$(median "${rss[$row]}")
        [ -n "${times[$row]:-}" ] || continue
        printf '%-8s %9s %10.1f   %s\n' "$row" "$(median "${times[$row]}")" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" \
            "${times[$row]}"
    done
done
echo
for s in "${shapes[@]}"; do
    x=${suffix[$s]}
    for name in db import jsonl cat dbu; do [ -n "${times[$name$x]:-}" ] || { times[$name$x]=0; rss[$name$x]=0; }; done
    [ "${times[db$x]}" != 0 ] && [ "${times[import$x]}" != 0 ] && [ "${times[jsonl$x]}" != 0 ] &&
        [ "${times[cat$x]}" != 0 ] || { echo "$s: the targets need db, import, jsonl and cat"; continue; }
    awk -v s="$s" -v x="$x" -v db="$(median "${times[db$x]}")" -v imp="$(median "${times[import$x]}")" \
        -v j="$(median "${times[jsonl$x]}")" -v c="$(median "${times[cat$x]}")" \
        -v rdb="$(median "${rss[db$x]}")" -v rdbu="$(median "${rss[dbu$x]}")" -v rj="$(median "${rss[jsonl$x]}")" 'BEGIN {
        printf "%-6s db%s / import%s = %.2f (<= 1.0: %s)   jsonl%s / cat%s = %.2f (<= 1.3: %s)   peak RSS db, dbu, jsonl %.1f, %.1f, %.1f MiB (<= 16: %s)\n",
            s, x, x, db / imp, db / imp <= 1.0 ? "pass" : "FAIL", x, x, j / c, j / c <= 1.3 ? "pass" : "FAIL",
            rdb / 1024, rdbu / 1024, rj / 1024, (rdb <= 16384 && rdbu <= 16384 && rj <= 16384) ? "pass" : "FAIL"
    }'
done
for w in "${warnings[@]}"; do echo "WARNING: $w"; done
[ ${#warnings[@]} = 0 ]
