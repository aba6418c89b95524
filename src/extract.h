// The frame of the extract: first line, info block, trailer and CRC patch.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "criteria.h"
#include "reader.h"

// The last component of path with a-z upper-cased: /var/nl/nodelist.123
// gives NODELIST.123.
std::string srcbasename(std::string_view path);

// Reads the source's first line and writes the extract's first line from it
// (or the default line when the source has none), outside the CRC and in
// pieces, however long it is. It ends in exactly one CR LF: its last five
// characters before that are the CRC field. Failures end the run (4 for a
// write, 8 for a read). Returns the CRC that the source's first line
// states, if it states one.
std::optional<unsigned> copyfirstline(Reader& in, std::FILE* out);

// Reads the source's first line, writes the extract's first line outside
// the CRC, restarts the CRC and writes the info block, which names the
// source by the base name of sourcepath. Returns the offset of the CRC
// field, and sets stated to the CRC the source's first line states.
// Failures end the run (4 for a write, 8 for a read).
long writehead(Reader& in, std::FILE* out, const Criteria& c, std::string_view sourcepath,
               std::optional<unsigned>& stated);

// Writes the ";S" trailer; a failure ends the run with code 4.
void writetrail(std::FILE* out);

// Writes the CRC into the field at filepos and shows it unless quiet. An
// extract that cannot seek ends the run with streamcode once it is all
// written; a failed write ends it with code 4.
void patchcrc(std::FILE* out, long filepos, bool quiet, int streamcode);
