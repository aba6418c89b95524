#!/usr/bin/env bash
# A run of -o ended by SIGTERM or SIGKILL at random moments, while another process reads
# the database all the time: after each, the database holds the old list or the new one,
# whole (its row counts those of one of the two, its lines theirs), passes
# PRAGMA integrity_check, and beside it is no file of the run's (SQLite's own -wal and
# -shm aside); a SIGTERM ends the process by that signal and takes the run's temporary
# JSON Lines file with it. The reader, which opens a read transaction again and again,
# never sees a mix of the two lists, and is never kept waiting.
#
# Usage: kill_tables.sh SEGRAKER_BINARY MKNODELIST_PY [ROUNDS]
# Exit status: 0 passed, 77 skipped (no python3 or no sqlite3 module), 1 failed.
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 SEGRAKER_BINARY MKNODELIST_PY [ROUNDS]" >&2
  exit 2
fi
if ! command -v python3 >/dev/null 2>&1 || ! python3 -c 'import sqlite3' 2>/dev/null; then
  echo "SKIP: python3 with its sqlite3 module is not installed"
  exit 77
fi

exec python3 - "$@" <<'EOF'
import os, random, signal, sqlite3, subprocess, sys, tempfile, threading, time

segraker, mknodelist = sys.argv[1:3]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 12
failures = []

def fail(what):
    print("FAIL: " + what)
    failures.append(what)

with tempfile.TemporaryDirectory() as work:
    # Two lists of one network and one date, of different contents: each run replaces
    # the other's rows, and the reader can tell them apart by their counts.
    lists = []
    for seed, size in ((3, "12M"), (4, "14M")):
        path = os.path.join(work, "list%d.355" % seed)
        subprocess.run([sys.executable, mknodelist, path, "--size", size, "--seed", str(seed), "--density", "real"],
                       check=True, capture_output=True)
        lists.append(path)
    dbdir = os.path.join(work, "db")
    os.mkdir(dbdir)
    db = os.path.join(dbdir, "nodes.db")

    def runlist(path, extra=()):
        return subprocess.Popen([segraker, "-q", "-s", path, "-d", os.devnull, "-o", db] + list(extra) + ["Z1"])

    whole = {}
    nodesof = {}  # the node count of each list, as its run left it
    for path in lists:
        start = time.monotonic()
        if runlist(path).wait() != 0:
            fail("a whole run of %s" % path)
        took = time.monotonic() - start
        con = sqlite3.connect(db)
        nodesof[path] = con.execute("SELECT nodes FROM lists").fetchone()[0]
        whole[nodesof[path]] = con.execute(
            "SELECT count(*), sum(length(line)), (SELECT count(*) FROM flags) FROM nodes").fetchone()
        con.close()
    print("a whole run takes %.2f s; the lists have %s nodes" % (took, sorted(whole)))

    # The reader: one read transaction after another, each one list whole.
    stop = threading.Event()
    seen, mixed, slowest = set(), [], [0.0]
    def reader():
        con = sqlite3.connect(db, timeout=0.1, isolation_level=None)
        while not stop.is_set():
            t = time.monotonic()
            try:
                con.execute("BEGIN")
                listed = con.execute("SELECT nodes FROM lists WHERE network = 'synthetic'").fetchone()
                counted = con.execute("SELECT count(*), sum(length(line)), (SELECT count(*) FROM flags) FROM nodes").fetchone()
                con.execute("COMMIT")
            except sqlite3.OperationalError as e:
                mixed.append("the reader was refused: %s" % e)
                continue
            slowest[0] = max(slowest[0], time.monotonic() - t)
            if listed is None or whole.get(listed[0]) != counted:
                mixed.append("a read saw %s listed and %s counted" % (listed, counted))
            else:
                seen.add(listed[0])
        con.close()
    thread = threading.Thread(target=reader)
    thread.start()

    outcomes = []
    rng = random.Random(355)
    for k in range(rounds):
        sig = signal.SIGTERM if k % 2 == 0 else signal.SIGKILL
        jl = os.path.join(dbdir, "nodes.jsonl")
        if os.path.exists(jl):
            os.remove(jl)
        path = lists[(k // 2) % 2]
        p = runlist(path, ["-o", jl] if sig == signal.SIGTERM else [])
        # Now and then after the run has ended: the new list, published.
        time.sleep(rng.uniform(0, took * 1.6))
        p.send_signal(sig)
        rc = p.wait()
        con = sqlite3.connect(db)
        state = con.execute("SELECT nodes FROM lists").fetchall()
        counted = con.execute("SELECT count(*), sum(length(line)), (SELECT count(*) FROM flags) FROM nodes").fetchone()
        integrity = con.execute("PRAGMA integrity_check").fetchone()[0]
        con.close()
        held = state[0][0] if len(state) == 1 else None
        outcome = "finished" if rc == 0 else "killed"
        outcomes.append(outcome)
        name = "round %d (%s, %s)" % (k, signal.Signals(sig).name, outcome)
        if rc not in (0, -sig):
            fail("%s: the run ended with %d" % (name, rc))
        if integrity != "ok":
            fail("%s: integrity_check says %s" % (name, integrity))
        if held not in whole or whole[held] != counted:
            fail("%s: the database holds %s listed and %s counted" % (name, state, counted))
        left = sorted(f for f in os.listdir(dbdir) if f not in ("nodes.db", "nodes.db-wal", "nodes.db-shm"))
        # A TERM that comes while the outputs are put in place waits until
        # all of them are: the run then ends by it with both new.
        published = rc == 0 or (left == ["nodes.jsonl"] and held == nodesof[path])
        if left != (["nodes.jsonl"] if published and sig == signal.SIGTERM else []):
            fail("%s: files left beside the database: %s" % (name, left))
        print("ok: %s: the database holds the list of %d nodes, whole" % (name, held or 0))
    stop.set()
    thread.join()
    for m in mixed[:5]:
        fail(m)
    if len(seen) < 2:
        fail("the reader saw only %s of the two lists" % sorted(seen))
    print("the reader saw the lists of %s nodes; its slowest read took %.3f s" % (sorted(seen), slowest[0]))
    if "killed" not in outcomes or "finished" not in outcomes:
        fail("the runs were %s: the rounds proved too little" % sorted(set(outcomes)))

    # Two runs writing one database at once, for two networks: the second waits for the
    # first's commit, and both succeed.
    both = os.path.join(work, "both.db")
    made = os.path.join(work, "other.355")
    with open(lists[0], "rb") as f, open(made, "wb") as g:
        g.write(f.read().replace(b";A Synthetic ", b";A Othernet ", 1))
    runs = [subprocess.Popen([segraker, "-q", "-s", path, "-d", os.devnull, "-o", both, "Z1"]) for path in (lists[1], made)]
    codes = [p.wait() for p in runs]
    con = sqlite3.connect(both)
    nets = con.execute("SELECT network, nodes FROM lists ORDER BY network").fetchall()
    con.close()
    if codes != [0, 0] or [n for n, _ in nets] != ["othernet", "synthetic"]:
        fail("two runs at once ended with %s and left %s" % (codes, nets))
    else:
        print("ok: two runs at once, both written: %s" % nets)

print("kill_tables: %d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
sys.exit(1 if failures else 0)
EOF
