// The whole run of the program, from the command line to the exit status.
#pragma once

// Never returns: ends the process through endrun with the run's status.
[[noreturn]] void segraker(int argc, char* argv[]);
