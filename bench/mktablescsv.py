#!/usr/bin/env python3
"""The rows of the tables of -o for a nodelist, as two CSV files, for the sqlite3 shell's
.import: the baseline of bench/tables.sh.

    python3 bench/mktablescsv.py LIST NETWORK NODES.csv FLAGS.csv

The rows are those segraker writes (README, "The list as tables"), worked out here on
their own: nodes (network, lineno, zone, region, net, node, hub, keyword, name, location,
sysop, phone, speed, flags, line) and flags (network, lineno, zone, net, node, flag, value,
user). The generated lists are ASCII, so the text is taken byte for byte (latin-1); a NULL
is an empty field, which is all CSV has.
"""
import csv
import sys


def number(field):
    return int(field) if field.isdigit() and len(field) <= 9 else ""


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    path, network, nodes_csv, flags_csv = sys.argv[1:]
    zone = region = net = hub = 0
    with open(path, "rb") as src, \
            open(nodes_csv, "w", newline="", encoding="latin-1") as nf, \
            open(flags_csv, "w", newline="", encoding="latin-1") as ff:
        nodes, flags = csv.writer(nf), csv.writer(ff)
        for lineno, raw in enumerate(src, 1):
            if raw.startswith(b"\x1a"):
                break
            line = raw.rstrip(b"\n").rstrip(b"\r") if raw.endswith(b"\n") else raw
            if not line or line.startswith(b";"):
                continue
            text = line.decode("latin-1")
            f = text.split(",", 7)
            f += [""] * (8 - len(f))
            keyword, num = f[0], number(f[1])
            if keyword == "Zone":
                zone, region, net, hub = num, 0, num, 0
            elif keyword == "Region":
                region, net, hub = num, num, 0
            elif keyword == "Host":
                net, hub = num, 0
            elif keyword == "Hub":
                hub = num
            node = 0 if keyword in ("Zone", "Region", "Host") else num
            speed = number(f[6])
            nodes.writerow([network, lineno, zone, region, net, node, hub, keyword, f[2].replace("_", " "),
                            f[3].replace("_", " "), f[4].replace("_", " "), f[5], f[6] if speed == "" else speed,
                            f[7], text])
            user = 0
            for item in f[7].split(","):
                if not item:
                    continue
                if item == "U":
                    user = 1
                    continue
                flag, _, value = item.partition(":")
                flags.writerow([network, lineno, zone, net, node, flag, value, user])


if __name__ == "__main__":
    main()
