// The texts a user sees that the tests compare, written out here once
// rather than taken from the program's own tables, so that a changed byte
// of a banner, the help screen or a message fails a test. Only the version
// comes from the build: project() in CMakeLists.txt gives it to both.
#pragma once

#include <string>

#include "runner.h"

#ifndef SEGRAKER_VERSION
#error "SEGRAKER_VERSION must be defined by the build"
#endif

// The program's version, as its banner shows it.
inline const std::string shownversion = SEGRAKER_VERSION;

// The rights notice, alone and as the banner's second line.
inline const std::string rightstext = "Copyright (C) 2026 The SEGRAKER Developers";
inline const std::string rightsline = rightstext + "\n";

// The banner that starts the screen of a run and the help screen.
inline const std::string banner =
    "\nSEGRAKER Version " + shownversion + " for " + std::string(bannersystem) + "\n" + rightsline;

// The help screen, whole.
inline const std::string helpscreen =
    banner +
    "\n"
    "This program is designed to read an input nodelist file and extract\n"
    "selected Networks, Regions and/or Zones.  The extracted portions of\n"
    "the nodelist are stored in a file specified on the command line.\n"
    "\n"
    "Usage: SEGRAKER [-q] [-i] [-c] [-v] -s \"srcfile\" [-u \"nodediff\"] [-w \"listfile\"] [-o \"database\"] -d \"destfile\" <net1> "
    "[<net2>...<net20>]\n"
    "\n"
    "   where \"srcfile\"    is the name of the nodelist file to be read\n"
    "         \"destfile\"   is the name of the output file created\n"
    "         -q           operate in \"quiet\" mode (suppress screen output)\n"
    "         -i           optionally include all Zone entries\n"
    "         -c           check the source's CRC; refuse a damaged source\n"
    "         -v           check the lines extracted; with -c refuse an extract with errors\n"
    "         -u           bring the source up to date with \"nodediff\" first\n"
    "         -w           also write the list as it then stands to \"listfile\"\n"
    "         -o           and as tables to \"database\": .db, .sqlite, .sqlite3 or .jsonl\n"
    "         <net..>      are the numbers of the Net/Region/Zones to be extracted\n"
    "                      and may include zone specifiers for Nets and Regions\n"
    "                      (the program is presently set to handle 20 numbers).\n"
    "                      These numbers may be preceded by a N, R or Z in order\n"
    "                      to extract the entire Net, Region or Zone.  Examples\n"
    "                      are: 123 N342 n2:201 r17 Z1\n";

// What each exit status from 1 to 12 says, in its order.
inline const char* const statustexts[] = {
    "Bad or missing command line argument",
    "Unable to open input file",
    "Unable to open output file",
    "Problem writing to output file",
    "Problem closing input file",
    "Problem closing output file",
    "No extraction criteria specified",
    "Problem reading input file",
    "Source nodelist fails its CRC check",
    "Nodediff does not follow the source nodelist",
    "Nodediff is damaged",
    "Extract fails the nodelist checks",
};

// The lines a failed run ends with for the message text.
inline std::string message(const std::string& text) {
  return "\n     **  " + text + "  **\n\n";
}

// The same for exit status code (1 to 12).
inline std::string statusmessage(int code) {
  return message(statustexts[code - 1]);
}
