// Build strings, the help screen and the numbered error messages.
#pragma once

extern const char title[];     // "SEGRAKER"
extern const char version[];   // the project version, such as "2.30"
extern const char opsystem[];  // "Linux"
extern const char dates[];     // years of the rights notice
extern const char rights[];    // the rights notice, one line, no line end

// Prints a blank line, then the message of ernum (1..9) or, for any other
// number, the help screen; ends the process with ernum as its status.
[[noreturn]] void helpscrn(int ernum);

// The message of an error code 1..9, as helpscrn prints it after its blank
// line; null for any other number.
const char* errmessage(int code);

// Ends the process with status. Every exit of the program goes through here,
// and calls the hook set by atendrun first.
[[noreturn]] void endrun(int status);

// Sets the function that endrun calls before the run ends, so that a failed
// run can take back what it left half done; null for none.
void atendrun(void (*hook)());

// Calls that hook, for a run that ends from a signal handler; as safe there
// as the hook is.
void runendhook() noexcept;
