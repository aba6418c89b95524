#include "messages.h"

#include <cstdio>

#define SEGRAKER_DATES "2026"

// The build passes the version from its project() line.
#ifndef SEGRAKER_VERSION
#error "SEGRAKER_VERSION must be defined by the build"
#endif

const char title[] = "SEGRAKER";
const char version[] = SEGRAKER_VERSION;
#ifdef _WIN32
const char opsystem[] = "Windows";
#else
const char opsystem[] = "Linux";
#endif
const char dates[] = SEGRAKER_DATES;
const char rights[] = "Copyright (C) " SEGRAKER_DATES " The SEGRAKER Developers";

namespace {

const char* const messages[] = {
    nullptr,
    "     **  Bad or missing command line argument  **\n\n",
    "     **  Unable to open input file  **\n\n",
    "     **  Unable to open output file  **\n\n",
    "     **  Problem writing to output file  **\n\n",
    "     **  Problem closing input file  **\n\n",
    "     **  Problem closing output file  **\n\n",
    "     **  No extraction criteria specified  **\n\n",
    "     **  Problem reading input file  **\n\n",
    "     **  Source nodelist fails its CRC check  **\n\n",
    "     **  Nodediff does not follow the source nodelist  **\n\n",
    "     **  Nodediff is damaged  **\n\n",
};
constexpr int lastcode = sizeof messages / sizeof messages[0] - 1;

}  // namespace

// The usage line names the program by the same word as title.
const char helptext[] =
    "This program is designed to read an input nodelist file and extract\n"
    "selected Networks, Regions and/or Zones.  The extracted portions of\n"
    "the nodelist are stored in a file specified on the command line.\n"
    "\n"
    "Usage: SEGRAKER [-q] [-i] [-c] -s \"srcfile\" [-u \"nodediff\"] [-w \"listfile\"] -d \"destfile\" <net1> [<net2>...<net20>]\n"
    "\n"
    "   where \"srcfile\"    is the name of the nodelist file to be read\n"
    "         \"destfile\"   is the name of the output file created\n"
    "         -q           operate in \"quiet\" mode (suppress screen output)\n"
    "         -i           optionally include all Zone entries\n"
    "         -c           check the source's CRC; refuse a damaged source\n"
    "         -u           bring the source up to date with \"nodediff\" first\n"
    "         -w           also write the list as it then stands to \"listfile\"\n"
    "         <net..>      are the numbers of the Net/Region/Zones to be extracted\n"
    "                      and may include zone specifiers for Nets and Regions\n"
    "                      (the program is presently set to handle 20 numbers).\n"
    "                      These numbers may be preceded by a N, R or Z in order\n"
    "                      to extract the entire Net, Region or Zone.  Examples\n"
    "                      are: 123 N342 n2:201 r17 Z1\n";

const char* errmessage(int code) {
  return code >= 1 && code <= lastcode ? messages[code] : nullptr;
}
