// The scan of the source after its first line: every line is judged by the
// selection and shown by the progress display, with lines that cannot
// matter passed over in bulk.
#pragma once

#include <cstdint>
#include <cstdio>

#include "reader.h"
#include "selection.h"

// Reads the source from where it stands to its end (or a line that starts
// with the end-of-file byte) and writes what sel selects to out. Returns
// the source's CRC as the nodelist format defines it (each line's end
// counted as one CR LF). A read error ends the run with code 8, a write
// error with code 4. Memory does not grow with the length of a line.
std::uint16_t scansource(Reader& in, Selector& sel, std::FILE* out, bool quiet);
