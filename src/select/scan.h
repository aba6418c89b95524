// The scan of the source after its first line: every line is judged by the
// selection and shown by the progress display, with lines that cannot
// matter passed over in bulk.
#pragma once

#include <cstdint>

#include "read/reader.h"
#include "select/nodecheck.h"
#include "select/selection.h"
#include "status.h"
#include "write/screen.h"
#include "write/sink.h"

// Reads the source from where it stands to its end (or a line that starts
// with the end-of-file byte) and writes what sel selects to out. Sets
// sourcecrc to the source's CRC as the nodelist format defines it (each
// line's end counted as one CR LF). Status::read when a read fails,
// Status::write when a write does. Memory does not grow with the length of
// a line. With check (-v), every line that goes into the extract is checked
// too; without it, the scan does not look at a line more than it did. The
// display goes to screen, unless it is null or quiet.
Status scansource(Reader& in, Selector& sel, Sink& out, Screen* screen, std::uint16_t& sourcecrc,
                  NodeCheck* check = nullptr);
