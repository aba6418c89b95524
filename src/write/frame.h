// The frame of the extract: its first line, the info block, the trailer and
// the CRC patched into the first line at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "criteria.h"
#include "read/reader.h"
#include "status.h"
#include "write/sink.h"

// The last component of path with a-z upper-cased: /var/nl/nodelist.123
// gives NODELIST.123.
std::string srcbasename(std::string_view path);

// Reads the source's first line and writes the extract's first line from it
// (or the default line when the source has none), outside the CRC and in
// pieces, however long it is. It ends in exactly one CR LF: its last five
// characters before that are the CRC field. Sets stated to the CRC that the
// source's first line states, if it states one. Status::write or
// Status::read when that fails.
Status copyfirstline(Reader& in, Sink& out, std::optional<unsigned>& stated);

// What writehead found out for the rest of the run.
struct Head {
  Offset crcfield = -1;               // offset of the CRC field, -1 where the extract has none
  std::optional<unsigned> stated;    // the CRC the source's first line states
};

// Reads the source's first line, writes the extract's first line outside
// the CRC, starts the CRC and writes the info block, which names the source
// by the base name of sourcepath.
Status writehead(Reader& in, Sink& out, const std::vector<Entry>& entries, std::string_view sourcepath, Head& head);

// Writes the ";S" trailer.
Status writetrail(Sink& out);

// Writes everything out, then the CRC into the field at crcfield. An
// extract that cannot be written at an offset (a stream) gets streamstatus
// once it is all written.
Status patchcrc(Sink& out, Offset crcfield, Status streamstatus);

// Writes everything out, checks that the extract is the one whose CRC its
// line 1 was given as it passed (see Sink::overlay): crc, over size bytes.
// Status::read when it is not: an input changed between the two readings
// of a stream extract.
Status crcwritten(Sink& out, std::uint16_t crc, std::uint64_t size);
