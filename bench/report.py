#!/usr/bin/env python3
"""Turn the timings that run.sh collected into the benchmark table.

    report.py RESULTS SMALL_RESULTS FLOOR_KIB BYTES SMALL_BYTES [LONG_RESULTS LONG_BYTES]

RESULTS, SMALL_RESULTS and LONG_RESULTS hold one line per timed run: round,
name, seconds, peak RSS in KiB, exit status. Every run is kept; the table
shows medians of the times and the largest peak RSS of each command, and
lists all times. Rows a0 b0 c0 (a baseline binary) appear when they ran.
"""

import statistics
import sys

ROWS = (
    ("a", "segraker -q, one net from the middle"),
    ("b", "segraker -q, every zone by Z forms"),
    ("c", "run a without -q, stdout to /dev/null"),
    ("wc", "wc -l FILE"),
    ("cat", "cat FILE > OUT"),
    ("rw", "dd bs=128K: a copy by read and write"),
    ("awk", "awk one-liner printing the same net"),
    ("ar", "run a on a list of real density"),
    ("wcr", "wc -l on that list"),
    ("u", "run a with -u, the week's nodediff"),
    ("uw", "run u with -w, the new list kept"),
    ("an", "run a on the updated list"),
    ("catn", "cat UPDATED > OUT"),
    ("ar0", "run ar by the baseline binary"),
    ("a0", "run a by the baseline binary"),
    ("b0", "run b by the baseline binary"),
    ("c0", "run c by the baseline binary"),
)
LONG_ROWS = (
    ("L", "segraker -q, a file that is one line"),
    ("M", "segraker -q, 1 MiB lines, all copied"),
    ("L0", "run L by the baseline binary"),
    ("M0", "run M by the baseline binary"),
)
SEGRAKER_RUNS = ("a", "b", "c")
OTHER_SEGRAKER_RUNS = ("ar", "u", "uw", "an")
RSS_LIMIT_KIB = 8 * 1024
RSS_SPREAD_KIB = 1024


def load(path):
    times, rss = {}, {}
    with open(path) as f:
        for line in f:
            _, name, seconds, kib, _ = line.split()
            times.setdefault(name, []).append(float(seconds))
            rss[name] = max(rss.get(name, 0), int(kib))
    return times, rss


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def size_label(size):
    if size >= 1 << 30:
        return f"{size / 2**30:.2f} GiB"
    return f"{size / 2**20:.2f} MiB"


def verdict(ok):
    return "pass" if ok else "FAIL"


def main():
    results, small_results, floor_kib, size, small_size = sys.argv[1:6]
    long_results, long_size = (sys.argv[6], int(sys.argv[7])) if len(sys.argv) > 7 else (None, 0)
    floor_kib, size, small_size = int(floor_kib), int(size), int(small_size)
    times, rss = load(results)
    _, small_rss = load(small_results)
    med = {name: statistics.median(ts) for name, ts in times.items()}

    print(f"{'run':<4} {'command':<40} {'median s':>9} {'GB/s':>7} {'peak RSS':>10}   all runs, s")
    for name, text in ROWS:
        if name not in times:
            continue
        peak = mib(rss[name]) if name in SEGRAKER_RUNS + OTHER_SEGRAKER_RUNS or name.endswith("0") else ""
        runs = " ".join(f"{t:.3f}" for t in times[name])
        print(f"{name:<4} {text:<40} {med[name]:>9.3f} {size / med[name] / 1e9:>7.2f} {peak:>10}   {runs}")
    print()

    checks = (
        ("a / wc", med["a"] / med["wc"], "<= 1.5", med["a"] <= 1.5 * med["wc"]),
        ("b / cat", med["b"] / med["cat"], "<= 1.3", med["b"] <= 1.3 * med["cat"]),
        ("c / a", med["c"] / med["a"], "<= 1.3", med["c"] <= 1.3 * med["a"]),
        ("awk / a", med["awk"] / med["a"], ">= 3", med["awk"] >= 3 * med["a"]),
    )
    if "ar" in med:
        checks += (("ar / wcr (real density)", med["ar"] / med["wcr"], "<= 1.3", med["ar"] <= 1.3 * med["wcr"]),)
    if "u" in med:
        kept = med["catn"] + med["an"]
        checks += (
            ("u / an (-u, one net)", med["u"] / med["an"], "<= 1.5", med["u"] <= 1.5 * med["an"]),
            ("uw / (catn + an) (-u -w)", med["uw"] / kept, "<= 1.3", med["uw"] <= 1.3 * kept),
        )
    if "a0" in med:
        for name in SEGRAKER_RUNS + (("ar",) if "ar0" in med else ()):
            print(f"{name + ' / ' + name + '0 (this binary / baseline)':<40} {med[name] / med[name + '0']:>7.3f}")
        print()
    print(f"{'target':<34} {'value':>10} {'limit':>10}   result")
    for label, value, limit, ok in checks:
        print(f"{label:<34} {value:>10.3f} {limit:>10}   {verdict(ok)}")
    # GNU cat copies a regular file inside the kernel (copy_file_range) and
    # never looks at a byte; a copy that has to read what it writes is the
    # fairer yardstick for run b, shown beside the target.
    print(f"{'b / rw (for reference)':<34} {med['b'] / med['rw']:>10.3f} {'':>10}")

    peak = max(rss[n] for n in SEGRAKER_RUNS)
    small_peak = max(small_rss[n] for n in SEGRAKER_RUNS)
    spread = max(abs(rss[n] - small_rss[n]) for n in SEGRAKER_RUNS)
    print(f"{'peak RSS, ' + size_label(size) + ' input':<34} {mib(peak):>10} {'<= 8 MiB':>10}   "
          f"{verdict(peak <= RSS_LIMIT_KIB)}")
    print(f"{'peak RSS, ' + size_label(small_size) + ' input':<34} {mib(small_peak):>10} {'<= 8 MiB':>10}   "
          f"{verdict(small_peak <= RSS_LIMIT_KIB)}")
    print(f"{'RSS difference, large - small':<34} {mib(spread):>10} {'<= 1 MiB':>10}   "
          f"{verdict(spread <= RSS_SPREAD_KIB)}")
    if "uw" in rss:
        print(f"{'peak RSS, -u -w':<34} {mib(rss['uw']):>10} {'<= 8 MiB':>10}   "
              f"{verdict(rss['uw'] <= RSS_LIMIT_KIB)}")
    print()
    print("peak RSS per run, large / small input: " +
          ", ".join(f"{n} {mib(rss[n])} / {mib(small_rss[n])}" for n in SEGRAKER_RUNS))
    if long_results:
        long_times, long_rss = load(long_results)
        print()
        print(f"long lines, {size_label(long_size)} each input: peak RSS (one run each)")
        for name, text in LONG_ROWS:
            if name in long_rss:
                print(f"{name:<4} {text:<40} {mib(long_rss[name]):>10}   {long_times[name][0]:.3f} s")
        figures = [long_rss[n] for n in ("L", "M")] + [rss[n] for n in SEGRAKER_RUNS]
        spread = max(figures) - min(figures)
        print(f"{'RSS spread, runs a b c L M':<34} {mib(spread):>10} {'<= 1 MiB':>10}   "
              f"{verdict(spread <= RSS_SPREAD_KIB)}")
    print(f"(the timer's own floor, measured on /bin/true: {mib(floor_kib)}; "
          f"GB/s = 10^9 bytes of input per second)")


if __name__ == "__main__":
    main()
