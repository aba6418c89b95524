#!/usr/bin/env bash
# Reads SEGRAKER extracts back with an independent nodelist reader: crashlist and
# crashgetnode from Debian's crashmail package. crashlist compiles the lists that
# DIR/cmnodelist.prefs names ("FILE [DEFAULT_ZONE]", one a line) into an index;
# crashgetnode prints what that index says about one address.
#
# Usage: interop_crashmail.sh SEGRAKER_BINARY NODELIST_PATH
# Exit status: 0 all checks passed, 77 skipped (no nodelist or no crashmail),
# 1 a check failed, 2 bad usage.
#
# What the expected answers rest on: the script parses the source itself into
# its zone/region/net tree and, for each extract, works out from the criteria
# which source records belong in it. Every such record must be found at its
# address with the source's name, kind, hub and region; the structural records
# outside it (every Zone, Region and Host line) and the three records on either
# side of each selected run must not be found.
#
# How crashgetnode behaves (crashmail 1.7-4, measured):
#   found:   "Node Z:N/K.0", "Region R, Hub H", "Node is listed as a KIND",
#            "Name: ...", then the other fields; status 0.
#   missing: "Unexpected end of file" (or "Node not found" on an empty index),
#            status 10, the same status as for a missing index, so the text is
#            what tells a miss from a breakdown.
#   Down entries are never indexed, so they are left out of every check.
#   0:0/0 always "exists" (the index's end marker); no check asks for it.
# crashlist reports a prefs line that names no existing file with "Found no
# nodelist matching ..." and still exits 0, so its output is checked too.
# A list without a Zone line puts its nets in the prefs line's default zone,
# or in zone 0 without one; that is how net and region extracts are read.

# shellcheck disable=SC2016 # the single-quoted texts are awk programs
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 SEGRAKER_BINARY NODELIST_PATH"
    exit 2
fi
segraker=$1
source_list=$2

if [ ! -f "$source_list" ]; then
    echo "SKIP: nodelist $source_list not found"
    exit 77
fi
if ! command -v crashlist >/dev/null 2>&1 || ! command -v crashgetnode >/dev/null 2>&1; then
    echo "SKIP: crashlist/crashgetnode not installed (apt-get install crashmail)"
    exit 77
fi
if [ ! -x "$segraker" ]; then
    echo "FAIL: $segraker is not an executable file"
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/interop_crashmail.XXXXXX")
cleanup() {
    local rc=$?
    # A failed run keeps its extracts and indexes for a look.
    if [ "$rc" -eq 0 ]; then
        rm -rf "$work"
    else
        echo "work files kept in $work"
    fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The source as a table, one data record a line, fields separated by \037:
#   seq kind zone net node region hub block regseq name
# seq numbers the data records in source order; block names the Zone, Region or
# Host record that the record sits directly under (Z:2, R:20, H:201); regseq is
# the seq of the Region record that governs it (0 before a zone's first region).
# Addresses follow the nodelist's rules: Zone z is z:z/0, Region r is z:r/0 and
# opens net r for the nodes under it, Host n is z:n/0, other records are
# z:net/number.
model=$work/model.tsv
tr -d '\r' <"$source_list" | awk -F, -v OFS='\037' '
    /^;/ || NF < 2 { next }
    $1 == "Zone"   { z = $2; net = $2; r = 0; rs = 0; hub = 0; node = 0; blk = "Z:" $2 }
    $1 == "Region" { r = $2; net = $2; rs = seq + 1; hub = 0; node = 0; blk = "R:" $2 }
    $1 == "Host"   { net = $2; hub = 0; node = 0; blk = "H:" $2 }
    $1 == "Hub"    { hub = $2 }
    $1 ~ /^(|Hub|Pvt|Hold|Down)$/ { node = $2 }
    $1 ~ /^(|Zone|Region|Host|Hub|Pvt|Hold|Down)$/ {
        if (z == "") next          # no zone seen yet: no address to give
        seq++
        kind = ($1 == "" ? "Node" : $1)
        print seq, kind, z, net, node, r, hub, blk, rs, $3
    }' >"$model"

if [ ! -s "$model" ]; then
    echo "FAIL: no zone and node records found in $source_list"
    exit 1
fi

# Picks for the cases, all taken from the parse so that any full nodelist works.
field() { awk -F'\037' "$@" "$model"; }
zones=$(field '$2 == "Zone" { print $3 }')
zone_count=$(printf '%s\n' "$zones" | wc -l)
if [ "$zone_count" -lt 2 ]; then
    echo "FAIL: $source_list holds fewer than two zones"
    exit 1
fi
# A zone with a neighbour on each side when there is one.
pick_zone=$(printf '%s\n' "$zones" | sed -n "$(( zone_count > 2 ? zone_count - 1 : zone_count ))p")
second_zone=$(printf '%s\n' "$zones" | sed -n 2p)
first_zone=$(printf '%s\n' "$zones" | sed -n 1p)
# A number that opens a zone, region or net in more than one zone cannot be
# named without a zone qualifier: the extract would mix zones with no Zone line
# to tell them apart. Such numbers are avoided where the criterion is unqualified.
shared_numbers=$(field '$2 ~ /^(Zone|Region|Host)$/ {
        n = ($2 == "Zone" ? $3 : $2 == "Region" ? $6 : $4)
        if (!((n, $3) in seen)) { seen[n, $3] = 1; if (++zones[n] == 2) printf "%s ", n }
    }')
unique() { awk -F'\037' -v shared=" $shared_numbers" "$@" "$model"; }
# The first region with two nets or more, its zone, and its first net.
read -r pick_region pick_region_zone < <(unique '
    $2 == "Region" { r = (index(shared, " " $6 " ") ? "" : $6); rz = $3; hosts = 0 }
    $2 == "Host" && r != "" { if (++hosts == 2) { print r, rz; exit } }')
pick_net=$(unique -v r="$pick_region" -v z="$pick_region_zone" '
    $2 == "Host" && $6 == r && $3 == z && !index(shared, " " $4 " ") { print $4; exit }')
# The first region that has nodes of its own before its first net.
bare_region=$(unique '
    $2 == "Region" { r = (index(shared, " " $6 " ") ? "" : $6); next }
    r != "" && $2 == "Host" { r = "" }
    r != "" { print r; exit }')
# The last net of the file, zone-qualified when its number recurs.
read -r last_net last_net_zone < <(field '$2 == "Host" { n = $4; z = $3 } END { print n, z }')
if [[ " $shared_numbers" == *" $last_net "* ]]; then
    last_net_case=(lines "n$last_net_zone:$last_net")
else
    last_net_case=(default "N$last_net")
fi
# The first net of the second zone, and the last region of the first zone.
second_zone_net=$(field -v z="$second_zone" '$2 == "Host" && $3 == z { print $4; exit }')
first_zone_last_region=$(field -v z="$first_zone" '$2 == "Region" && $3 == z { r = $6 } END { print r }')

for v in pick_zone pick_region pick_net bare_region last_net second_zone_net first_zone_last_region; do
    if [ -z "${!v}" ]; then
        echo "FAIL: $source_list lacks what this test needs ($v)"
        exit 1
    fi
done

# Marks each model record as inside the extract that CRITERIA select or not,
# and works out how crashgetnode should show it. Prints, one a line:
#   in|out  address  region  hub  kind  name
# for the records to be checked. ZONEMODE is "default" (the extract carries no
# Zone line and the prefs line gives the one zone of its records), "none" (no
# default zone either: every record sits in zone 0) or "lines" (the extract
# carries Zone lines and the reader takes zones from them).
expectations() {
    local zonemode=$1
    shift
    awk -F'\037' -v crit="$*" -v zonemode="$zonemode" '
    function zone_ok(q, z) { return q == "" || q == z }
    BEGIN {
        nc = split(crit, c, " ")
        for (i = 1; i <= nc; i++) {
            a = c[i]; form = toupper(substr(a, 1, 1))
            if (a == "-i") { allzones = 1; continue }
            if (form == "N" || form == "R" || form == "Z") a = substr(a, 2); else form = "A"
            q = ""
            if (form != "Z" && index(a, ":")) { q = substr(a, 1, index(a, ":") - 1); a = substr(a, index(a, ":") + 1) }
            cf[i] = form; cn[i] = a; cq[i] = q
            if (q != "") ctxzone[q] = 1
        }
    }
    {
        seq = $1; kind[seq] = $2; zone[seq] = $3; net[seq] = $4; node[seq] = $5
        region[seq] = $6; hub[seq] = $7; blk = $8; regseq[seq] = $9; name[seq] = $10
        n = seq
        split(blk, b, ":")
        inside[seq] = 0
        # A Zone line comes along as context for -i and for zone-qualified criteria.
        if (kind[seq] == "Zone" && (allzones || (zone[seq] in ctxzone))) inside[seq] = 1
        for (i = 1; i <= nc; i++) {
            if (!(i in cf)) continue
            if (cf[i] == "Z" && zone[seq] == cn[i]) inside[seq] = 1
            if (cf[i] == "R" && region[seq] == cn[i] && zone_ok(cq[i], zone[seq])) inside[seq] = 1
            if (cf[i] == "N" && blk == "H:" cn[i] && zone_ok(cq[i], zone[seq])) inside[seq] = 1
            if (cf[i] == "A" && b[2] == cn[i] && (b[1] == "Z" || zone_ok(cq[i], zone[seq]))) inside[seq] = 1
        }
    }
    END {
        dz = ""
        for (s = 1; s <= n; s++) {
            if (!inside[s]) continue
            if (kind[s] == "Zone" && zonemode != "lines") { print "ERROR extract has Zone lines"; exit 1 }
            if (dz != "" && zone[s] != dz && zonemode != "lines") { print "ERROR records of several zones and no Zone line"; exit 1 }
            dz = zone[s]; count++
        }
        if (!count) { print "ERROR criteria select nothing"; exit 1 }
        # Where a leaked record would show up: its own zone when the extract has
        # Zone lines, the zone that the prefs line supplies otherwise.
        if (zonemode == "none") dz = 0
        for (s = 1; s <= n; s++) {
            near = 0
            for (d = -3; d <= 3; d++) if (s + d >= 1 && s + d <= n && inside[s + d]) near = 1
            if (!inside[s] && !near && kind[s] !~ /^(Zone|Region|Host)$/) continue
            if (kind[s] == "Down") continue
            z = (zonemode == "lines" ? zone[s] : dz)
            addr = z ":" net[s] "/" node[s]
            # A region shows as 0 unless its Region line made it into the extract.
            r = (regseq[s] && inside[regseq[s]] ? region[s] : 0)
            line[s] = (inside[s] ? "in" : "out") "\037" addr "\037" r "\037" hub[s] "\037" kind[s] "\037" name[s]
            if (inside[s]) taken[addr] = 1
        }
        for (s = 1; s <= n; s++) {
            if (!(s in line)) continue
            split(line[s], f, "\037")
            # An outside record that the default zone maps onto a selected address proves nothing.
            if (f[1] == "out" && (f[2] in taken)) continue
            print line[s]
        }
    }' "$model"
}

# Runs one case: extract with CRITERIA, compile, look every expected record up.
check_case() {
    local label=$1 zonemode=$2
    shift 2
    local dir=$work/$label seg=extract.seg
    mkdir -p "$dir"

    local out rc
    if out=$("$segraker" -q -s "$source_list" -d "$dir/$seg" "$@" 2>&1); then rc=0; else rc=$?; fi
    if [ "$rc" -ne 0 ] || [ ! -s "$dir/$seg" ]; then
        fail "$label: segraker $* exited $rc without an extract: $out"
        return
    fi

    local expect=$dir/expected
    if ! expectations "$zonemode" "$@" >"$expect"; then
        echo "FAIL: $label: test case is unusable: $(cat "$expect")"
        exit 1
    fi

    local defzone=""
    if [ "$zonemode" = default ]; then
        defzone=" $(awk -F'\037' '$1 == "in" { split($2, a, ":"); print a[1]; exit }' "$expect")"
    fi
    printf '%s%s\n' "$seg" "$defzone" >"$dir/cmnodelist.prefs"
    if out=$(crashlist "$dir" 2>&1); then rc=0; else rc=$?; fi
    if [ "$rc" -ne 0 ] || [ "$out" != "Processing nodelist $seg..." ] || [ ! -s "$dir/cmnodelist.index" ]; then
        fail "$label: crashlist did not compile the extract (status $rc): $out"
        return
    fi

    local where addr region hub kind name want found=0 missed=0 bad=0
    while IFS=$'\037' read -r where addr region hub kind name; do
        if out=$(crashgetnode "$addr" "$dir" 2>&1); then rc=0; else rc=$?; fi
        if [ "$where" = in ]; then
            want="Node $addr.0"$'\n'"Region $region, Hub $hub"$'\n'"Node is listed as a $kind"$'\n'"Name: $name"
            if [ "$rc" -eq 0 ] && [[ $out == "$want"$'\n'* ]]; then
                found=$((found + 1))
            else
                bad=$((bad + 1))
                [ "$bad" -le 5 ] && fail "$label: $addr should read as"$'\n'"$want"$'\n'"but crashgetnode (status $rc) gave"$'\n'"$out"
            fi
        else
            if [ "$rc" -ne 0 ] && { [ "$out" = "Unexpected end of file" ] || [ "$out" = "Node not found" ]; }; then
                missed=$((missed + 1))
            else
                bad=$((bad + 1))
                [ "$bad" -le 5 ] && fail "$label: $addr ($kind $name) lies outside the extract, but crashgetnode (status $rc) gave"$'\n'"$out"
            fi
        fi
    done <"$expect"
    if [ "$bad" -gt 5 ]; then
        fail "$label: $((bad - 5)) more lookups went wrong"
    fi
    echo "$label: segraker $* -> $found records found, $missed outside records absent, $bad wrong"
}

check_case zone lines "Z$pick_zone"
check_case region default "r$pick_region"
check_case net default "N$pick_net"
# Read without a default zone, a net extract must put its net in zone 0: any
# Zone line that slipped into it would move the net to its real zone.
check_case net_no_zone_line none "N$pick_net"
check_case net_zone_context lines "n$pick_region_zone:$pick_net"
check_case last_net "${last_net_case[@]}"
check_case bare_region default "$bare_region"
check_case several_with_zones lines "n$second_zone:$second_zone_net" "r$first_zone:$first_zone_last_region" -i

if [ "$failures" -ne 0 ]; then
    echo "interop_crashmail: $failures failures"
    exit 1
fi
echo "interop_crashmail: all cases passed"
