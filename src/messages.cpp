#include "messages.h"

#include <cstdio>
#include <cstring>

#include "status.h"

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

// Each status with its message, as helpscrn prints it after its blank line.
struct Message {
  Status status;
  const char* text;
};
constexpr Message messages[] = {
#define SEGRAKER_MESSAGE(name, number, text) {Status::name, "     **  " text "  **\n\n"},
    SEGRAKER_STATUSES(SEGRAKER_MESSAGE)
#undef SEGRAKER_MESSAGE
};
constexpr int lastcode = sizeof messages / sizeof messages[0];

// A status without its message would end the run with the help screen, and
// one numbered out of turn with another's message: the message of code k
// is row k - 1.
#define SEGRAKER_HASTEXT(name, number, text) static_assert(sizeof(text) > 1, "Status::" #name " has no message");
SEGRAKER_STATUSES(SEGRAKER_HASTEXT)
#undef SEGRAKER_HASTEXT
constexpr bool inturn() {
  for (int k = 0; k < lastcode; ++k)
    if (static_cast<int>(messages[k].status) != k + 1) return false;
  return true;
}
static_assert(inturn(), "the statuses are numbered 1, 2, 3 and on, in the order of their rows");

}  // namespace

// The usage line names the program by the same word as title.
const char helptext[] =
    "This program is designed to read an input nodelist file and extract\n"
    "selected Networks, Regions and/or Zones.  The extracted portions of\n"
    "the nodelist are stored in a file specified on the command line.\n"
    "\n"
    "Usage: SEGRAKER [-q] [-i] [-c] [-v] -s \"srcfile\" [-u \"nodediff\"] [-w \"listfile\"] [-o \"database\"] -d \"destfile\" <net1> [<net2>...<net20>]\n"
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

std::string cannot(std::string_view verb, std::string_view path, int error) {
  return "Cannot " + std::string(verb) + " " + std::string(path) + ": " + std::strerror(error) + ".";
}

const char* errmessage(int code) {
  return code >= 1 && code <= lastcode ? messages[code - 1].text : nullptr;
}
