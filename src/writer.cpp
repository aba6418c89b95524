#include "writer.h"

#include "crc.h"

std::uint16_t crc = 0;

void lf_to_crlf(std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\r' || s[i] == '\n') {
      out += "\r\n";
      while (i < s.size() && (s[i] == '\r' || s[i] == '\n')) ++i;
    } else {
      out += s[i++];
    }
  }
  s.swap(out);
}

int myfputs(std::string_view s, std::FILE* stream) {
  if (s.empty()) return 0;
  if (std::fwrite(s.data(), 1, s.size(), stream) != s.size()) return -1;
  return static_cast<unsigned char>(s.back());
}

namespace {

std::uint16_t crcof(std::uint16_t c, std::string_view s) {
  return updcrc(c, reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Below this length a second CRC of a run costs less than combining.
constexpr std::size_t combinefrom = 512;

}  // namespace

int cfputs(std::string_view s, std::FILE* stream) {
  std::string copy(s);
  lf_to_crlf(copy);
  crc = crcof(crc, copy);
  return myfputs(copy, stream);
}

std::string_view linebody(std::string_view line) {
  std::size_t k = line.size();
  while (k > 0 && (line[k - 1] == '\r' || line[k - 1] == '\n')) --k;
  return line.substr(0, k);
}

int cfputrun(std::string_view text, std::FILE* stream, std::uint16_t* runcrc) {
  if (runcrc) {
    // One CRC of the run serves both: CRC-16 is linear, so the CRC of the
    // extract so far followed by the run follows from the two and the
    // run's length. A short run is cheaper to take twice.
    if (text.size() < combinefrom) {
      *runcrc = crcof(0, text);
      crc = crcof(crc, text);
    } else {
      *runcrc = crcof(0, text);
      crc = crc16combine(crc, *runcrc, text.size());
    }
  } else {
    crc = crcof(crc, text);
  }
  return myfputs(text, stream);
}

int cfputline(std::string_view line, std::FILE* stream) {
  // Most lines of a distributed nodelist already end in CR LF: one write.
  if (verbatim(line)) return cfputrun(line, stream);
  LinePieces piece(stream, &crc);
  const int first = piece.put(line);
  const int last = piece.end();
  return first == -1 ? -1 : last;
}

int LinePieces::out(std::string_view bytes) {
  if (into_) *into_ = crcof(*into_, bytes);
  return stream_ && myfputs(bytes, stream_) == -1 ? -1 : 0;
}

int LinePieces::put(std::string_view piece) {
  const std::string_view body = linebody(piece);
  if (body.empty() && piece.find('\n') == std::string_view::npos) {
    // Only CRs so far: whether they end the line is still open.
    heldcr_ += piece.size();
    return 0;
  }
  int result = 0;
  if (!body.empty()) {
    // Data follows the CRs held back, so they were data as well.
    for (; heldcr_ > 0; --heldcr_)
      if (out("\r") == -1) result = -1;
    if (out(body) == -1) result = -1;
  }
  // What follows the body is CRs, perhaps closed by the line feed; the
  // line feed, if any, is the line's last byte.
  const std::string_view rest = piece.substr(body.size());
  heldcr_ = rest.ends_with('\n') ? 0 : rest.size();
  return result;
}

int LinePieces::end() {
  heldcr_ = 0;
  return out("\r\n");
}

int LinePieces::endasis() {
  int result = 0;
  for (; heldcr_ > 0; --heldcr_)
    if (out("\r") == -1) result = -1;
  return result;
}
