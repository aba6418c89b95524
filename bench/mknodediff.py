#!/usr/bin/env python3
"""Make a changed copy of a large nodelist and the nodediff from the old one.

The new list differs from the old one in PLACES places spread evenly over the
file, about SHARE of its lines in all: at each place some lines are deleted,
changed, replaced by others or added. Its first line gets a date DAYS later
(the day number too) and the CRC-16 of the new list. The nodediff starts with
the old list's first line, byte for byte, and then holds the C, D and A
commands that turn the old list into the new one, with CR LF after each
command and no 0x1A at the end. Applying it to the old list gives the new list
byte for byte, which is why the new list has no 0x1A either unless --eof asks.

It streams, so memory stays small whatever the size: one pass finds where the
old list ends (its first line that starts with 0x1A, or the end of the file)
and counts its lines; a second copies the spans between places in big blocks,
counting their line feeds for the C commands, feeds the running CRC, and at the
end patches the CRC into the first line of both files.

The report on standard output has one key=value a line.
"""

import argparse
import binascii
import datetime
import os
import random
import re
import sys
import time

CHUNK = 8 << 20

ADJECTIVES = "Amber Brass Cobalt Dusty Foggy Granite Hazel Ivory Jolly Mellow Olive Pebble Rusty Sable".split()
NOUNS = "Anchor Barn Cove Dock Ember Ferry Grove Kettle Ledger Mill Quarry Reef Sluice Wharf".split()
PLACES = "Aldermoor Brightwick Cindervale Dunmere Eastholm Fallowby Greystead Hollowmere Lowmarsh".split()
FIRST = "Ada Bram Cleo Dag Edda Finn Greta Hugo Ines Jory".split()
LAST = "Ashdown Birchley Corrow Dellin Emberly Fenwick Gorse Harlan".split()
FLAGS = ("CM,XA", "XA,V34", "MO,V32B,V42B", "CM,IBN,INA:bbs.example.net", "XX,ZYX", "CM,V90C,IBN")


def scan(path):
    """The old list's first line, where its body ends, and how many lines it has.

    The body ends where the first line that starts with 0x1A begins, or at the
    end of the file; lines after that are not in the list.
    """
    with open(path, "rb") as f:
        first = f.readline(1 << 20)
        if not first:
            raise SystemExit(f"{path}: empty")
        if first.startswith(b"\x1a"):
            raise SystemExit(f"{path}: its first line starts with 0x1A, so it holds no list")
        if not first.endswith(b"\n"):
            raise SystemExit(f"{path}: no LF within the first MiB, or a list of one line")
        start = pos = len(first)
        lines = 1
        prev = b"\n"
        last = b"\n"
        while True:
            data = f.read(CHUNK)
            if not data:
                break
            # A line that starts with 0x1A follows an LF, which may end the chunk before.
            k = (prev + data).find(b"\n\x1a")
            if k >= 0:
                data = data[:k]
            lines += data.count(b"\n")
            if data:
                last = data[-1:]
            pos += len(data)
            if k >= 0:
                break
            prev = data[-1:]
        if last != b"\n":
            lines += 1     # a last line without LF
    return first, start, pos, lines


def newfirstline(first, days, day):
    """The old first line with its date moved on and zeros for the CRC."""
    body = first.rstrip(b"\r\n")
    end = first[len(body):]
    text = body.decode("latin-1")
    if len(text) < 5:
        raise SystemExit("the first line is too short to hold a CRC")
    m = re.search(r"for (\w+), (\w+) (\d+), (\d{4}) -- Day number (\d+)", text)
    date = None
    if m:
        try:
            date = datetime.datetime.strptime(f"{m.group(2)} {m.group(3)} {m.group(4)}", "%B %d %Y").date()
        except ValueError:
            pass
    if date:
        date += datetime.timedelta(days=days)
        number = day if day is not None else date.timetuple().tm_yday
        text = (text[:m.start()] + f"for {date.strftime('%A, %B')} {date.day}, {date.year} -- Day number {number}"
                + text[m.end():])
    else:
        m = re.search(r"Day number (\d+)", text)
        if m:
            number = day if day is not None else int(m.group(1)) + days
            text = text[:m.start()] + f"Day number {number}" + text[m.end():]
    return (text[:-5] + "00000").encode("latin-1") + end


class Crc:
    """CRC-16/XMODEM of the bytes given, each LF or CR LF counted as CR LF.

    Bytes are counted up to the last LF seen, so a CR LF split between two
    calls is still one line end.
    """

    def __init__(self):
        self.crc = 0
        self.carry = b""

    def add(self, data):
        if self.carry:
            data = self.carry + data
        cut = data.rfind(b"\n") + 1
        self.carry = data[cut:]
        self._count(data[:cut] if cut < len(data) else data)

    def _count(self, data):
        if data.count(b"\n") != data.count(b"\r\n"):
            data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        self.crc = binascii.crc_hqx(data, self.crc)

    def finish(self):
        # A last line without LF has no line end to count.
        self._count(self.carry)
        self.carry = b""
        return self.crc


class Source:
    """The old list's body, read a chunk at a time and used up from the front."""

    def __init__(self, f, start, end):
        f.seek(start)
        self.f = f
        self.off = start
        self.end = end
        self.buf = b""
        self.i = 0
        self.midline = False     # bytes of a line taken, but not yet its LF

    def _fill(self):
        if self.i < len(self.buf):
            return True
        want = min(CHUNK, self.end - self.off)
        if want <= 0:
            return False
        self.buf = self.f.read(want)
        self.i = 0
        if not self.buf:
            raise SystemExit("the old list got shorter while it was read")
        return True

    def _advance(self, stop):
        piece = self.buf[self.i:stop]
        self.off += len(piece)
        self.i = stop
        if piece:
            self.midline = piece[-1] != 0x0A
        return piece

    def take(self, n):
        """Up to n bytes, at most what one read holds; b"" at the end."""
        if not self._fill():
            return b""
        return self._advance(min(len(self.buf), self.i + n))

    def line(self):
        """The rest of the line, with its LF; b"" at the end."""
        parts = []
        while self._fill():
            k = self.buf.find(b"\n", self.i)
            parts.append(self._advance(len(self.buf) if k < 0 else k + 1))
            if k >= 0:
                break
        return b"".join(parts)


class Names:
    """Made-up lines for the places where lines are added or changed."""

    def __init__(self, rng, nl):
        self.rng = rng
        self.nl = nl

    def phone(self):
        r = self.rng
        return f"{r.randint(1, 99)}-{r.randint(10, 999)}-555-{r.randint(1000, 9999)}".encode("ascii")

    def node(self):
        r = self.rng
        kind = r.choice(("", "", "", "", "Pvt", "Hold", "Down"))
        return (f"{kind},{r.randint(1, 999)},{r.choice(ADJECTIVES)}_{r.choice(NOUNS)}_BBS,{r.choice(PLACES)},"
                f"{r.choice(FIRST)}_{r.choice(LAST)},").encode("ascii") + self.phone() + \
            f",{r.choice(('9600', '33600'))},{r.choice(FLAGS)}".encode("ascii") + self.nl

    def changed(self, line):
        """The line with another phone number, or a word added; never as it was.

        It keeps its line end, or gets the list's if it had none (a last
        line), so that lines can still follow it.
        """
        body = line.rstrip(b"\r\n")
        end = line[len(body):] or self.nl
        fields = body.split(b",")
        if len(fields) >= 7:
            fields[5] = self.phone()
            new = b",".join(fields)
            if new == body:
                new += b",XX"
        else:
            new = body + b" (changed)"
        return new + end


def generate(args):
    started = time.monotonic()
    first, start, end, oldlines = scan(args.old)
    rng = random.Random(args.seed)
    nl = b"\r\n" if first.endswith(b"\r\n") else b"\n"
    names = Names(rng, nl)
    newfirst = newfirstline(first, args.days, args.day)
    # Lines touched at each place, on average; at least one.
    per = max(1, round(args.share * oldlines / args.places))
    stats = {"deleted": 0, "changed": 0, "replaced": 0, "added": 0}
    crc = Crc()

    with open(args.old, "rb") as old, open(args.newlist, "wb") as new, open(args.diff, "wb") as diff:
        src = Source(old, start, end)
        new.write(newfirst)
        newlines = 1
        diff.write(first + b"D1\r\nA1\r\n")
        fieldat = diff.tell() + len(newfirst.rstrip(b"\r\n")) - 5
        diff.write(newfirst)

        def emit(piece):
            new.write(piece)
            crc.add(piece)

        def copy(target):
            """Copies the old lines up to target and the rest of the line there."""
            lines = 0
            taken = False
            while src.off < target:
                piece = src.take(target - src.off)
                emit(piece)
                lines += piece.count(b"\n")
                taken = True
            if src.midline:
                piece = src.line()
                emit(piece)
                lines += piece.count(b"\n")
                taken = taken or bool(piece)
            if taken and src.midline:
                lines += 1       # the last line, without LF
            if lines:
                diff.write(b"C%d\r\n" % lines)
            return lines

        def add(lines):
            diff.write(b"A%d\r\n" % len(lines))
            for l in lines:
                diff.write(l)
                emit(l)
            return len(lines)

        places = 0
        size = end - start
        for p in range(args.places):
            lo = start + size * p // args.places
            hi = start + size * (p + 1) // args.places
            if lo >= end:
                break
            newlines += copy(rng.randrange(lo, max(lo + 1, hi)))
            count = 1 + rng.randrange(2 * per - 1)
            kind = rng.choice(("deleted", "changed", "replaced", "added"))
            # Lines can only be added where a line starts: the old list's
            # last line may have no LF.
            if kind == "added" and src.midline:
                continue
            taken = []
            if kind != "added":
                while len(taken) < count:
                    line = src.line()
                    if not line:
                        break
                    taken.append(line)
                if not taken:
                    continue
                diff.write(b"D%d\r\n" % len(taken))
            if kind == "changed":
                newlines += add([names.changed(l) for l in taken])
            elif kind != "deleted":
                newlines += add([names.node() for _ in range(count)])
            stats[kind] += len(taken) if kind != "added" else count
            places += 1
        newlines += copy(end)
        body = crc.finish()
        if args.eof:
            new.write(b"\x1a")
        newbytes = new.tell()
        diffbytes = diff.tell()
        field = b"%05d" % body
        new.seek(len(newfirst.rstrip(b"\r\n")) - 5)
        new.write(field)
        diff.seek(fieldat)
        diff.write(field)

    touched = sum(stats.values())
    return {
        "old": args.old,
        "newlist": args.newlist,
        "diff": args.diff,
        "old_lines": oldlines,
        "new_lines": newlines,
        "new_bytes": newbytes,
        "diff_bytes": diffbytes,
        "places": places,
        **stats,
        "touched_share": f"{touched / max(1, oldlines):.4f}",
        "first_line": newfirst.rstrip(b"\r\n").decode("latin-1")[:-5] + field.decode("ascii"),
        "crc": body,
        "seed": args.seed,
        "seconds": f"{time.monotonic() - started:.1f}",
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("old", help="the nodelist to start from")
    ap.add_argument("newlist", help="the changed list to write (overwritten)")
    ap.add_argument("diff", help="the nodediff to write (overwritten)")
    ap.add_argument("--places", type=int, default=10000, help="places with changes (default 10000)")
    ap.add_argument("--share", type=float, default=0.01,
                    help="about what share of the lines to delete, change or add (default 0.01)")
    ap.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    ap.add_argument("--days", type=int, default=7, help="days to move the date on (default 7)")
    ap.add_argument("--day", type=int, help="day number of the new first line (default: from its date)")
    ap.add_argument("--eof", action="store_true",
                    help="end the new list with 0x1A as a distributed list does; the diff then gives it less that byte")
    ap.add_argument("--info", metavar="PATH", help="also write the key=value report to PATH")
    args = ap.parse_args()
    if args.places < 1 or not 0 <= args.share <= 1:
        ap.error("--places must be at least 1 and --share between 0 and 1")
    for path in (args.newlist, args.diff):
        if os.path.exists(path) and os.path.exists(args.old) and os.path.samefile(path, args.old):
            ap.error(f"{path} is the old list")

    info = generate(args)
    report = "".join(f"{k}={v}\n" for k, v in info.items())
    sys.stdout.write(report)
    if args.info:
        with open(args.info, "w") as f:
            f.write(report)


if __name__ == "__main__":
    main()
