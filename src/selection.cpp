#include "selection.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "messages.h"
#include "progress.h"
#include "writer.h"

namespace {

constexpr unsigned char eofbyte = 0x1A;

}  // namespace

int linetest(std::string_view linetst1, std::string_view inputline) {
  return inputline.starts_with(linetst1) ? 1 : 0;
}

namespace {

// Reached only when the mapped source shrinks while it is read: the pages
// behind its new end are gone. The fault comes from the scan's own reads,
// never from inside the screen's stream, so flushing that is safe here.
extern "C" void onsourcefault(int) {
  std::fflush(stdout);
  const char* const text = errmessage(8);
  if (write(STDOUT_FILENO, "\n", 1) == 1) {
    const ssize_t ignored = write(STDOUT_FILENO, text, std::strlen(text));
    (void)ignored;
  }
  _exit(8);
}

}  // namespace

LineReader::LineReader(std::FILE* stream, std::size_t blocksize)
    : stream_(stream), blocksize_(blocksize) {
  struct stat st;
  const long page = sysconf(_SC_PAGESIZE);
  mapping_ = fstat(fileno(stream_), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && page > 0 &&
             std::ftell(stream_) == 0;
  // A window maps without copying, so it may be large; a read buffer is
  // best kept small enough for the cache.
  if (blocksize_ == 0) blocksize_ = mapping_ ? 2 * 1024 * 1024 : 256 * 1024;
  if (blocksize_ < 16) blocksize_ = 16;
  if (mapping_) {
    filesize_ = st.st_size;
    blocksize_ = (blocksize_ + page - 1) / page * page;
    struct sigaction sa = {};
    sa.sa_handler = onsourcefault;
    sigaction(SIGBUS, &sa, nullptr);
  } else {
    buf_.resize(blocksize_);
    data_ = buf_.data();
  }
}

LineReader::~LineReader() {
  unmap();
}

void LineReader::unmap() {
  if (map_) munmap(map_, maplen_);
  map_ = nullptr;
}

bool LineReader::remap() {
  const long long page = sysconf(_SC_PAGESIZE);
  const long long at = mapoff_ + static_cast<long long>(begin_);  // file offset of the unread data
  if (at + static_cast<long long>(end_ - begin_) >= filesize_) {
    // A file that grew since it was opened is read on to its new end.
    struct stat st;
    if (fstat(fileno(stream_), &st) != 0 || st.st_size <= filesize_) {
      eof_ = true;
      return true;
    }
    filesize_ = st.st_size;
  }
  const long long off = at / page * page;
  std::size_t len = blocksize_;
  // A line that fills the whole window gets a window twice its size.
  while (static_cast<long long>(len) <= at + static_cast<long long>(end_ - begin_) - off) len *= 2;
  if (off + static_cast<long long>(len) > filesize_) len = static_cast<std::size_t>(filesize_ - off);
  // The old window goes first, so that two are never resident at once.
  unmap();
  data_ = nullptr;
  void* m = mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fileno(stream_), off);
  if (m == MAP_FAILED) return false;
  madvise(m, len, MADV_SEQUENTIAL);
  const std::size_t keep = scan_ - begin_;
  map_ = m;
  maplen_ = len;
  mapoff_ = off;
  data_ = static_cast<const char*>(m);
  begin_ = static_cast<std::size_t>(at - off);
  scan_ = begin_ + keep;
  end_ = len;
  return true;
}

bool LineReader::refill() {
  if (mapping_) return remap();
  // Keep the partial line and make room behind it; only a line longer than
  // the buffer makes it grow.
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    scan_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
  data_ = buf_.data();
  const std::size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - end_, stream_);
  if (std::ferror(stream_)) return false;
  if (got == 0) eof_ = true;
  end_ += got;
  return true;
}

bool LineReader::nextbuffered(std::string_view& out) {
  const void* lf = end_ > scan_ ? std::memchr(data_ + scan_, '\n', end_ - scan_) : nullptr;
  if (!lf) {
    scan_ = end_;
    return false;
  }
  // The end-of-file byte is left for next() to end the source with.
  if (data_[begin_] == eofbyte) return false;
  const std::size_t stop = static_cast<const char*>(lf) - data_ + 1;
  out = std::string_view(data_ + begin_, stop - begin_);
  begin_ = scan_ = stop;
  return true;
}

bool verbatim(std::string_view line) {
  return line.ends_with("\r\n") && (line.size() == 2 || line[line.size() - 3] != '\r');
}

std::string_view LineReader::skiplines(const StopSet& stops, bool asis, std::size_t most) {
  const char* const base = data_;
  const char* const from = base + begin_;
  const char* const e = base + end_;
  const char* p = from;  // start of the line being looked at
  const auto stopsat = [&stops](const char* c) { return stops.has[static_cast<unsigned char>(*c)]; };
  // The line from p ends at the line feed lf; true when the scan goes on
  // to the next line.
  const auto passes = [&](const char* lf) {
    if (asis && !verbatim(std::string_view(p, static_cast<std::size_t>(lf + 1 - p)))) return false;
    p = lf + 1;
    return p != e && !stopsat(p);
  };
  if (p == e || stopsat(p)) return {};
  const char* q = p;
#if defined(__SSE2__)
  // Most lines of a nodelist are nodes that the scan passes over; a mask of
  // the line feeds in sixteen bytes at a time costs far less than finding
  // every line end with a call of its own.
  const __m128i lf = _mm_set1_epi8('\n');
  for (; e - q >= 16; q += 16) {
    if (static_cast<std::size_t>(q - from) >= most) goto done;
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), lf)));
    for (; mask; mask &= mask - 1)
      if (!passes(q + __builtin_ctz(mask))) goto done;
  }
#endif
  for (; q < e && static_cast<std::size_t>(q - from) < most; ++q)
    if (*q == '\n' && !passes(q)) break;
done:
  // p starts the first line not passed over: a stopping one, one not as is,
  // or the partial line at the end of the buffer (or p is the end).
  begin_ = scan_ = static_cast<std::size_t>(p - base);
  return std::string_view(from, static_cast<std::size_t>(p - from));
}

LineReader::Result LineReader::next(std::string_view& out) {
  for (;;) {
    if (begin_ < end_ && data_[begin_] == eofbyte) {
      // Whatever follows the end-of-file byte is not part of the nodelist.
      begin_ = scan_ = end_;
      eof_ = true;
      return end;
    }
    if (nextbuffered(out)) return line;
    if (eof_) {
      if (begin_ == end_) return end;
      out = std::string_view(data_ + begin_, end_ - begin_);
      begin_ = scan_ = end_;
      return line;
    }
    if (!refill()) return error;
  }
}

Selector::Selector(const Criteria& c) : crit_(c) {
  for (const Entry& e : crit_.entries)
    if (e.lineflag != 'I' && !e.lintest.empty())
      keystart_[static_cast<unsigned char>(e.lintest[0])] = true;
}

bool Selector::zonecontext() const {
  if (crit_.zoneflag) return true;
  for (const Entry& e : crit_.entries)
    if (e.zontest == curzone_) return true;
  return false;
}

unsigned Selector::select(std::string_view line) {
  const char first = line[0];

  if (first == 'Z') {
    // The zone number runs from just after "Zone," to the next comma or the
    // line end; a Zone line without a number keeps the current zone.
    std::size_t stop = 5;
    while (stop < line.size() && line[stop] != ',' && line[stop] != '\r' && line[stop] != '\n')
      ++stop;
    if (stop > 5) curzone_.assign(line.substr(5, stop - 5));
  }

  if (first == ';' && !(copying() && line.starts_with(";\n"))) return 0;

  unsigned acts = 0;
  if (copying()) {
    const bool ends = (linetest("Host", line) && (active_ == 'N' || active_ == 'A')) ||
                      (linetest("Region", line) &&
                       (active_ == 'N' || active_ == 'R' || active_ == 'A')) ||
                      linetest("Zone", line);
    if (!ends) return copyline;
    flag_ = true;
    acts = closebefore;
  }

  if (keystart_[static_cast<unsigned char>(first)]) {
    for (const Entry& e : crit_.entries) {
      if (e.lineflag == 'I' || !linetest(e.lintest, line)) continue;
      if (restricted(e.zontest) && e.zontest != curzone_) continue;
      flag_ = false;
      active_ = e.lineflag;
      return acts | copyline;
    }
  }

  if (linetest("Zone", line) && zonecontext()) acts |= copyline | closeafter;
  return acts;
}

namespace {

// Lines that go out exactly as they stand in the read buffer, one after
// the other, are written and added to the CRC as one run: most of a large
// extract goes out in a few big writes.
class Batch {
 public:
  // Runs are kept short enough to be in the cache still when the CRC and
  // the write go over what the scan has just read.
  static constexpr std::size_t most = 128 * 1024;

  explicit Batch(std::FILE* out) : out_(out) {}

  void add(std::string_view line) {
    if (!verbatim(line)) {
      flush();
      if (cfputline(line, out_) == -1) helpscrn(4);
    } else if (!run_.empty() && run_.data() + run_.size() == line.data()) {
      run_ = std::string_view(run_.data(), run_.size() + line.size());
      if (run_.size() >= most) flush();
    } else {
      flush();
      run_ = line;
    }
  }

  void semicolon() {
    flush();
    if (cfputs(";\n", out_) == -1) helpscrn(4);
  }

  void flush() {
    if (run_.empty()) return;
    if (cfputrun(run_, out_) == -1) helpscrn(4);
    run_ = {};
  }

 private:
  std::FILE* out_;
  std::string_view run_;
};

}  // namespace

void scansource(LineReader& in, Selector& sel, std::FILE* out, bool quiet) {
  // A line can be passed over unseen unless it can change the state, end
  // the source or be shown on the screen; while copying it must also be
  // one that goes out as it stands.
  StopSet always;
  always.add(eofbyte);
  if (!quiet)
    for (unsigned char c : {'Z', 'R', 'H'}) always.add(c);
  StopSet searching = always, copying;
  for (unsigned c = 0; c < 256; ++c)
    if (sel.wanted(static_cast<unsigned char>(c))) searching.add(static_cast<unsigned char>(c));
  int copykind = -1;

  Batch batch(out);
  std::string_view line;
  for (;;) {
    if (!sel.copying()) {
      in.skiplines(searching);
    } else {
      if (sel.activekind() != copykind) {
        copykind = sel.activekind();
        copying = always;
        for (unsigned c = 0; c < 256; ++c)
          if (sel.copystops(static_cast<unsigned char>(c))) copying.add(static_cast<unsigned char>(c));
      }
      const std::string_view run = in.skiplines(copying, true, Batch::most);
      if (!run.empty()) batch.add(run);
    }
    if (!in.nextbuffered(line)) {
      // A refill moves the buffer under the pending run.
      batch.flush();
      const LineReader::Result r = in.next(line);
      if (r == LineReader::end) break;
      if (r == LineReader::error) helpscrn(8);
    }
    if (const unsigned acts = sel.select(line)) {
      if (acts & closebefore) batch.semicolon();
      if (acts & copyline) batch.add(line);
      if (acts & closeafter) batch.semicolon();
    }
    showprogress(line, quiet);
  }
  batch.flush();
}
