#include "extract.h"

#include <algorithm>
#include <cstring>

#include "ascii.h"
#include "messages.h"
#include "paths.h"
#include "progress.h"
#include "selection.h"
#include "verify.h"
#include "writer.h"

namespace {

void put(std::string_view piece, std::FILE* out) {
  if (cfputs(piece, out) == -1) helpscrn(4);
}

// The CRC field is the five characters before line 1's CR LF.
constexpr long crcfieldback = 7;

// Text from the command line that goes into an info line: a line end in it
// would end that line early and start one that is no comment.
void putinline(std::string_view text, std::FILE* out) {
  std::string line(text);
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  put(line, out);
}

}  // namespace

std::string srcbasename(std::string_view path) {
  return upperascii(lastpart(path));
}

std::optional<unsigned> copyfirstline(Reader& in, std::FILE* out) {
  std::string_view part;
  Reader::Next got = in.next(part, [] {});
  if (got == Reader::Next::error) helpscrn(8);
  // An empty source, or one that ends before its first line, has none.
  if (got == Reader::Next::end || static_cast<unsigned char>(part[0]) == eofbyte) {
    if (myfputs(";A Extracted Nodelist Segment : 00000\r\n", out) == -1) helpscrn(4);
    return std::nullopt;
  }
  // The source's own ";A " is replaced; whatever the line ends in, line 1
  // ends in exactly one CR LF so that the CRC field sits just before it.
  if (myfputs(";A Extracted ", out) == -1) helpscrn(4);
  constexpr std::size_t replaced = 3;
  std::size_t seen = 0;  // bytes of the line passed so far
  LinePieces piece(PieceWriter{out, nullptr});
  StatedCrc stated;
  for (;;) {
    const std::size_t skip = seen < replaced ? std::min(replaced - seen, part.size()) : 0;
    if (!piece.put(part.substr(skip))) helpscrn(4);
    stated.add(part);
    seen += part.size();
    in.consume(part.size());
    if (got != Reader::Next::piece) break;
    got = in.next(part, [] {});
    if (got == Reader::Next::error) helpscrn(8);
    if (got == Reader::Next::end) break;
  }
  if (!piece.end()) helpscrn(4);
  return stated.value();
}

long writehead(Reader& in, std::FILE* out, const Criteria& c, std::string_view sourcepath,
               std::optional<unsigned>& stated) {
  {
    const SourceFaultGuard guard(in);
    stated = copyfirstline(in, out);
  }
  crc = 0;
  const long filepos = std::ftell(out) - crcfieldback;

  put(";A \n;A Extracted with ", out);
  put(title, out);
  put(" Version ", out);
  put(version, out);
  put(" for ", out);
  put(opsystem, out);
  put("\n;A ", out);
  put(rights, out);
  put("\n;A \n;A Extracted from ", out);
  putinline(srcbasename(sourcepath), out);
  put("\n;A \n;A Extracting:     ", out);
  putinline(c.entries[0].linshow, out);
  for (std::size_t k = 1; k < c.entries.size(); ++k) {
    put("\n;A                 ", out);
    putinline(c.entries[k].linshow, out);
  }
  put("\n;A \n;\n", out);
  return filepos;
}

void writetrail(std::FILE* out) {
  put(";S End of extracted file.\n;S \n", out);
}

void patchcrc(std::FILE* out, long filepos, bool quiet, int streamcode) {
  // Flushing first puts the whole extract out even where the seek then
  // fails, as it does on a pipe or a terminal.
  if (std::fflush(out) != 0) helpscrn(4);
  if (filepos < 0 || std::fseek(out, filepos, SEEK_SET) != 0) helpscrn(streamcode);
  std::fprintf(out, "%05u", static_cast<unsigned>(crc));
  if (!quiet) std::printf("%s\nCRC: %u\n", spaces, static_cast<unsigned>(crc));
}
