// The whole run of the program, from the command line to the exit status.
#pragma once

// Runs the program on its command line and returns the exit status (-1 for
// the help screen, which a process shows as 255).
int run(int argc, char* argv[]);
