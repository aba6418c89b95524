// Build strings, the help screen's text and the numbered error messages.
#pragma once

extern const char title[];     // "SEGRAKER"
extern const char version[];   // the project version, such as "2.30"
extern const char opsystem[];  // "Linux"
extern const char dates[];     // years of the rights notice
extern const char rights[];    // the rights notice, one line, no line end

extern const char helptext[];  // the help screen below its first two lines

// The message of a status's number 1..11, as helpscrn prints it after its
// blank line; null for any other number.
const char* errmessage(int code);

