#!/bin/bash
# Installs a build into a temporary prefix and checks what a user gets from
# it: the binary in bin, the manual page in share/man/man1 (the page of this
# tree, compressed or not), the copyright file and changelog in
# share/doc/segraker, a binary that runs and shows its help screen, a manual
# page that groff formats without a single warning, and, where cpack and
# lintian are at hand, a Debian package in which lintian finds no error.
#
# Usage: tests/check_install.sh BUILD_DIR
# Exit status: 0 all checks passed; 1 a check failed; 2 bad usage;
# 77 groff is missing (every other check ran and passed).
set -u

if [ $# -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
    echo "usage: $0 BUILD_DIR (a configured and built CMake build folder)"
    exit 2
fi
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok: $1"; }
fail() { failed=$((failed + 1)); echo "FAIL: $1"; }
finish() {
    local skipped=${1:-0}
    if [ "$skipped" -gt 0 ]; then
        echo "check_install: $passed passed, $failed failed, $skipped skipped"
    else
        echo "check_install: $passed passed, $failed failed"
    fi
    [ "$failed" -eq 0 ] || exit 1
    [ "$skipped" -eq 0 ] || exit 77
    exit 0
}

if cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    pass "cmake --install into a temporary prefix"
else
    cat "$work/install.log"
    fail "cmake --install into a temporary prefix"
    finish
fi

# Exactly the binary, the page and the two files Debian asks for: anything
# more (test binaries, a bundled library's headers) would end up in the
# Debian package too. The page and the changelog are compressed when gzip
# was found at configure time.
bin=$prefix/bin/segraker
docdir=$prefix/share/doc/segraker
if [ -f "$prefix/share/man/man1/segraker.1.gz" ]; then
    page=$prefix/share/man/man1/segraker.1.gz
    expected="./share/doc/segraker/changelog.Debian.gz"
else
    page=$prefix/share/man/man1/segraker.1
    expected=
fi
(cd "$prefix" && find . \( -type f -o -type l \) | sort) >"$work/files"
printf '%s\n' "./bin/segraker" "./${page#"$prefix"/}" "./share/doc/segraker/copyright" $expected |
    sort >"$work/files.expected"
if diff -u "$work/files.expected" "$work/files"; then
    pass "installed files: bin/segraker, ${page#"$prefix"/} and share/doc/segraker"
else
    fail "installed files differ from bin/segraker, share/man/man1/segraker.1[.gz] and share/doc/segraker"
    # The checks below need both files.
    if [ ! -f "$bin" ] || [ ! -f "$page" ]; then finish; fi
fi

if [ -x "$bin" ]; then
    pass "bin/segraker is executable"
else
    fail "bin/segraker is not executable"
fi

# The installed page must be this tree's page, not a stale or empty one.
case $page in
*.gz)
    if gzip -t "$page" 2>/dev/null && gzip -dc "$page" >"$work/segraker.1"; then
        pass "manual page is valid gzip"
    else
        fail "manual page is not valid gzip"
        : >"$work/segraker.1"
    fi
    ;;
*) cp "$page" "$work/segraker.1" ;;
esac
if cmp -s "$work/segraker.1" "$root/man/segraker.1"; then
    pass "installed manual page equals man/segraker.1"
else
    fail "installed manual page differs from man/segraker.1"
fi

if cmp -s "$docdir/copyright" "$root/cmake/debian/copyright" &&
   grep -q '^Copyright (c) 2026 The SEGRAKER Developers$' "$root/LICENSE" &&
   grep -q '^Copyright: 2026 The SEGRAKER Developers$' "$docdir/copyright"; then
    pass "share/doc/segraker/copyright is this tree's, with the LICENSE's holder"
else
    fail "share/doc/segraker/copyright differs from cmake/debian/copyright or names another holder"
fi
if [ -n "$expected" ]; then
    if gzip -dc "$docdir/changelog.Debian.gz" 2>/dev/null | cmp -s - "$root/cmake/debian/changelog"; then
        pass "changelog.Debian.gz holds cmake/debian/changelog"
    else
        fail "changelog.Debian.gz is not cmake/debian/changelog, compressed"
    fi
fi

# No arguments: the help screen on standard output, nothing on standard
# error, status 255, and no file created. Line 3 is the rights notice, whose
# wording is the program's own; every other line is fixed.
cat >"$work/help.expected" <<'EOF'
This program is designed to read an input nodelist file and extract
selected Networks, Regions and/or Zones.  The extracted portions of
the nodelist are stored in a file specified on the command line.

Usage: SEGRAKER [-q] [-i] [-c] [-v] -s "srcfile" [-u "nodediff"] [-w "listfile"] [-o "database"] -d "destfile" <net1> [<net2>...<net20>]

   where "srcfile"    is the name of the nodelist file to be read
         "destfile"   is the name of the output file created
         -q           operate in "quiet" mode (suppress screen output)
         -i           optionally include all Zone entries
         -c           check the source's CRC; refuse a damaged source
         -v           check the lines extracted; with -c refuse an extract with errors
         -u           bring the source up to date with "nodediff" first
         -w           also write the list as it then stands to "listfile"
         -o           and as tables to "database": .db, .sqlite, .sqlite3 or .jsonl
         <net..>      are the numbers of the Net/Region/Zones to be extracted
                      and may include zone specifiers for Nets and Regions
                      (the program is presently set to handle 20 numbers).
                      These numbers may be preceded by a N, R or Z in order
                      to extract the entire Net, Region or Zone.  Examples
                      are: 123 N342 n2:201 r17 Z1
EOF
mkdir "$work/run"
(cd "$work/run" && "$bin" >"$work/help.out" 2>"$work/help.err" </dev/null)
status=$?
if [ "$status" -eq 255 ]; then
    pass "no arguments: exit status 255"
else
    fail "no arguments: exit status $status, expected 255"
fi
if [ ! -s "$work/help.err" ]; then
    pass "no arguments: nothing on standard error"
else
    fail "no arguments: standard error is not empty"
fi
if [ -z "$(ls -A "$work/run")" ]; then
    pass "no arguments: no file created"
else
    fail "no arguments: files created: $(ls -A "$work/run")"
fi
head_ok=1
[ "$(sed -n 1p "$work/help.out")" = "" ] || head_ok=0
[ "$(sed -n 2p "$work/help.out")" = "SEGRAKER Version 2.30 for Linux" ] || head_ok=0
[ -n "$(sed -n 3p "$work/help.out")" ] || head_ok=0
[ "$(sed -n 4p "$work/help.out")" = "" ] || head_ok=0
if [ "$head_ok" -eq 1 ] && tail -n +5 "$work/help.out" | cmp -s - "$work/help.expected"; then
    pass "no arguments: the help screen, byte for byte"
else
    echo "--- got:"
    cat -A "$work/help.out" | head -n 30
    fail "no arguments: the help screen differs"
fi

if ! command -v groff >/dev/null 2>&1; then
    echo "skip: groff is not installed, the manual page was not formatted"
    finish 1
fi
# -ww turns on every warning; -z formats without output. Any message at all
# counts as a failure, since groff still exits 0 after most warnings.
groff -man -ww -z "$work/segraker.1" >"$work/groff.out" 2>&1
status=$?
if [ "$status" -eq 0 ] && [ ! -s "$work/groff.out" ]; then
    pass "groff -man -ww -z: no warnings"
else
    cat "$work/groff.out"
    fail "groff -man -ww -z: status $status, warnings above"
fi
# man reads the installed file as a user's man would; its formatter
# warnings go to standard error.
if command -v man >/dev/null 2>&1; then
    MANWIDTH=80 man --warnings -l "$page" >"$work/man.out" 2>"$work/man.err"
    status=$?
    if [ "$status" -eq 0 ] && [ ! -s "$work/man.err" ] && grep -q 'EXIT STATUS' "$work/man.out"; then
        pass "man -l: renders without warnings"
    else
        cat "$work/man.err"
        fail "man -l: status $status, or warnings, or no EXIT STATUS section"
    fi
    # The page's CRC check, copied from the rendered page as a user would
    # copy it, must print the CRC field of an extract.
    if command -v python3 >/dev/null 2>&1; then
        mkdir "$work/crc"
        LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -A1 'crc_hqx' |
            sed 's/^ *//' >"$work/crc/check.sh"
        (cd "$work/crc" && "$bin" -q -s "$root/sample/NODELIST.355" -d seg.txt Z7 &&
            bash check.sh >check.out 2>&1)
        computed=$(sed -n 1p "$work/crc/check.out")
        field=$(sed -n 2p "$work/crc/check.out" | tr -d '\r' | grep -o '[0-9]\{5\}$')
        if [ "$(wc -l <"$work/crc/check.sh")" -eq 2 ] && [ -n "$field" ] && [ "$computed" = "$field" ]; then
            pass "the manual page's CRC check, copied from the rendered page, gives the CRC field ($field)"
        else
            cat "$work/crc/check.sh" "$work/crc/check.out"
            fail "the manual page's CRC check does not run or disagrees with the CRC field"
        fi
    else
        echo "note: python3 is not installed, the manual page's CRC check not tried"
    fi
else
    echo "note: man is not installed, man -l not tried"
fi
# The Debian package, built apart from the build folder's own, as lintian
# sees it: no error (E:) at all. Warnings are shown but do not fail.
if command -v cpack >/dev/null 2>&1 && command -v dpkg-deb >/dev/null 2>&1 &&
   command -v lintian >/dev/null 2>&1; then
    if cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 &&
       deb=$(ls "$work"/pkg/segraker_*.deb 2>/dev/null) && [ -n "$deb" ]; then
        lintian "$deb" >"$work/lintian.out" 2>&1
        grep -v 'running with root privileges' "$work/lintian.out"
        if grep -q '^E:' "$work/lintian.out"; then
            fail "lintian reports errors on $(basename "$deb")"
        else
            pass "lintian: no error on $(basename "$deb")"
        fi
    else
        cat "$work/cpack.log"
        fail "cpack -G DEB failed"
    fi
else
    echo "note: cpack, dpkg-deb or lintian is not installed, the Debian package was not checked"
fi
finish
