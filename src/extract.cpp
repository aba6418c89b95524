#include "extract.h"

#include "messages.h"
#include "progress.h"
#include "writer.h"

namespace {

void put(std::string_view piece, std::FILE* out) {
  if (cfputs(piece, out) == -1) helpscrn(4);
}

// The CRC field is the five characters before line 1's CR LF.
constexpr long crcfieldback = 7;

}  // namespace

std::string srcbasename(std::string_view path) {
  std::string name;
  for (char c : path) {
    if (c == '/') {
      name.clear();
    } else {
      name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return name;
}

std::string firstline(std::optional<std::string_view> sourcefirst) {
  if (!sourcefirst) return ";A Extracted Nodelist Segment : 00000\r\n";
  // The source's own ";A " is replaced; whatever the line ends in, line 1
  // ends in exactly one CR LF so that the CRC field sits just before it.
  std::string line = ";A Extracted ";
  if (sourcefirst->size() > 3) line += linebody(sourcefirst->substr(3));
  line += "\r\n";
  return line;
}

long writehead(LineReader& in, std::FILE* out, const Criteria& c, std::string_view sourcepath) {
  std::string_view first;
  const LineReader::Result r = in.next(first);
  if (r == LineReader::error) helpscrn(8);
  if (myfputs(firstline(r == LineReader::line ? std::optional(first) : std::nullopt), out) == -1) helpscrn(4);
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
  put(srcbasename(sourcepath), out);
  put("\n;A \n;A Extracting:     ", out);
  put(c.entries[0].linshow, out);
  for (std::size_t k = 1; k < c.entries.size(); ++k) {
    put("\n;A                 ", out);
    put(c.entries[k].linshow, out);
  }
  put("\n;A \n;\n", out);
  return filepos;
}

void writetrail(std::FILE* out) {
  put(";S End of extracted file.\n;S \n", out);
}

void patchcrc(std::FILE* out, long filepos, bool quiet) {
  // Flushing first puts the whole extract out even where the seek then
  // fails, as it does on a pipe or a terminal.
  if (std::fflush(out) != 0 || filepos < 0 || std::fseek(out, filepos, SEEK_SET) != 0) helpscrn(4);
  std::fprintf(out, "%05u", static_cast<unsigned>(crc));
  if (!quiet) std::printf("%s\nCRC: %u\n", spaces, static_cast<unsigned>(crc));
}
