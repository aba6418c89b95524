#!/usr/bin/env bash
# Runs a, b, u and uw of bench/run.sh by two builds, alternating command by command, on the
# three shapes of 1 GiB list; the table of medians.
#
#   WORK=DIR bench/alternate.sh NEW OLD [ROUNDS]
#
# DIR holds seed1-bench-1G, seed1-real-1G and seed1-dense-1G (bench/mknodelist.py --size 1G
# --seed 1 --density SHAPE) and d-SHAPE.diff, each list's nodediff (bench/mknodediff.py);
# the middle nets are those of seed 1. Outputs go to DIR, written anew after a sync.
set -u
cd "${WORK:?WORK: the folder of the lists and their diffs}"
new=$1 old=$2 rounds=${3:-9}
declare -A mid=([bench]=4900 [real]=5953 [dense]=6475)
declare -A zones=([bench]="Z1 Z2 Z3 Z4 Z5 Z6 Z7 Z8 Z9" [real]="Z1 Z2 Z3 Z4 Z5 Z6 Z7 Z8 Z9 Z10 Z11 Z12 Z13 Z14 Z15 Z16 Z17 Z18 Z19 Z20" [dense]="Z1 Z2 Z3 Z4")
out=results.txt; : > $out
for r in $(seq 1 $rounds); do
  for shape in bench real dense; do
    F=$PWD/seed1-$shape-1G; M=${mid[$shape]}
    cat $F d-$shape.diff > /dev/null
    for run in a b u uw; do
      for which in new old; do
        b=${!which}
        case $run in
          a) args=(-q -s $F -d o.txt N$M) ;;
          b) args=(-q -s $F -d o.txt ${zones[$shape]}) ;;
          u) args=(-q -s $F -u d-$shape.diff -d o.txt N$M) ;;
          uw) args=(-q -s $F -u d-$shape.diff -w o.list -d o.txt N$M) ;;
        esac
        rm -f o.txt o.list; sync
        s=$(date +%s.%N); $b "${args[@]}"; e=$(date +%s.%N)
        echo "$shape $run $which $(echo "$e - $s" | bc)" >> $out
      done
    done
  done
done
python3 - <<'PY'
import collections, statistics
d = collections.defaultdict(list)
for line in open("results.txt"):
    shape, run, which, t = line.split()
    d[(shape, run, which)].append(float(t))
print("| list | run | this tree | 3d61b91 | ratio |")
print("|---|---|---|---|---|")
for shape in ("bench", "real", "dense"):
    for run in ("a", "b", "u", "uw"):
        n, o = statistics.median(d[(shape, run, "new")]), statistics.median(d[(shape, run, "old")])
        print(f"| {shape} | {run} | {n:.3f} | {o:.3f} | {n/o:.2f} |")
PY
