#!/usr/bin/env python3
"""A made-up year of one network's weeks, replayed through the cron line.

The hub publishes a new list every Friday, as a ZIP of the full list and a
plain nodediff from last week's; five times in the year it re-issues the
week's diff and full list two days later, with other nodes. Files reach the
inbound folder as a mailer brings them: a daily cron job finds what came
since the day before (the mailer misses days, so files come late), a weekly
one what came in the week; some files are still being received when the job
runs (the first 9,000 bytes of a ZIP), and other networks' diffs and files
of no network arrive too. The files keep the hub's own times, or, in the
variants so named, all one time (as when unpacked from an archive that keeps
none).

Each day the job runs

    segraker -s nl/tqwnet -u in/ -w nl/ -d seg.txt Z1

and its outcome is held against what the hub has published and the mailer
delivered by then:

    right   the list kept is the newest delivered, status 0; or that list
            cannot be reached from the files there, and the run says so
            (status not 0, nothing written)
    silent  status 0, and the list kept is not the newest delivered
    wrong   the list kept, or the extract, is no list the hub published
    stuck   the newest delivered could be reached, and the run refused

The table goes to standard output; the exit status is 1 when any run is
wrong or silent, 77 when python3 lacks what it needs.

    tests/replay.py build/segraker [--days N] [--seed N] [--keep DIR]
"""

import argparse
import binascii
import datetime
import io
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

START = datetime.date(2025, 8, 1)  # a Friday


def crc16(data):
    return binascii.crc_hqx(data, 0)


def header(net, date):
    return (f";A {net} Nodelist for {date.strftime('%A')}, {date.strftime('%B')} {date.day}, {date.year}"
            f" -- Day number {date.timetuple().tm_yday:03d} : 00000")


def stamped(lines):
    """The list's bytes, CR LF lines, 0x1A at the end, the CRC in its first line."""
    body = "".join(l + "\r\n" for l in lines[1:]).encode("latin-1")
    first = lines[0][:-5] + f"{crc16(body):05d}"
    return (first + "\r\n").encode("latin-1") + body + b"\x1a"


def listlines(data):
    text = data.decode("latin-1")
    text = text[:text.index("\x1a")] if "\x1a" in text else text
    return [l for l in text.split("\r\n")][:-1]


class Network:
    """A network's lists, edited week by week."""

    def __init__(self, name, rng, nets):
        self.name = name
        self.rng = rng
        self.serial = 0
        lines = [header(name, START), ";A", f";A  {name}, a made-up network for the replay.", ";A"]
        for zone in (1, 2):
            lines.append(f"Zone,{zone},Zone_{zone}_Coordinator,Somewhere,A_Sysop,{zone}-1-1-1,300,CM,IBN")
            for net in range(nets):
                lines.append(f"Host,{100 + net},Net_{100 + net},Town,Host_Sysop,{zone}-{net}-1-1,300,CM,IBN")
                for node in range(1, 8):
                    lines.append(self.node(node))
        self.base = lines

    def node(self, number):
        self.serial += 1
        return f",{number},BBS_{self.serial},Town_{self.rng.randrange(50)},Sysop_{self.serial},1-2-3-{self.serial},33600,CM,XA"

    def edit(self, lines, date):
        """Lines of the list of date: a few nodes changed, added and gone."""
        out = [header(self.name, date)] + lines[1:]
        for _ in range(6):
            k = self.rng.randrange(5, len(out))
            if out[k].startswith(","):
                number = out[k].split(",")[1]
                out[k] = self.node(int(number))
        k = self.rng.randrange(5, len(out))
        if out[k].startswith(","):
            del out[k]
        return out


def makediff(old, new):
    """The nodediff from list old to list new (lists of lines), without 0x1A."""
    import difflib
    out = [old[0]]
    sm = difflib.SequenceMatcher(a=old, b=new, autojunk=False)
    for tag, i1, i2, j1, j2 in sm.get_opcodes():
        if tag == "equal":
            out.append(f"C{i2 - i1}")
            continue
        if i2 > i1:
            out.append(f"D{i2 - i1}")
        if j2 > j1:
            out.append(f"A{j2 - j1}")
            out.extend(new[j1:j2])
    return "".join(l + "\r\n" for l in out).encode("latin-1")


def zipped(name, data):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(name, data)
    return buf.getvalue()


class Hub:
    """Every file the hub publishes in the year, with the time it does so."""

    def __init__(self, seed, days):
        rng = random.Random(seed)
        self.net = Network("tqwnet", rng, 80)
        self.other = Network("Othernet", random.Random(seed + 1), 4)
        self.files = []   # (time, name, bytes)
        self.lists = []   # (time, date, bytes): every list published, re-issues too
        weeks = days // 7 + 1
        reissues = set(rng.sample(range(2, weeks - 1), min(5, max(0, weeks - 3))))
        lines = self.net.base
        other = self.other.base
        first = stamped(lines)
        t0 = datetime.datetime.combine(START, datetime.time(2, 0))
        self.start = first
        self.lists.append((t0, START, first))
        for week in range(1, weeks):
            date = START + datetime.timedelta(days=7 * week)
            at = datetime.datetime.combine(date, datetime.time(2, 0))
            new = self.net.edit(lines, date)
            self.publish(at, date, lines, new)
            if week in reissues:
                # A corrected issue two days later, from the same old list.
                fixed = self.net.edit(lines, date)
                self.publish(at + datetime.timedelta(days=2), date, lines, fixed)
                new = fixed
            lines = new
            # Another network's week, and a file of no network.
            newother = self.other.edit(other, date)
            self.files.append((at, f"othernet.d{date.timetuple().tm_yday % 100:02d}",
                               makediff(listlines(stamped(other)), listlines(stamped(newother)))))
            other = newother
            self.files.append((at, f"notes{week}.txt", b"This week's notes.\r\n"))

    def publish(self, at, date, old, new):
        day = date.timetuple().tm_yday
        data = stamped(new)
        self.lists.append((at, date, data))
        self.files.append((at, f"tqwnet.z{day % 100:02d}", zipped(f"tqwnet.{day:03d}", data)))
        self.files.append((at, f"tqwnet.d{day % 100:02d}", makediff(listlines(stamped(old)), listlines(data))))


def firstline(data):
    return data[:data.index(b"\n")].rstrip(b"\r")


def gives(data):
    """Of a nodediff, the first lines of the list it is for and of the list it
    gives; None for a file that is no diff."""
    lines = data.split(b"\r\n")
    command = lambda l: l[:1] in (b"A", b"C", b"D") and l[1:].isdigit()
    if len(lines) < 2 or not command(lines[1]):
        return None
    deleted = False
    k = 1
    while k < len(lines) and command(lines[k]):
        op, n = lines[k][:1], int(lines[k][1:])
        if n == 0:
            k += 1
            continue
        if op == b"D":
            deleted = True
            k += 1
            continue
        if op == b"C":
            return lines[0], lines[0] if not deleted else None
        return lines[0], lines[k + 1]
    return None


def reachable(kept, inbound):
    """The first lines of the lists that the files at hand reach: the lists
    kept and delivered, and what the diffs delivered give from them."""
    have = {firstline(d) for d in kept}
    diffs = []
    for data in inbound:
        if data.startswith(b"PK"):
            try:
                with zipfile.ZipFile(io.BytesIO(data)) as z:
                    inner = z.read(z.namelist()[0])
                if crc16(inner[inner.index(b"\n") + 1:inner.rindex(b"\x1a")]) == int(firstline(inner)[-5:]):
                    have.add(firstline(inner))
            except Exception:
                pass
            continue
        g = gives(data)
        if g and g[1]:
            diffs.append(g)
    changed = True
    while changed:
        changed = False
        for a, b in diffs:
            if a in have and b not in have:
                have.add(b)
                changed = True
    return have


def replay(binary, hub, days, daily, equaltimes, seed, keep):
    rng = random.Random(seed * 7 + daily * 3 + equaltimes)
    work = tempfile.mkdtemp(prefix="segraker-replay-", dir=keep)
    nl, inb = os.path.join(work, "nl"), os.path.join(work, "in")
    os.makedirs(nl)
    os.makedirs(inb)
    with open(os.path.join(nl, "tqwnet.213"), "wb") as f:
        f.write(hub.start)
    start = datetime.datetime.combine(START, datetime.time(2, 0)).timestamp()
    os.utime(os.path.join(nl, "tqwnet.213"), (start, start))
    published = {data for _, _, data in hub.lists}
    tally = {"right": 0, "silent": 0, "wrong": 0, "stuck": 0}
    notes = []
    pending = sorted(hub.files, key=lambda f: f[0])
    delivered_lists = [(datetime.datetime.combine(START, datetime.time(2, 0)), hub.start)]
    partial = {}  # name -> bytes still to come
    times = {}    # name -> the time it was given
    events = {"drops the mailer missed": 0, "half-arrived ZIPs": 0}
    mailerdown = False
    for day in range(1, days + 1):
        today = datetime.datetime.combine(START + datetime.timedelta(days=day), datetime.time(4, 17))
        # The mailer: down on some days (everything waits), and on a few
        # others a ZIP is still arriving when the job runs.
        mailerdown = rng.random() < 0.12
        events["drops the mailer missed"] += mailerdown and (daily or today.weekday() == 5)
        if not mailerdown and (daily or today.weekday() == 5):
            for name, rest in list(partial.items()):
                with open(os.path.join(inb, name), "ab") as f:
                    f.write(rest)
                os.utime(os.path.join(inb, name), (times[name], times[name]))
                del partial[name]
            while pending and pending[0][0] < today:
                at, name, data = pending.pop(0)
                path = os.path.join(inb, name)
                cut = daily and name.startswith("tqwnet.z") and rng.random() < 0.15 and today - at < datetime.timedelta(hours=4)
                with open(path, "wb") as f:
                    f.write(data[:9000] if cut and len(data) > 9000 else data)
                if cut and len(data) > 9000:
                    partial[name] = data[9000:]
                    events["half-arrived ZIPs"] += 1
                stamp = start if equaltimes else at.timestamp()
                os.utime(path, (stamp, stamp))
                times[name] = stamp
                # A list is delivered with its diff or its ZIP, whichever is whole.
                if name.startswith("tqwnet.") and not (cut and name.startswith("tqwnet.z")):
                    for t, d, listdata in hub.lists:
                        if t == at and (t, listdata) not in delivered_lists:
                            delivered_lists.append((t, listdata))
        if not daily and today.weekday() != 5:
            continue
        # A sysop's cleaning: files of the inbound older than eight weeks go.
        for name in os.listdir(inb):
            path = os.path.join(inb, name)
            if os.path.getmtime(path) < (today - datetime.timedelta(weeks=8)).timestamp() and name not in partial:
                if not equaltimes:
                    os.unlink(path)
        r = subprocess.run([binary, "-s", "nl/tqwnet", "-u", "in/", "-w", "nl/", "-d", "seg.txt", "Z1"], cwd=work,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        # What the hub has published and the mailer brought: the newest list,
        # the later issue of its day.
        newest = max(delivered_lists, key=lambda x: (dateof(x[1]), x[0]))[1]
        kept = [open(os.path.join(nl, n), "rb").read() for n in sorted(os.listdir(nl))]
        inbound = [open(os.path.join(inb, n), "rb").read() for n in sorted(os.listdir(inb))]
        can = firstline(newest) in reachable(kept, inbound)
        name = "tqwnet.%03d" % dateof(newest).timetuple().tm_yday
        keptnow = open(os.path.join(nl, name), "rb").read() if os.path.exists(os.path.join(nl, name)) else None
        bad = [k for k in kept if k not in published]
        label = today.strftime("%Y-%m-%d")
        extract = open(os.path.join(work, "seg.txt"), "rb").read() if os.path.exists(os.path.join(work, "seg.txt")) else b""
        if bad:
            verdict = "wrong"
        elif r.returncode == 0:
            verdict = "right" if keptnow == newest else "silent"
            # The extract is the cut of that list: its first line, its CRC.
            head = firstline(extract)
            if verdict == "right" and (head[:-5] != b";A Extracted " + firstline(newest)[3:-5] or
                                       crc16(extract[extract.index(b"\n") + 1:]) != int(head[-5:])):
                verdict = "wrong"
        else:
            verdict = "stuck" if can else "right"
        tally[verdict] += 1
        if verdict != "right" or (r.returncode != 0 and not can):
            last = r.stdout.decode("latin-1", "replace").strip().splitlines()
            notes.append(f"  {label} {verdict:6} status {r.returncode}: {last[-3] if len(last) >= 3 else last}")
    if not keep:
        shutil.rmtree(work)
    return tally, notes, events


def dateof(data):
    line = firstline(data).decode("latin-1")
    text = line.split(" for ", 1)[1].split(" -- ")[0]
    return datetime.datetime.strptime(text, "%A, %B %d, %Y").date()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("binary")
    ap.add_argument("--days", type=int, default=364)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", help="keep the folders of the replay under this one")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    hub = Hub(args.seed, args.days)
    rows = []
    failed = False
    for daily in (True, False):
        for equal in (False, True):
            tally, notes, events = replay(binary, hub, args.days, daily, equal, args.seed, args.keep)
            what = ("daily" if daily else "weekly") + (", one file time" if equal else ", the hub's times")
            what += "".join(f", {n} {e}" for e, n in events.items() if n)
            rows.append((what, tally, notes))
            failed = failed or tally["wrong"] or tally["silent"]
    reissued = len(hub.lists) - 1 - args.days // 7
    print(f"{args.days} days from {START}: {len(hub.lists) - 1} lists published, {reissued} of them re-issues; seed {args.seed}")
    print()
    print("| drops | runs | right | wrong | stuck | silent |")
    print("|---|---|---|---|---|---|")
    for what, t, _ in rows:
        print(f"| {what} | {sum(t.values())} | {t['right']} | {t['wrong']} | {t['stuck']} | {t['silent']} |")
    for what, t, notes in rows:
        if notes:
            print()
            print(f"{what}: the runs that did not cut the newest list")
            print("\n".join(notes))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
