// Build strings, the help screen and the numbered error messages.
#pragma once

#include <cstdio>

extern const char title[];     // "SEGRAKER"
extern const char version[];   // the project version, such as "2.30"
extern const char opsystem[];  // "Linux"
extern const char dates[];     // years of the rights notice
extern const char rights[];    // the rights notice, one line, no line end

// Prints a blank line, then the message of ernum, a status's number
// (1..11, see status.h), or, for any other number, the help screen. Returns
// ernum, the status the run ends with: the run's top calls it as its last
// word, and only there.
int helpscrn(int ernum);

// The message of a status's number 1..11, as helpscrn prints it after its
// blank line; null for any other number.
const char* errmessage(int code);

// Where the messages go: standard output, or standard error once
// messagestoerr() has been called.
std::FILE* messageout();

// Sends every message from now on to standard error: the extract is
// standard output, which must then carry nothing but the extract.
void messagestoerr();
