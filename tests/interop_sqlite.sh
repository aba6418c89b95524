#!/usr/bin/env bash
# Reads the tables of -o back with programs that are not SEGRAKER: Debian's sqlite3
# shell and Python's sqlite3 and json modules. For each list (the project's sample, the
# shared real list where it is there, and a made-up list of text in code page 437 and in
# UTF-8) it asks the questions users ask (a node by address, a net, a flag, a count per
# zone) of both, and compares their answers with the answers it works out from the list
# itself, parsed here on its own; then it checks that nodes holds exactly the list's node
# lines, each line byte for byte, and that every line of the JSON Lines file parses and
# gives the database's rows.
#
# Usage: interop_sqlite.sh SEGRAKER_BINARY SAMPLE_LIST SHARED_LIST
# Exit status: 0 all checks passed, 77 skipped (no sqlite3 shell or no python3),
# 1 a check failed, 2 bad usage.
set -eu

if [ $# -ne 3 ]; then
  echo "usage: $0 SEGRAKER_BINARY SAMPLE_LIST SHARED_LIST" >&2
  exit 2
fi
for tool in sqlite3 python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool not installed (apt-get install sqlite3 python3)"
    exit 77
  fi
done
if ! python3 -c 'import sqlite3, json' 2>/dev/null; then
  echo "SKIP: python3 has no sqlite3 module"
  exit 77
fi

exec python3 - "$@" <<'EOF'
import json, os, sqlite3, subprocess, sys, tempfile

segraker, sample, shared = sys.argv[1:4]
failures = 0
checks = 0

def check(ok, what):
    global failures, checks
    checks += 1
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures += 1

def text(raw, spaces=False):
    # The rule of the tables: a line that is UTF-8 is read as UTF-8, any other as code
    # page 437; underscores of the name, place and sysop are spaces.
    s = raw.decode("utf-8") if utf8(raw) else raw.decode("cp437")
    return s.replace("_", " ") if spaces else s

def utf8(raw):
    try:
        raw.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False

def number(field):
    return int(field) if field.isdigit() and len(field) <= 9 else None

def parse(path, fallback):
    """The list's node lines as rows, worked out here without the program."""
    data = open(path, "rb").read()
    lines = data.split(b"\n")
    rows = []
    zone = region = net = hub = 0
    first = None
    for k, raw in enumerate(lines):
        last = k == len(lines) - 1
        if last and raw == b"":
            break
        if raw.startswith(b"\x1a"):
            break
        if not last:
            raw = raw.rstrip(b"\r")
        if first is None:
            first = raw
        if not raw or raw.startswith(b";"):
            continue
        f = raw.split(b",", 7)
        f += [b""] * (8 - len(f))
        keyword, num = f[0].decode("latin-1"), number(f[1].decode("latin-1"))
        if keyword == "Zone":
            zone, region, net, hub = num, 0, num, 0
        elif keyword == "Region":
            region, net, hub = num, num, 0
        elif keyword == "Host":
            net, hub = num, 0
        elif keyword == "Hub":
            hub = num
        node = 0 if keyword in ("Zone", "Region", "Host") else num
        u = utf8(raw)
        t = lambda b, spaces=False: (b.decode("utf-8") if u else b.decode("cp437")).replace("_", " ") if spaces else (b.decode("utf-8") if u else b.decode("cp437"))
        speed = number(f[6].decode("latin-1"))
        if speed is None and f[6]:
            speed = t(f[6])
        flags, user = [], 0
        for item in f[7].split(b","):
            if not item:
                continue
            if item == b"U":
                user = 1
                continue
            name, _, value = item.partition(b":")
            flags.append((t(name), t(value), user))
        rows.append(dict(lineno=k + 1, zone=zone, region=region, net=net, node=node, hub=hub,
                         keyword=t(f[0]), name=t(f[2], True), location=t(f[3], True), sysop=t(f[4], True),
                         phone=t(f[5]), speed=speed, flags=t(f[7]), line=raw, flaglist=flags))
    word = ""
    if first is not None and first.startswith(b";A"):
        parts = first[2:].split()
        word = text(parts[0]) if parts else ""
    network = (word or fallback).lower()
    return network, rows

def shell(db, sql):
    out = subprocess.run(["sqlite3", "-batch", "-noheader", "-separator", "|", db, sql],
                         capture_output=True, check=True).stdout.decode("utf-8")
    return out.splitlines()

def python_rows(db, sql):
    con = sqlite3.connect(db)
    try:
        return ["|".join("" if v is None else str(v) for v in r) for r in con.execute(sql)]
    finally:
        con.close()

def ask(db, what, sql, want):
    check(shell(db, sql) == want, what + " (sqlite3 shell)")
    check(python_rows(db, sql) == want, what + " (python sqlite3)")

def run(path, work):
    db, jl = os.path.join(work, "nodes.db"), os.path.join(work, "nodes.jsonl")
    r = subprocess.run([segraker, "-q", "-s", path, "-d", os.path.join(work, "seg.txt"), "-o", db, "-o", jl, "Z1"],
                       capture_output=True)
    check(r.returncode == 0, "%s: the run ends with status 0 (%d)" % (os.path.basename(path), r.returncode))
    return db, jl

def addr(r):
    return "%s:%s/%s" % (r["zone"], r["net"], r["node"])

def common(path, db, jl, network, rows):
    name = os.path.basename(path)
    # Every node line, byte for byte, in the list's order.
    con = sqlite3.connect(db)
    got = [bytes(r[0]) for r in con.execute("SELECT line FROM nodes WHERE network = ? ORDER BY lineno", (network,))]
    check(got == [r["line"] for r in rows], "%s: nodes holds exactly the %d node lines, byte for byte" % (name, len(rows)))
    cols = "lineno, zone, region, net, node, hub, keyword, name, location, sysop, phone, speed, flags"
    want = [tuple(r[c.strip()] for c in cols.split(",")) for r in rows]
    got = list(con.execute("SELECT %s FROM nodes WHERE network = ? ORDER BY lineno" % cols, (network,)))
    check(got == want, "%s: every column of every node as the list gives it" % name)
    fwant = [(r["lineno"], r["zone"], r["net"], r["node"]) + f for r in rows for f in r["flaglist"]]
    fgot = list(con.execute("SELECT lineno, zone, net, node, flag, value, user FROM flags WHERE network = ? "
                            "ORDER BY rowid", (network,)))
    check(fgot == fwant, "%s: flags holds each flag of each node (%d)" % (name, len(fwant)))
    check(con.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "%s: integrity_check" % name)
    # The JSON Lines: each line an object, the database's rows.
    objects = []
    ok = True
    for line in open(jl, "rb").read().split(b"\n")[:-1]:
        try:
            objects.append(json.loads(line))
        except ValueError:
            ok = False
    check(ok and len(objects) == len(rows), "%s: every JSON line parses (%d)" % (name, len(objects)))
    dbrows = list(con.execute("SELECT network, %s, line FROM nodes WHERE network = ? ORDER BY lineno" % cols, (network,)))
    jrows = [tuple(o[k] for k in ["network"] + [c.strip() for c in cols.split(",")]) + (o["line"],) for o in objects]
    check(jrows == [d[:-1] + (text(bytes(d[-1])),) for d in dbrows], "%s: the JSON lines give the rows of nodes" % name)
    jflags = [(o["lineno"], o["zone"], o["net"], o["node"], f[0], f[1], f[2]) for o in objects for f in o["flaglist"]]
    check(jflags == fgot, "%s: their flaglists give the rows of flags" % name)
    con.close()

def queries(db, network, rows, zone):
    net = next(r for r in rows if r["keyword"] == "Host" and r["zone"] == zone)
    node = next(r for r in rows if r["keyword"] == "" and r["zone"] == zone)
    ask(db, "a node by address (%s)" % addr(node),
        "SELECT name, sysop, phone FROM nodes WHERE network = '%s' AND zone = %d AND net = %d AND node = %d"
        % (network, node["zone"], node["net"], node["node"]),
        ["%s|%s|%s" % (r["name"], r["sysop"], r["phone"]) for r in rows if addr(r) == addr(node)])
    ask(db, "a net (%d:%d)" % (zone, net["net"]),
        "SELECT node FROM nodes WHERE network = '%s' AND zone = %d AND net = %d ORDER BY lineno" % (network, zone, net["net"]),
        [str(r["node"]) for r in rows if r["zone"] == zone and r["net"] == net["net"]])
    ask(db, "every IBN node of zone %d" % zone,
        "SELECT DISTINCT zone || ':' || net || '/' || node FROM flags WHERE flag = 'IBN' AND network = '%s' AND zone = %d "
        "ORDER BY lineno" % (network, zone),
        list(dict.fromkeys(addr(r) for r in rows if r["zone"] == zone and any(f[0] == "IBN" for f in r["flaglist"]))))
    zones = {}
    for r in rows:
        zones[r["zone"]] = zones.get(r["zone"], 0) + 1
    ask(db, "a count per zone", "SELECT zone, count(*) FROM nodes WHERE network = '%s' GROUP BY zone ORDER BY zone" % network,
        ["%s|%d" % (z, n) for z, n in sorted(zones.items())])

with tempfile.TemporaryDirectory() as work:
    # The sample, with the answers a user reads off the list.
    db, jl = run(sample, work)
    network, rows = parse(sample, "sample")
    check(network == "sample", "the sample's network is named by its header")
    ask(db, "a node by address (7:700/103)",
        "SELECT keyword, name, location, sysop, phone, speed, flags FROM nodes "
        "WHERE network = 'sample' AND zone = 7 AND net = 700 AND node = 103",
        ["Pvt|Quiet Cove|Saltmere|Finn Alder|-Unpublished-|300|INA:quietcove.example,IBN"])
    ask(db, "a net (7:700)", "SELECT node FROM nodes WHERE network = 'sample' AND zone = 7 AND net = 700 ORDER BY lineno",
        ["0", "100", "101", "102", "103"])
    ask(db, "every IBN node of zone 7",
        "SELECT zone || ':' || net || '/' || node FROM flags WHERE flag = 'IBN' AND network = 'sample' AND zone = 7 "
        "ORDER BY lineno", ["7:7/0", "7:7/1", "7:700/0", "7:700/101", "7:700/102", "7:700/103", "7:701/0", "7:710/0", "7:710/1"])
    ask(db, "a count per zone", "SELECT zone, count(*) FROM nodes WHERE network = 'sample' GROUP BY zone ORDER BY zone",
        ["7|16", "9|9", "71|5"])
    ask(db, "the list's row", "SELECT network, day, year, crc, source, lines, nodes, flags FROM lists",
        ["sample|355|2026|36773|NODELIST.355|38|30|57"])
    queries(db, network, rows, 9)
    common(sample, db, jl, network, rows)

    # Text in code page 437 and in UTF-8, and a list whose header names no network.
    made = os.path.join(work, "made.123")
    with open(made, "wb") as f:
        f.write(b";S no network named here\r\n"
                b"Zone,3,Caf\x82_Zone,K\x94ln,J\x81rgen_M\xfcller,-Unpublished-,300,IBN\r\n"
                b"Host,30,Caf\xc3\xa9_Net,K\xc3\xb6ln,J\xc3\xbcrgen,-Unpublished-,300,IBN:caf\xc3\xa9.example,U,NEC\r\n"
                b",1,Line_Box_\xc9\xcd\xbb,Town,Sysop,-Unpublished-,9600bps,IBN\r\n\x1a")
    mdir = os.path.join(work, "made")
    os.mkdir(mdir)
    db, jl = run(made, mdir)
    network, rows = parse(made, "made")
    check(network == "made", "a list whose header names none is named by its file")
    ask(db, "code page 437 and UTF-8 as text", "SELECT name, location, sysop FROM nodes WHERE network = 'made' ORDER BY lineno",
        ["%s|%s|%s" % (r["name"], r["location"], r["sysop"]) for r in rows])
    check(python_rows(db, "SELECT name FROM nodes WHERE network = 'made' ORDER BY lineno") ==
          ["Caf\u00e9 Zone", "Caf\u00e9 Net", "Line Box \u2554\u2550\u2557"], "the names as a reader sees them")
    common(made, db, jl, network, rows)

    # The shared real list, where it is there.
    if os.path.isfile(shared):
        sdir = os.path.join(work, "shared")
        os.mkdir(sdir)
        db, jl = run(shared, sdir)
        network, rows = parse(shared, "nodelist")
        check(network == "fidonet", "the shared list's network is named by its header (%s)" % network)
        for zone in sorted({r["zone"] for r in rows})[:3]:
            queries(db, network, rows, zone)
        common(shared, db, jl, network, rows)
    else:
        print("skip: no shared list at %s" % shared)

print("interop_sqlite: %d passed, %d failed" % (checks - failures, failures))
sys.exit(1 if failures else 0)
EOF
