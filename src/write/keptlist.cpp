#include "write/keptlist.h"

#include <cstring>

#include "lineends.h"
#include "listbytes.h"

namespace {

constexpr std::string_view crlf = "\r\n";
constexpr std::size_t piece = 32 * 1024;

}  // namespace

bool KeptList::release() {
  static constexpr char crs[] = "\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r";
  for (; heldcr_ > 0; heldcr_ -= std::min(heldcr_, sizeof crs - 1))
    if (!out_.raw(std::string_view(crs, std::min(heldcr_, sizeof crs - 1)))) return false;
  return true;
}

bool KeptList::lines(const char* p, const char* e, bool verbatim) {
  // A distributed list's lines already end in one CR LF: they go out as
  // they are, in one write.
  if (verbatim) return out_.raw(std::string_view(p, static_cast<std::size_t>(e - p)));
  const char* run = p;  // start of the lines that go out as they are
  while (p != e) {
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
    if (!crlfend(p, lf)) {
      const std::string_view body = linebody(std::string_view(p, static_cast<std::size_t>(lf + 1 - p)));
      if (!out_.raw(std::string_view(run, static_cast<std::size_t>(p - run))) || !out_.raw(body) || !out_.raw(crlf))
        return false;
      run = lf + 1;
    }
    p = lf + 1;
  }
  return out_.raw(std::string_view(run, static_cast<std::size_t>(e - run)));
}

bool KeptList::take(std::string_view bytes) {
  // Looked at and copied a cache's worth at a time: a window of a mapped
  // list, looked at whole before it is copied, comes from memory twice
  // (measured: see BENCHMARKS.md, "The kept list a piece at a time").
  for (std::size_t at = 0; at < bytes.size() && !ended_; at += piece)
    if (!takepiece(bytes.substr(at, piece))) return false;
  return true;
}

bool KeptList::takepiece(std::string_view bytes) {
  if (ended_ || bytes.empty()) return true;
  const char* p = bytes.data();
  const char* const e = p + bytes.size();
  if (!atstart_) {
    // The end of a line begun in an earlier piece: the CRs held back were
    // data if anything but CRs comes before its line feed.
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', bytes.size()));
    const char* body = lf ? lf : e;
    while (body != p && body[-1] == '\r') --body;
    if (body != p && (!release() || !out_.raw(std::string_view(p, static_cast<std::size_t>(body - p))))) return false;
    if (!lf) {
      heldcr_ += static_cast<std::size_t>(e - body);
      return true;
    }
    heldcr_ = 0;
    if (!out_.raw(crlf)) return false;
    atstart_ = true;
    p = lf + 1;
  }
  const std::size_t last = std::string_view(p, static_cast<std::size_t>(e - p)).rfind('\n');
  const char* const whole = last == std::string_view::npos ? p : p + last + 1;
  // The line feeds of the piece are all before whole: what it says of
  // them holds for the whole lines up to stop.
  const ListSpan span = listspan(p, static_cast<std::size_t>(e - p), eofbyte);
  const char* const stop = p + span.stop;
  if (stop < whole) {
    ended_ = true;
    return lines(p, stop, span.verbatim);
  }
  if (!lines(p, whole, span.verbatim)) return false;
  if (whole == e) return true;
  if (stop == whole) {
    ended_ = true;
    return true;
  }
  // A line that goes on in the next piece; its trailing CRs wait for it.
  const char* body = e;
  while (body != whole && body[-1] == '\r') --body;
  atstart_ = false;
  heldcr_ = static_cast<std::size_t>(e - body);
  return out_.raw(std::string_view(whole, static_cast<std::size_t>(body - whole)));
}

bool KeptList::finish(bool sourceended) {
  if (!atstart_ && !release()) return false;
  atstart_ = true;
  if (ended_ || sourceended) return out_.raw("\x1A");
  return true;
}
