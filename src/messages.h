// Build strings, the help screen's text and the numbered error messages.
#pragma once

#include <string>
#include <string_view>

extern const char title[];     // "SEGRAKER"
extern const char version[];   // the project version, such as "2.30"
extern const char opsystem[];  // "Linux"
extern const char dates[];     // years of the rights notice
extern const char rights[];    // the rights notice, one line, no line end

extern const char helptext[];  // the help screen below its first two lines

// The message of a status's number 1..12, as helpscrn prints it after its
// blank line; null for any other number.
const char* errmessage(int code);

// The one form of the line that says why a file failed, shown before the
// code's message: "Cannot write out/segment.txt: No space left on device."
// (verb: open, read, write, close, sync, rename; error: an errno value).
std::string cannot(std::string_view verb, std::string_view path, int error);

