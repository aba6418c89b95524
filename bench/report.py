#!/usr/bin/env python3
"""Turn the timings that run.sh collected into the benchmark tables.

    report.py --shape NAME:SUFFIX:BYTES ... --results RESULTS
              --small SMALL_RESULTS SMALL_BYTES [--long LONG_RESULTS LONG_BYTES] --floor KIB

RESULTS, SMALL_RESULTS and LONG_RESULTS hold one line per timed run: round,
name, seconds, peak RSS in KiB, CPU seconds (user and system, of all the
command's threads), exit status. A row's name is its kind (a, b, c, wc, ...),
then the SUFFIX of the list it ran on (none for bench, r for real, d for
dense), then 0 when the baseline binary ran it. Every run is kept; each list
gets a table of medians of the times and the CPU times, the largest peak RSS
of each command and all times, and its targets.
"""

import argparse
import statistics

KINDS = (
    ("wc", "wc -l FILE"),
    ("cat", "cat FILE > OUT"),
    ("rw", "dd bs=128K: a copy by read and write"),
    ("awk", "awk one-liner printing the same net"),
    ("a", "segraker -q, one net from the middle"),
    ("b", "segraker -q, every zone by Z forms"),
    ("v", "run b with -v, every line checked"),
    ("v1", "run v, its rules on one lane"),
    ("c", "run a without -q, stdout to /dev/null"),
    ("u", "run a with -u, the week's nodediff"),
    ("uw", "run u with -w, the new list kept"),
    ("an", "run a on the updated list"),
    ("catn", "cat UPDATED > OUT"),
)
# The rows that the baseline binary runs too, held to this binary's times
# (and v and v1, where it knows them, which are not), and those whose peak
# RSS counts.
COMPARED = ("a", "b", "c", "u", "uw")
SEGRAKER_KINDS = COMPARED + ("an", "v", "v1")
LONG_ROWS = (
    ("L", "segraker -q, a file that is one line"),
    ("M", "segraker -q, 1 MiB lines, all copied"),
    ("L0", "run L by the baseline binary"),
    ("M0", "run M by the baseline binary"),
)
SHAPE_TEXT = {
    "bench": "a Host line every 6.5 KB",
    "real": "as dense as a distributed list, a Host line every 1.3 KB",
    "dense": "80-byte lines, a Host line every 2.5 KB",
}
RSS_LIMIT_KIB = 8 * 1024
RSS_SPREAD_KIB = 1024
BASELINE_LIMIT = 1.05


def load(path, cpu=None):
    times, rss = {}, {}
    with open(path) as f:
        for line in f:
            _, name, seconds, kib, used, _ = line.split()
            times.setdefault(name, []).append(float(seconds))
            rss[name] = max(rss.get(name, 0), int(kib))
            if cpu is not None:
                cpu.setdefault(name, []).append(float(used))
    return times, rss


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def size_label(size):
    if size >= 1 << 30:
        return f"{size / 2**30:.2f} GiB"
    return f"{size / 2**20:.2f} MiB"


def verdict(ok):
    return "pass" if ok else "FAIL"


def target(label, value, limit, ok):
    print(f"{label:<40} {value:>10.3f} {limit:>10}   {verdict(ok)}")


def shape_report(name, suffix, size, times, rss, med, cpu):
    """The table of one list and its targets."""
    def row(kind, baseline=False):
        return kind + suffix + ("0" if baseline else "")

    print(f"{name} list, {size_label(size)}: {SHAPE_TEXT.get(name, '')}")
    print(f"{'run':<6} {'command':<40} {'median s':>9} {'CPU s':>7} {'GB/s':>7} {'peak RSS':>10}   all runs, s")
    lines = [(row(k), text, k in SEGRAKER_KINDS) for k, text in KINDS]
    lines += [(row(k, True), f"run {row(k)} by the baseline binary", True) for k in COMPARED + ("v", "v1")]
    for r, text, segraker in lines:
        if r not in times:
            continue
        peak = mib(rss[r]) if segraker else ""
        runs = " ".join(f"{t:.3f}" for t in times[r])
        print(f"{r:<6} {text:<40} {med[r]:>9.3f} {cpu[r]:>7.3f} {size / med[r] / 1e9:>7.2f} {peak:>10}   {runs}")
    print()

    a, b, c, wc, cat = (row(k) for k in ("a", "b", "c", "wc", "cat"))
    print(f"{'target':<40} {'value':>10} {'limit':>10}   result")
    target(f"{a} / {wc}", med[a] / med[wc], "<= 1.3", med[a] <= 1.3 * med[wc])
    target(f"{b} / {cat}", med[b] / med[cat], "<= 1.3", med[b] <= 1.3 * med[cat])
    target(f"{c} / {a}", med[c] / med[a], "<= 1.3", med[c] <= 1.3 * med[a])
    v, v1 = row("v"), row("v1")
    if v in med:
        target(f"{v} / {b} (-v, every line checked)", med[v] / med[b], "<= 1.3", med[v] <= 1.3 * med[b])
    if v in cpu and v1 in cpu:
        target(f"CPU {v} / {v1} (-v, the rules on one lane)", cpu[v] / cpu[v1], "<= 1.3", cpu[v] <= 1.3 * cpu[v1])
    if "awk" + suffix in med:
        awk = "awk" + suffix
        target(f"{awk} / {a}", med[awk] / med[a], ">= 3", med[awk] >= 3 * med[a])
    u, uw, an, catn = (row(k) for k in ("u", "uw", "an", "catn"))
    if u in med:
        kept = med[catn] + med[an]
        target(f"{u} / {an} (-u, one net)", med[u] / med[an], "<= 1.5", med[u] <= 1.5 * med[an])
        target(f"{uw} / ({catn} + {an}) (-u -w)", med[uw] / kept, "<= 1.3", med[uw] <= 1.3 * kept)
    for k in COMPARED:
        r, r0 = row(k), row(k, True)
        if r in med and r0 in med:
            ratio = med[r] / med[r0]
            target(f"{r} / {r0} (this binary / baseline)", ratio, f"<= {BASELINE_LIMIT}",
                   ratio <= BASELINE_LIMIT)
    # The baseline's -v, and this binary's CPU beside it: no target, the
    # change they measure is the point.
    v0, v10 = row("v", True), row("v1", True)
    if v0 in med:
        print(f"{v0 + ' / ' + row('b', True) + ' (for reference)':<40} {med[v0] / med[row('b', True)]:>10.3f}")
        if v in cpu:
            print(f"{'CPU ' + v + ' / ' + v0 + ' (for reference)':<40} {cpu[v] / cpu[v0]:>10.3f}")
    if v0 in cpu and v10 in cpu:
        print(f"{'CPU ' + v0 + ' / ' + v10 + ' (for reference)':<40} {cpu[v0] / cpu[v10]:>10.3f}")
    ours = [row(k) for k in SEGRAKER_KINDS if row(k) in rss]
    peak = max(rss[r] for r in ours)
    print(f"{'peak RSS, ' + ' '.join(ours):<40} {mib(peak):>10} {'<= 8 MiB':>10}   "
          f"{verdict(peak <= RSS_LIMIT_KIB)}")
    # GNU cat copies a regular file inside the kernel (copy_file_range) and
    # never looks at a byte; a copy that has to read what it writes is the
    # fairer yardstick for run b, shown beside the target.
    if "rw" + suffix in med:
        print(f"{b + ' / rw' + suffix + ' (for reference)':<40} {med[b] / med['rw' + suffix]:>10.3f}")
    print()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--shape", action="append", required=True, metavar="NAME:SUFFIX:BYTES")
    ap.add_argument("--results", required=True)
    ap.add_argument("--small", nargs=2, required=True, metavar=("RESULTS", "BYTES"))
    ap.add_argument("--long", nargs=2, metavar=("RESULTS", "BYTES"))
    ap.add_argument("--floor", type=int, required=True, metavar="KIB")
    args = ap.parse_args()

    used = {}
    times, rss = load(args.results, used)
    med = {name: statistics.median(ts) for name, ts in times.items()}
    cpu = {name: statistics.median(ts) for name, ts in used.items()}
    shapes = []
    for text in args.shape:
        name, suffix, size = text.split(":")
        shapes.append((name, suffix, int(size)))
        shape_report(name, suffix, int(size), times, rss, med, cpu)

    # Peak memory of runs a, b and c on the bench list against the same runs
    # on the small one: what the size of the list adds.
    small_size = int(args.small[1])
    _, small_rss = load(args.small[0])
    abc = ("a", "b", "c")
    small_peak = max(small_rss[n] for n in abc)
    spread = max(abs(rss[n] - small_rss[n]) for n in abc)
    big = shapes[0][2]
    print(f"{'peak RSS, a b c, ' + size_label(small_size) + ' input':<40} {mib(small_peak):>10} "
          f"{'<= 8 MiB':>10}   {verdict(small_peak <= RSS_LIMIT_KIB)}")
    print(f"{'RSS difference, ' + size_label(big) + ' - small':<40} {mib(spread):>10} {'<= 1 MiB':>10}   "
          f"{verdict(spread <= RSS_SPREAD_KIB)}")
    uws = [("uw" + s, rss["uw" + s]) for _, s, _ in shapes if "uw" + s in rss]
    if uws:
        peak = max(k for _, k in uws)
        print(f"{'peak RSS, -u -w (' + ' '.join(n for n, _ in uws) + ')':<40} {mib(peak):>10} "
              f"{'<= 8 MiB':>10}   {verdict(peak <= RSS_LIMIT_KIB)}")
    print()
    print("peak RSS per run, large / small input: " +
          ", ".join(f"{n} {mib(rss[n])} / {mib(small_rss[n])}" for n in abc))
    if args.long:
        long_times, long_rss = load(args.long[0])
        print()
        print(f"long lines, {size_label(int(args.long[1]))} each input: peak RSS (one run each)")
        for name, text in LONG_ROWS:
            if name in long_rss:
                print(f"{name:<6} {text:<40} {mib(long_rss[name]):>10}   {long_times[name][0]:.3f} s")
        figures = [long_rss[n] for n in ("L", "M")] + [rss[n] for n in abc]
        spread = max(figures) - min(figures)
        print(f"{'RSS spread, runs a b c L M':<40} {mib(spread):>10} {'<= 1 MiB':>10}   "
              f"{verdict(spread <= RSS_SPREAD_KIB)}")
    print(f"(the timer's own floor, measured on /bin/true: {mib(args.floor)}; "
          f"GB/s = 10^9 bytes of input per second)")


if __name__ == "__main__":
    main()
