#include "write/frame.h"

#include <algorithm>
#include <cstdio>

#include "ascii.h"
#include "listbytes.h"
#include "messages.h"
#include "paths.h"
#include "read/statedcrc.h"

namespace {

// The CRC field is the five characters before line 1's CR LF.
constexpr Offset crcfieldback = 7;

constexpr std::string_view defaultline = ";A Extracted Nodelist Segment : 00000\r\n";

// Text from the command line that goes into an info line: a line end in it
// would end that line early and start one that is no comment.
std::string asinfo(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line;
}

}  // namespace

std::string srcbasename(std::string_view path) {
  return upperascii(lastpart(path));
}

Status copyfirstline(Reader& in, Sink& out, std::optional<unsigned>& stated) {
  std::string_view part;
  Reader::Next got = in.next(part);
  if (got == Reader::Next::error) return in.failure();
  // An empty source, or one that ends before its first line, has none.
  if (got == Reader::Next::end || static_cast<unsigned char>(part[0]) == eofbyte) {
    stated.reset();
    return myfputs(defaultline, out) == -1 ? Status::write : Status::ok;
  }
  // The source's own ";A " is replaced; whatever the line ends in, line 1
  // ends in exactly one CR LF so that the CRC field sits just before it.
  if (myfputs(";A Extracted ", out) == -1) return Status::write;
  constexpr std::size_t replaced = 3;
  std::size_t seen = 0;  // bytes of the line passed so far
  LinePieces piece([&out](std::string_view bytes) { return out.raw(bytes); });
  StatedCrc statedcrc;
  for (;;) {
    const std::size_t skip = seen < replaced ? std::min(replaced - seen, part.size()) : 0;
    if (!piece.put(part.substr(skip))) return Status::write;
    statedcrc.add(part);
    seen += part.size();
    in.consume(part.size());
    if (got != Reader::Next::piece) break;
    got = in.next(part);
    if (got == Reader::Next::error) return in.failure();
    if (got == Reader::Next::end) break;
  }
  if (!piece.end()) return Status::write;
  stated = statedcrc.value();
  return Status::ok;
}

Status writehead(Reader& in, Sink& out, const std::vector<Entry>& entries, std::string_view sourcepath, Head& head) {
  if (const Status s = copyfirstline(in, out, head.stated); s != Status::ok) return s;
  out.startcrc();
  head.crcfield = out.offset() < 0 ? -1 : out.offset() - crcfieldback;

  // A failed write fails every one after it: the block is checked once.
  bool ok = true;
  const auto put = [&](std::string_view piece) { ok = cfputs(piece, out) != -1 && ok; };
  put(";A \n;A Extracted with ");
  put(title);
  put(" Version ");
  put(version);
  put(" for ");
  put(opsystem);
  put("\n;A ");
  put(rights);
  put("\n;A \n;A Extracted from ");
  put(asinfo(srcbasename(sourcepath)));
  put("\n;A \n;A Extracting:     ");
  put(asinfo(entries[0].linshow));
  for (std::size_t k = 1; k < entries.size(); ++k) {
    put("\n;A                 ");
    put(asinfo(entries[k].linshow));
  }
  put("\n;A \n;\n");
  return ok ? Status::ok : Status::write;
}

Status writetrail(Sink& out) {
  return cfputs(";S End of extracted file.\n;S \n", out) == -1 ? Status::write : Status::ok;
}

Status patchcrc(Sink& out, Offset crcfield, Status streamstatus) {
  // Writing everything first puts the whole extract out even where the
  // patch then fails, as it does on a pipe or a terminal.
  if (!out.flush()) return Status::write;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(out.crc()));
  if (crcfield < 0 || !out.patch(crcfield, std::string_view(digits, 5))) return streamstatus;
  return Status::ok;
}

Status crcwritten(Sink& out, std::uint16_t crc, std::uint64_t size) {
  if (!out.flush()) return Status::write;
  return out.crc() != crc || out.count() != size ? Status::read : Status::ok;
}
