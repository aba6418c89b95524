#!/usr/bin/env python3
"""Check the numbers of a nodelist that mknodelist.py made.

    checknumbers.py LIST [LIST ...]

For each list: every Zone, Region, Host and node number is decimal and from 1
to 32767; no zone appears twice; within a zone no region or net number
appears twice, and none is the zone's own number (the zone's coordinators
are net ZONE of it); within a net (the nodes after a Zone, Region or Host
line) no node number appears twice. Prints one line per list with the counts
of each kind of fault and the largest number of each level, and exits 1
when any list has a fault, 0 when all are clean. It reads the list a line at
a time and holds one zone's numbers, so 1 GiB lists are fine.
"""

import sys

PLACES = {b"Zone", b"Region", b"Host"}
NODES = {b"", b"Hub", b"Pvt", b"Hold", b"Down"}
KINDS = ("number", "zone twice", "net twice", "node twice", "keyword")


def check(path):
    faults = dict.fromkeys(KINDS, 0)
    first = {}           # the first line of each kind of fault
    top = {"zone": 0, "net": 0, "node": 0}
    zones, nets, nodes = set(), set(), set()
    lines = 0

    def fault(kind, at):
        faults[kind] += 1
        first.setdefault(kind, at)

    with open(path, "rb") as f:
        for at, line in enumerate(f, 1):
            if line[:1] in (b";", b"\x1a") or line in (b"\r\n", b"\n"):
                continue
            lines += 1
            key, _, rest = line.partition(b",")
            text = rest.partition(b",")[0]
            if key not in PLACES and key not in NODES:
                fault("keyword", at)
                continue
            if not text.isdigit() or not 1 <= int(text) <= 32767:
                fault("number", at)
                # Go on with the number as it reads, so that one bad number
                # does not hide the repeats after it.
                if not text.isdigit():
                    continue
            number = int(text)
            if key == b"Zone":
                top["zone"] = max(top["zone"], number)
                if number in zones:
                    fault("zone twice", at)
                zones.add(number)
                nets = {number}
                nodes = set()
            elif key in PLACES:
                top["net"] = max(top["net"], number)
                if number in nets:
                    fault("net twice", at)
                nets.add(number)
                nodes = set()
            else:
                top["node"] = max(top["node"], number)
                if number in nodes:
                    fault("node twice", at)
                nodes.add(number)
    return lines, faults, first, top


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip())
    dirty = False
    for path in sys.argv[1:]:
        lines, faults, first, top = check(path)
        found = [f"{faults[k]} {k} (first on line {first[k]})" for k in KINDS if faults[k]]
        dirty = dirty or bool(found)
        print(f"{path}: {lines} data lines, largest zone {top['zone']}, net or region {top['net']}, "
              f"node {top['node']}: " + ("; ".join(found) if found else "clean"))
    sys.exit(1 if dirty else 0)


if __name__ == "__main__":
    main()
