#!/usr/bin/env python3
"""Make a large synthetic FidoNet nodelist for the SEGRAKER benchmark.

The list looks like a real distributed nodelist: a ";A" header whose first line
carries the CRC-16 of the rest, CR LF line ends, Zone, Region, Host, Hub, Pvt,
Hold, Down and plain node lines of about 100 characters, some ";S" comments,
and one 0x1A byte at the end. Every name is made up from the word lists below.

It streams: lines are built a net at a time into chunks of a few MiB, each
chunk goes into the running CRC and to disk, and the CRC is patched into the
first line at the end, so memory stays small whatever the size.

Net numbers are unique within a zone, as in a real list, so N<number> can match
a net in several zones. The net that spans the middle of the file gets a number
that no other net has, so N<that number> selects exactly one net; it is
reported on standard output as middle_net=..., together with the zone numbers
and counts, one key=value a line.
"""

import argparse
import binascii
import bisect
import datetime
import itertools
import math
import os
import random
import re
import sys
import time

CHUNK = 8 << 20

ADJECTIVES = (
    "Amber Silent Copper Northern Hidden Rusty Velvet Crimson Lonely Quiet Electric "
    "Frozen Golden Midnight Wandering Hollow Lucky Misty Iron Crystal Broken Ancient "
    "Restless Distant Sleepy Bright Shadow Stormy Humble Cosmic Little Rolling"
).split()
NOUNS = (
    "Harbor Falcon Lantern Outpost Tavern Circuit Meadow Anvil Beacon Cavern Orchard "
    "Relay Junction Garden Workshop Lighthouse Citadel Archive Frontier Station Bridge "
    "Forge Gateway Haven Tower Comet Byte Modem Terminal Node Packet Signal Cellar"
).split()
SUFFIXES = ("BBS", "Board", "Online", "Point", "System", "Exchange", "Net", "Hub", "")
SYLL_A = "Ba Ka Lo Mi Ne Ra Sto Tre Vel Wen Dra Fal Gor Hal Iso Jar Kel Mor Nor Pel".split()
SYLL_B = "ren vik mar dal nor sund holm berg ton ville ford wick stad heim lund ros".split()
SYLL_C = "a e i o an en in el ar ir on".split()
PLACE_WORDS = ("North", "South", "East", "West", "Upper", "Lower", "New", "Old", "Port", "Lake")
FIRST_A = "Al Bri Car Dan El Fre Gun Har In Jo Kri Lar Mar Nil Ol Per Rol Sig Tor Ul Vic Wil".split()
FIRST_B = "an ina o ulf ard is ey en ella as ia or ik".split()
LAST_A = "Ander Bjorn Carl Dahl Eke Fisk Gren Hol Isak Jens Kvist Lind Mol Nord Ost Ring Sand".split()
LAST_B = "sen son berg strom qvist man gard lof vik dahl holm".split()
SPEEDS = (b"300", b"9600", b"9600", b"33600", b"33600", b"33600")
MODEM_FLAGS = ("V32B", "V34", "V42B", "VFC", "V90C", "V90S", "X2C", "X75", "H16", "ZYX")
OTHER_FLAGS = ("CM", "XA", "XX", "XW", "MO", "LO", "ICM", "PING", "U", "ENC", "NEC", "REC")
IP_FLAGS = ("IBN", "IFC", "ITN", "IVM", "IFT", "ITX", "IMI")

# Shares of node lines by keyword (plain, Pvt, Hold, Down, Hub), in percent.
NODE_KINDS = ((b"", 86), (b"Pvt", 6), (b"Hold", 2), (b"Down", 2), (b"Hub", 4))
# Net sizes in nodes: (share, smallest, largest). Mostly small nets, a few big ones.
NET_SIZES = ((60, 3, 30), (30, 30, 120), (10, 120, 500))
MAX_NET_NODES = 500
AVG_NET_BYTES = 6500       # measured mean of the sizes above, for planning only
NETS_PER_ZONE = 20000      # keeps net numbers under 65535 with the gaps below
NETS_PER_REGION = 250
# The largest zone, region, net or node number a nodelist allows.
LAST_NUMBER = 32767
# Nets and regions planned into one zone at most, where a density keeps to
# LAST_NUMBER: the room left is for the plan's error and some gaps.
ZONE_NUMBERS = 30000

# --density real: nets and regions as dense as in a distributed list (one
# Host line per 1.3 KB, one Region line per 9 KB), where a scan that is
# looking for one net meets a Host line twenty times as often.
#
# --density dense: short lines (about 80 bytes), a Host line every 2.5 KB and
# a Region line every 50 KB in four zones, the shape on which whole-file
# mapping won one net and lost the full copy and the display. Its zones hold
# more nets than 16-bit net numbers allow, so numbers repeat within a zone,
# all but the middle net's.
DENSITIES = {
    "bench": {"net_sizes": NET_SIZES, "avg_net_bytes": AVG_NET_BYTES, "nets_per_region": NETS_PER_REGION},
    "real": {"net_sizes": ((70, 3, 12), (25, 12, 24), (5, 24, 40)), "avg_net_bytes": 1300, "nets_per_region": 7},
    "dense": {"net_sizes": ((60, 5, 26), (30, 27, 54), (10, 54, 128)), "avg_net_bytes": 2540,
              "nets_per_region": 20, "zones": 4, "line_width": (78, 6, 60, 110), "net_numbers": 65535},
}
# Line lengths (mean, deviation, shortest, longest) where a density names none.
LINE_WIDTH = (100, 12, 60, 150)


def parse_size(text):
    """'1G', '512M', '1.5GiB', '4096' -> bytes (binary units)."""
    m = re.fullmatch(r"\s*(\d+(?:\.\d+)?)\s*([kKmMgGtT]?)(?:i?[bB])?\s*", text)
    if not m:
        raise argparse.ArgumentTypeError(f"not a size: {text!r} (e.g. 1M, 512M, 1G)")
    factor = {"": 1, "k": 1 << 10, "m": 1 << 20, "g": 1 << 30, "t": 1 << 40}[m.group(2).lower()]
    size = int(float(m.group(1)) * factor)
    if size < 4096:
        raise argparse.ArgumentTypeError("size must be at least 4K")
    return size


class Names:
    """Invented names, spaces written as underscores as in a nodelist."""

    def __init__(self, rng):
        self.rng = rng

    def bbs(self):
        r = self.rng
        words = [r.choice(ADJECTIVES), r.choice(NOUNS), r.choice(SUFFIXES)]
        return "_".join(w for w in words if w)

    def place(self):
        r = self.rng
        word = r.choice(SYLL_A) + r.choice(SYLL_C) + r.choice(SYLL_B)
        if r.random() < 0.25:
            word = r.choice(PLACE_WORDS) + "_" + word
        return word

    def person(self):
        r = self.rng
        return (r.choice(FIRST_A) + r.choice(FIRST_B) + "_" +
                r.choice(LAST_A) + r.choice(LAST_B))

    def phone(self):
        r = self.rng
        if r.random() < 0.45:
            return "-Unpublished-"
        return f"{r.randint(1, 99)}-{r.randint(10, 999)}-555-{r.randint(0, 9999):04d}"

    def flags(self, room):
        """Flags, comma-separated, about `room` characters long."""
        r = self.rng
        flags = [r.choice(("CM", "XA", "XX", "MO"))]
        if r.random() < 0.7:
            flags.append(r.choice(MODEM_FLAGS))
        pool = list(MODEM_FLAGS + OTHER_FLAGS + IP_FLAGS)
        while len(",".join(flags)) < room - 6:
            pick = r.random()
            if pick < 0.15:
                flag = f"INA:{r.choice(NOUNS).lower()}{r.randint(1, 999)}.example.net"
            elif pick < 0.22:
                flag = f"IEM:sysop{r.randint(1, 9999)}@example.org"
            else:
                flag = r.choice(pool)
            if flag not in flags:
                flags.append(flag)
        return ",".join(flags)

    def tail(self, name, width):
        """Everything after the number: ,name,place,sysop,phone,speed,flags CR LF.

        `width` is the wanted length of the whole line; the flags fill it up.
        """
        r = self.rng
        head = f",{name},{self.place()},{self.person()},{self.phone()},{r.choice(SPEEDS).decode()}"
        room = max(8, width - 6 - len(head))
        return (head + "," + self.flags(room) + "\r\n").encode("ascii")


def line_width(rng, shape=LINE_WIDTH):
    # Around the mean, a few short and a few long ones.
    mean, spread, low, high = shape
    return max(low, min(high, int(rng.gauss(mean, spread))))


class Stream:
    """Collects bytes, feeds them to the CRC and the file a chunk at a time."""

    def __init__(self, f):
        self.f = f
        self.parts = []
        self.pending = 0
        self.flushed = 0
        self.crc = 0
        self.lines = 0

    @property
    def offset(self):
        return self.flushed + self.pending

    def add(self, data, lines):
        self.parts.append(data)
        self.pending += len(data)
        self.lines += lines
        if self.pending >= CHUNK:
            self.flush()

    def flush(self):
        if not self.parts:
            return
        data = b"".join(self.parts)
        self.parts = []
        self.crc = binascii.crc_hqx(data, self.crc)
        self.f.write(data)
        self.flushed += len(data)
        self.pending = 0


def plan_weights(rng, count):
    weights = [rng.uniform(0.5, 1.5) for _ in range(count)]
    total = sum(weights)
    return [w / total for w in weights]


def cap_weights(weights, cap):
    """Weights summing to 1 with none above cap, the excess spread over the others by their weight."""
    cap = max(cap, 1 / len(weights))
    while True:
        excess = sum(w - cap for w in weights if w > cap)
        under = sum(w for w in weights if w < cap)
        if excess <= 1e-12 or under <= 0:
            return weights
        weights = [cap if w >= cap else w + excess * w / under for w in weights]


def generate(path, size, seed, date, density="bench"):
    plan = DENSITIES[density]
    avg_net_bytes = plan["avg_net_bytes"]
    widths = plan.get("line_width", LINE_WIDTH)
    top_net = plan.get("net_numbers")
    rng = random.Random(seed)
    names = Names(rng)

    # Pools of ready-made line tails: choosing from them is what keeps a
    # gigabyte within seconds. Node templates hold the keyword and a %d for
    # the node number.
    kinds = [k for k, _ in NODE_KINDS]
    kind_weights = [w for _, w in NODE_KINDS]
    node_pool = []
    for _ in range(8192):
        kind = rng.choices(kinds, kind_weights)[0]
        tail = names.tail(names.bbs(), line_width(rng, widths))
        node_pool.append(kind + b",%d" + tail.replace(b"%", b"%%"))
    net_pool = [names.tail(f"{names.place()}_Net", line_width(rng, widths)) for _ in range(2048)]
    numbering = []     # node numbers of a net: ascending with some gaps
    gaps = [1] * 12 + [2, 2, 3, 5, 10]
    for _ in range(256):
        numbering.append(list(itertools.accumulate(rng.choices(gaps, k=MAX_NET_NODES))))
    size_ranges = [(lo, hi) for _, lo, hi in plan["net_sizes"]]
    size_weights = [w for w, _, _ in plan["net_sizes"]]

    est_nets = max(1, size // avg_net_bytes)
    zone_count = plan.get("zones") or max(4, math.ceil(est_nets / NETS_PER_ZONE))
    zone_weights = plan_weights(rng, zone_count)
    if not top_net:
        # No zone gets more nets and regions than its numbers can take: the
        # heaviest zones of the real list would otherwise run past 32767.
        numbers_per_share = est_nets * (1 + 1 / plan["nets_per_region"])
        zone_weights = cap_weights(zone_weights, ZONE_NUMBERS / numbers_per_share)
    last_net = top_net or LAST_NUMBER
    middle = size // 2
    # The net that spans the middle gets a number no other net has.
    reserved = rng.randrange(1000, 9000)

    # A net takes a random window of the pool (drawing each line on its own
    # costs more than all the rest of the work together).
    pool_size = len(node_pool)
    node_pool = node_pool + node_pool[:MAX_NET_NODES]

    def node_lines(count):
        start = rng.randrange(pool_size)
        templates = node_pool[start:start + count]
        numbers = rng.choice(numbering)
        return b"".join([t % n for t, n in zip(templates, numbers)])

    def comment_block(lines):
        return b"".join(b";S " + l.encode("ascii") + b"\r\n" if l else b";S\r\n" for l in lines)

    stats = {"zones": [], "regions": 0, "nets": 0, "hubs": 0}
    mid = None

    with open(path, "wb") as f:
        first = (f";A Synthetic Nodelist for {date.strftime('%A, %B')} {date.day}, {date.year}"
                 f" -- Day number {date.timetuple().tm_yday} : 00000\r\n").encode("ascii")
        f.write(first)
        out = Stream(f)
        header = [
            ";A",
            ";A  The Synthetic Nodelist, a made-up listing of systems for benchmarks.",
            f";A  Generated by mknodelist.py, seed {seed}, about {size} bytes.",
            ";A",
            ";A  .. Every name, place, person and number in this list is invented.",
            ";A     It is test data for nodelist tools and describes no real network.",
            ";A",
            ";A  .. Lines end in CR LF, the list ends with one end-of-file byte, and",
            ";A     the first line carries the CRC-16 of everything after it.",
            ";A",
        ]
        out.add("".join(l + "\r\n" for l in header).encode("ascii"), len(header))
        out.add(comment_block(["", "   +------------------------------+",
                               "   |  Synthetic nodelist, day " + str(date.timetuple().tm_yday).rjust(3) + " |",
                               "   +------------------------------+", ""]), 5)

        zone_end = 0.0
        for zi in range(zone_count):
            zone = zi + 1
            stats["zones"].append(zone)
            zone_start = out.offset
            zone_end += zone_weights[zi] * size
            zone_bytes = max(1.0, zone_end - zone_start)
            zone_nets = max(1, int(zone_bytes / avg_net_bytes))
            region_count = max(1, round(zone_nets / plan["nets_per_region"]))
            if density == "bench":
                region_count = min(88, region_count)
            # Two-digit region numbers as in a real list, as far as they go.
            top = max(99, 10 + 2 * region_count)
            region_numbers = sorted(rng.sample([n for n in range(10, top) if n not in (zone, reserved)],
                                               region_count))
            region_weights = plan_weights(rng, region_count)
            # Region and net numbers share one space in a zone, which the
            # zone's own number is in too: nets skip the others.
            taken = sorted(set(region_numbers) | {zone, reserved})
            taken_set = set(taken)
            next_net = 100
            planned_nets = zone_nets

            zname = f"Zone_{zone}_{names.place()}"
            out.add(comment_block(["", f"  Zone {zone}: {zname.replace('_', ' ')}",
                                   f"  Coordinator notes for zone {zone} follow the zone line.", ""]), 4)
            out.add(b"Zone,%d" % zone + names.tail(zname, line_width(rng, widths)), 1)
            n = rng.randint(2, 8)
            out.add(node_lines(n), n)

            region_end = float(zone_start)
            for ri, region in enumerate(region_numbers):
                region_end += region_weights[ri] * zone_bytes
                last_region = ri == region_count - 1
                stats["regions"] += 1
                out.add(b"Region,%d" % region + names.tail(f"{names.place()}_Region", line_width(rng, widths)), 1)
                n = rng.randint(1, 6)
                out.add(node_lines(n), n)
                first_net = True
                while first_net or out.offset < (zone_end if last_region else region_end):
                    first_net = False
                    lo, hi = rng.choices(size_ranges, size_weights)[0]
                    count = rng.randint(lo, hi)
                    body = node_lines(count)
                    lines = count
                    if rng.random() < 0.05:
                        body = comment_block(["", f"  Net notes: {names.bbs().replace('_', ' ')} relays mail.", ""]) + body
                        lines += 3
                    tail = rng.choice(net_pool)
                    span = 16 + len(tail) + len(body)
                    if mid is None and out.offset + span > middle:
                        number = reserved
                        mid = {"middle_net": number, "middle_zone": zone,
                               "middle_offset": out.offset, "middle_line": out.lines + 2}
                    else:
                        while next_net in taken_set or next_net > last_net:
                            if next_net > last_net:
                                if not top_net:
                                    raise SystemExit(f"mknodelist.py: zone {zone} has more nets than numbers")
                                next_net = 100
                            else:
                                next_net += 1
                        number = next_net
                        step = rng.choice((1, 1, 1, 1, 1, 2))
                        planned_nets -= 1
                        if step == 2 and not top_net:
                            # A gap only while the numbers left hold the
                            # nets still planned, with some to spare.
                            left = last_net - number - (len(taken) - bisect.bisect_right(taken, number))
                            if left <= 1.1 * planned_nets + 100:
                                step = 1
                        next_net += step
                        if top_net and next_net > top_net:
                            next_net = 100
                    out.add(b"Host,%d" % number + tail, 1)
                    out.add(body, lines)
                    stats["nets"] += 1
        out.add(comment_block(["", "  End of the synthetic nodelist.", ""]), 3)
        out.flush()
        crc = out.crc
        body_bytes = out.flushed
        f.write(b"\x1a")
        f.seek(len(first) - 7)
        f.write(b"%05d" % crc)

    info = {
        "file": path,
        "bytes": len(first) + body_bytes + 1,
        "lines": out.lines + 1,
        "crc": crc,
        "seed": seed,
        "zones": " ".join(str(z) for z in stats["zones"]),
        "zone_count": len(stats["zones"]),
        "regions": stats["regions"],
        "nets": stats["nets"],
    }
    info.update(mid or {})
    return info


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("output", help="file to write (overwritten)")
    ap.add_argument("--size", type=parse_size, default=parse_size("1G"),
                    help="about how big, in binary units: 1M, 512M, 1G (default 1G)")
    ap.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    ap.add_argument("--date", default="2026-12-21",
                    help="date of the list's first line, YYYY-MM-DD (default 2026-12-21)")
    ap.add_argument("--info", metavar="PATH",
                    help="also write the key=value report to PATH")
    ap.add_argument("--density", choices=sorted(DENSITIES), default="bench",
                    help="bench: a Host line every 6.5 KB (default); real: every 1.3 KB, "
                         "a Region line every 9 KB, as in a distributed list; dense: 80-byte "
                         "lines, a Host line every 2.5 KB, four zones")
    args = ap.parse_args()
    date = datetime.date.fromisoformat(args.date)

    started = time.monotonic()
    info = generate(args.output, args.size, args.seed, date, args.density)
    info["seconds"] = f"{time.monotonic() - started:.1f}"
    report = "".join(f"{k}={v}\n" for k, v in info.items())
    sys.stdout.write(report)
    if args.info:
        with open(args.info, "w") as f:
            f.write(report)


if __name__ == "__main__":
    main()
