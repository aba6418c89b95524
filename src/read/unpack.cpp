#include "read/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "ascii.h"
#include "paths.h"
#include "platform/library.h"
#include "platform/platform.h"
#include "read/gunzip.h"
#include "read/nodediff.h"

// The names the library is tried by, in order: the versioned soname, which
// libarchive13 and libarchive13t64 (Debian's 64-bit time_t build) both
// ship, then the unversioned one of a development install. A build for
// tests may point it at a library that is not there.
#ifndef SEGRAKER_LIBARCHIVE
#define SEGRAKER_LIBARCHIVE "libarchive.so.13", "libarchive.so"
#endif

namespace {

bool startswith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool at(std::string_view s, std::size_t offset, std::string_view what) {
  return s.size() >= offset && startswith(s.substr(offset), what);
}

// ARC has no magic number beyond its 0x1A, which a nodelist may also start
// with; what follows it in an archive is a method byte and a file name of at
// most twelve characters ended by a NUL, which no text has.
bool archeader(std::string_view h) {
  if (h.size() < 3 || h[0] != '\x1a') return false;
  const auto method = static_cast<unsigned char>(h[1]);
  if (method < 1 || method > 0x1f) return false;
  for (std::size_t i = 2; i < h.size() && i < 2 + 13; ++i) {
    const auto c = static_cast<unsigned char>(h[i]);
    if (c == 0) return i > 2;
    if (c <= ' ' || c == 0x7f) return false;
  }
  return false;
}

// LHA puts its method, "-lh5-" and the like, at offset 2.
bool lhaheader(std::string_view h) {
  return h.size() >= 7 && h[2] == '-' && h[3] == 'l' && (h[4] == 'h' || h[4] == 'z') && h[6] == '-';
}

// bzip2: "BZh", the block size, then the magic of a block or of the end.
bool bzip2header(std::string_view h) {
  using namespace std::literals;
  return h.size() >= 10 && startswith(h, "BZh") && h[3] >= '1' && h[3] <= '9' &&
         (at(h, 4, "1AY&SY") || at(h, 4, "\x17\x72\x45\x38\x50\x90"sv));
}

// uuencoded: "begin", a mode in octal and a space.
bool uuheader(std::string_view h) {
  if (startswith(h, "begin-base64 ")) return true;
  if (!startswith(h, "begin ") || h.size() < 10) return false;
  for (std::size_t i = 6; i < 9; ++i)
    if (h[i] < '0' || h[i] > '7') return false;
  return h[9] == ' ';
}

// The few libarchive functions used, looked up once in the library loaded
// at the first archive. A missing library or function leaves it unloaded.
struct Functions {
#define SEGRAKER_ARCHIVE_FUNCTIONS(X)                                                        \
  X(archive_read_new) X(archive_read_free) X(archive_read_open_fd) X(archive_read_open)       \
  X(archive_read_next_header) X(archive_read_data) X(archive_format) X(archive_filter_code)   \
  X(archive_read_has_encrypted_entries) X(archive_entry_is_encrypted)                        \
  X(archive_read_support_filter_bzip2) X(archive_read_support_filter_compress)               \
  X(archive_read_support_filter_lz4) X(archive_read_support_filter_lzip)                     \
  X(archive_read_support_filter_lzma) X(archive_read_support_filter_lzop)                    \
  X(archive_read_support_filter_uu) X(archive_read_support_filter_xz)                        \
  X(archive_read_support_filter_zstd)                                                        \
  X(archive_read_support_format_zip) X(archive_read_support_format_7zip)                     \
  X(archive_read_support_format_rar) X(archive_read_support_format_rar5)                     \
  X(archive_read_support_format_lha) X(archive_read_support_format_cab)                      \
  X(archive_read_support_format_tar) X(archive_read_support_format_cpio)                     \
  X(archive_read_support_format_ar) X(archive_read_support_format_iso9660)                   \
  X(archive_read_support_format_xar) X(archive_read_support_format_warc)                     \
  X(archive_read_support_format_raw) X(archive_entry_pathname) X(archive_entry_filetype)     \
  X(archive_error_string)
#define SEGRAKER_DECLARE(f) decltype(&::f) f = nullptr;
  SEGRAKER_ARCHIVE_FUNCTIONS(SEGRAKER_DECLARE)
#undef SEGRAKER_DECLARE
  using support = int (*)(struct archive*);
};

// The filters and formats asked for. gzip is not among them: zlib reads it
// (see gunzip.h). Nor is mtree, whose entries name files on this disk to be
// read, nor a filter that libarchive would run as a program (it says so by
// a warning): what a source file holds starts no command.
constexpr Functions::support Functions::*const filterlist[] = {
    &Functions::archive_read_support_filter_bzip2, &Functions::archive_read_support_filter_compress,
    &Functions::archive_read_support_filter_lz4,   &Functions::archive_read_support_filter_lzip,
    &Functions::archive_read_support_filter_lzma,  &Functions::archive_read_support_filter_lzop,
    &Functions::archive_read_support_filter_uu,    &Functions::archive_read_support_filter_xz,
    &Functions::archive_read_support_filter_zstd};
constexpr Functions::support Functions::*const formatlist[] = {
    &Functions::archive_read_support_format_zip,     &Functions::archive_read_support_format_7zip,
    &Functions::archive_read_support_format_rar,     &Functions::archive_read_support_format_rar5,
    &Functions::archive_read_support_format_lha,     &Functions::archive_read_support_format_cab,
    &Functions::archive_read_support_format_tar,     &Functions::archive_read_support_format_cpio,
    &Functions::archive_read_support_format_ar,      &Functions::archive_read_support_format_iso9660,
    &Functions::archive_read_support_format_xar,     &Functions::archive_read_support_format_warc,
    // Last: a single compressed file, and anything the others turn down.
    &Functions::archive_read_support_format_raw};

// The functions, the filters of filterlist that this libarchive takes (one
// it was built without, or would run as a program, is left out) and the
// formats of formatlist.
struct Lib : Functions {
  support filters[std::size(filterlist)] = {};
  support formats[std::size(formatlist)] = {};
  int nfilters = 0;
};

const Lib* lib() {
  static const Lib* const loaded = []() -> const Lib* {
    static Lib l;
#ifdef SEGRAKER_LINKED_LIBRARIES
    // Linked into the program (the Windows build): nothing to load.
#define SEGRAKER_TAKE(f) l.f = &::f;
    SEGRAKER_ARCHIVE_FUNCTIONS(SEGRAKER_TAKE)
#undef SEGRAKER_TAKE
#else
    void* h = nullptr;
    for (const char* name : {SEGRAKER_LIBARCHIVE})
      if ((h = openlibrary(name)) != nullptr) break;
    if (!h) return nullptr;
    bool all = true;
#define SEGRAKER_LOOKUP(f) all = findfunction(h, #f, l.f) && all;
    SEGRAKER_ARCHIVE_FUNCTIONS(SEGRAKER_LOOKUP)
#undef SEGRAKER_LOOKUP
    if (!all) return nullptr;
#endif
    struct archive* probe = l.archive_read_new();
    if (!probe) return nullptr;
    for (Functions::support Functions::*const f : filterlist)
      if ((l.*f)(probe) == ARCHIVE_OK) l.filters[l.nfilters++] = l.*f;
    l.archive_read_free(probe);
    for (std::size_t k = 0; k < std::size(formatlist); ++k) l.formats[k] = l.*formatlist[k];
    return &l;
  }();
  return loaded;
}

// libarchive reads the file in blocks of this size, and a member that is
// an archive in blocks of the other.
constexpr std::size_t blocksize = 256 * 1024;
constexpr std::size_t innerblock = 64 * 1024;

}  // namespace

Packing packing(std::string_view h, std::string* what) {
  using namespace std::literals;
  // What libarchive reads, by the magic number each starts with.
  struct Magic {
    std::size_t offset;
    std::string_view bytes;
    const char* what;
  };
  static constexpr Magic magics[] = {
      {0, "PK\x03\x04"sv, "a ZIP archive"}, {0, "PK\x05\x06"sv, "a ZIP archive"},  // a member, an empty archive
      {0, "PK\x07\x08"sv, "a ZIP archive"},                                        // a split one
      {0, "7z\xbc\xaf\x27\x1c"sv, "a 7-Zip archive"},
      {0, "Rar!\x1a\x07"sv, "a RAR archive"},
      {0, "MSCF\0\0\0\0"sv, "a CAB archive"},
      {0, "\x1f\x8b\x08"sv, "a gzip file"},
      {0, "\xfd" "7zXZ\0"sv, "an xz file"},
      {0, "\x28\xb5\x2f\xfd"sv, "a zstd file"},
      {0, "\x1f\x9d"sv, "a compressed (.Z) file"},
      {0, "LZIP"sv, "an lzip file"},
      {0, "\x04\x22\x4d\x18"sv, "an LZ4 file"}, {0, "\x02\x21\x4c\x18"sv, "an LZ4 file"},
      {0, "\x89LZO\0\r\n\x1a\n"sv, "an lzop file"},
      {0, "\x5d\0\0"sv, "an LZMA file"},
      {257, "ustar"sv, "a tar archive"},
      {0, "070707"sv, "a cpio archive"}, {0, "070701"sv, "a cpio archive"}, {0, "070702"sv, "a cpio archive"},
      {0, "\xc7\x71"sv, "a cpio archive"}, {0, "\x71\xc7"sv, "a cpio archive"},
      {0, "!<arch>\n"sv, "an ar archive"},
      {0, "xar!"sv, "a XAR archive"},
      {0, "WARC/"sv, "a WARC archive"},
      {32769, "CD001"sv, "an ISO 9660 image"},
  };
  const auto found = [&](const char* kind) {
    if (what) *what = kind;
    return Packing::archive;
  };
  for (const Magic& m : magics)
    if (at(h, m.offset, m.bytes)) return found(m.what);
  if (bzip2header(h)) return found("a bzip2 file");
  if (lhaheader(h)) return found("an LHA archive");
  if (uuheader(h)) return found("a uuencoded file");
  if (startswith(h, "\x60\xea"sv)) return Packing::arj;
  if (archeader(h)) return Packing::arc;
  return Packing::plain;
}

bool dayname(std::string_view name) {
  const std::size_t n = name.size();
  if (n < 4 || name[n - 4] != '.') return false;
  for (std::size_t i = n - 3; i < n; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

bool packedname(std::string_view name) {
  const std::size_t n = name.size();
  if (n < 4 || name[n - 4] != '.') return false;
  const char c = name[n - 3];
  if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  for (std::size_t i = n - 2; i < n; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

std::string_view uncompressedname(std::string_view name) {
  for (std::string_view suffix : {".gz", ".bz2", ".xz", ".zst", ".lz4", ".lzma", ".lz", ".z"}) {
    if (name.size() <= suffix.size()) continue;
    if (sameascii(name.substr(name.size() - suffix.size()), suffix)) return name.substr(0, name.size() - suffix.size());
  }
  return name;
}

bool diffhead(std::string_view head, bool whole) {
  const std::size_t lf = head.find('\n');
  if (lf == std::string_view::npos) return false;
  const std::string_view second = head.substr(lf + 1);
  const std::size_t end = second.find('\n');
  if (end != std::string_view::npos)
    return secondline(Reader::Next::line, second.substr(0, end + 1)) == Second::command;
  if (!whole) return false;
  return secondline(second.empty() ? Reader::Next::end : Reader::Next::last, second) == Second::command;
}

namespace {

// Whether a member whose first bytes are head is what want asks for: a
// packed one may be, once opened.
bool fits(std::string_view head, bool whole, Want want) {
  return packing(head) != Packing::plain || diffhead(head, whole) == (want == Want::diff);
}

}  // namespace

// One archive or compressed file of the nest, read out of the level around
// it (the file itself for the first), and, as a ByteSource, the bytes of
// the member it stands at: those first peeked into head, then the rest.
struct Archive::Level : ByteSource {
  Level(Archive& owner, ByteSource& in, std::string inname, bool shown)
      : owner(owner), in(in), inname(std::move(inname)), shown(shown) {}
  ~Level() override { finish(); }

  // A fresh reader at the start of in, with the formats and filters of
  // lib(); a gzip file is inflated by zlib.
  bool start() {
    finish();
    headlen = headat = 0;
    if (&in == &owner.file_ && !seekto(owner.fd_, 0)) return false;
    if (gzip) {
      gunzip = std::make_unique<Gunzip>(in);
      return true;
    }
    const Lib& l = *lib();
    a = l.archive_read_new();
    if (!a) return false;
    for (int k = 0; k < l.nfilters; ++k)
      if (l.filters[k](a) != ARCHIVE_OK) return false;
    for (Lib::support f : l.formats)
      if (f(a) < ARCHIVE_WARN) return false;
    if (&in == &owner.file_) return l.archive_read_open_fd(a, owner.fd_, blocksize) == ARCHIVE_OK;
    if (!block) block.reset(new char[innerblock]);
    return l.archive_read_open(a, this, nullptr, pull, nullptr) == ARCHIVE_OK;
  }

  void finish() {
    if (a) lib()->archive_read_free(a);
    a = nullptr;
    gunzip.reset();
  }

  static la_ssize_t pull(struct archive*, void* self, const void** buffer) {
    Level& l = *static_cast<Level*>(self);
    *buffer = l.block.get();
    const long got = l.in.read(l.block.get(), innerblock);
    return got < 0 ? ARCHIVE_FATAL : static_cast<la_ssize_t>(got);
  }

  // What went wrong, in the library's words, if it has some.
  const char* reason() const { return gzip ? (gunzip ? gunzip->reason() : nullptr) : a ? lib()->archive_error_string(a) : nullptr; }

  // The member's bytes, past those peeked.
  long contents(char* buf, std::size_t n) {
    const long got = gzip ? gunzip->read(buf, n) : static_cast<long>(lib()->archive_read_data(a, buf, n));
    if (got < 0) owner.damage(*this, reason());
    return got < 0 ? -1 : got;
  }

  // Reads the member's first bytes into head; false when that fails.
  bool peek() {
    headlen = headat = 0;
    while (headlen < packinghead) {
      const long got = contents(head.get() + headlen, packinghead - headlen);
      if (got < 0) return false;
      if (got == 0) {
        whole = true;
        return true;
      }
      headlen += static_cast<std::size_t>(got);
    }
    whole = false;
    return true;
  }

  std::string_view peeked() const { return {head.get(), headlen}; }

  long read(char* buf, std::size_t n) override {
    if (headat < headlen) {
      const std::size_t k = std::min(n, headlen - headat);
      std::memcpy(buf, head.get() + headat, k);
      headat += k;
      return static_cast<long>(k);
    }
    return contents(buf, n);
  }

  Archive& owner;
  ByteSource& in;           // what this level reads
  std::string inname;       // the path of what it reads: the file, or a member of the level around
  bool shown;               // whether inname is a file of its own, named on the screen
  bool gzip = false;        // inflated by zlib alone
  std::unique_ptr<Gunzip> gunzip;
  struct archive* a = nullptr;
  std::unique_ptr<char[]> block;  // what libarchive is given of in
  long index = -1;          // the member read, by its place; -1 for a single compressed file
  std::string member;       // its path
  std::unique_ptr<char[]> head{new char[packinghead]};
  std::size_t headlen = 0;  // bytes peeked
  std::size_t headat = 0;   // of those, given back
  bool whole = false;       // the member ends within head
};

Archive::Archive() = default;

Archive::~Archive() {
  // Each level reads the one before it: the innermost goes first.
  while (!levels_.empty()) levels_.pop_back();
  if (fd_ >= 0) closefile(fd_);
}

namespace {

// The name of the file that a level of levels reads, as the screen shows
// it: a member's, or the compressed file's that it was inflated from.
template <class Levels>
std::string shownname(const Levels& levels, std::size_t k) {
  while (k > 0 && !levels[k]->shown) --k;
  return std::string(lastpart(levels[k]->inname));
}

}  // namespace

void Archive::damage(const Level& at, const char* reason) {
  // The first damage found is the outermost: the levels inside it fail for
  // want of its bytes.
  if (!why_.empty()) return;
  std::size_t k = 0;
  while (k < levels_.size() && levels_[k].get() != &at) ++k;
  std::string text = reason ? reason : "";
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
  // A sentence's first word goes lower case, a name such as ZIP does not.
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  why_ = shownname(levels_, std::min(k, levels_.size() - 1)) + " is damaged" + (text.empty() ? "" : ": " + text) + ".";
}

Archive::Outcome Archive::fail(const Level& at, Outcome s) {
  std::size_t k = 0;
  while (k < levels_.size() && levels_[k].get() != &at) ++k;
  culprit_ = shownname(levels_, std::min(k, levels_.size() - 1));
  if (s == damaged) damage(at, at.reason());
  return s;
}

Archive::Outcome Archive::open(int fd, const std::string& name, Want want) {
  levels_.clear();
  culprit_ = name;
  if (fd_ < 0) fd_ = duplicate(fd);
  if (fd_ < 0) return damaged;
  file_ = FdSource(fd_);
  std::string start(packinghead, '\0');
  const long n = readat(fd_, start.data(), start.size(), 0);
  start.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  const Outcome s = descend(file_, name, true, want, start);
  if (s != ok) return s;

  const Level& last = *levels_.back();
  infoname_ = last.index >= 0 ? last.member : std::string(uncompressedname(last.inname));
  name_ = std::string(lastpart(infoname_));
  containers_.clear();
  for (std::size_t k = levels_.size(); k-- > 0;) {
    if (!levels_[k]->shown) continue;
    if (!containers_.empty()) containers_ += " from ";
    containers_ += lastpart(levels_[k]->inname);
  }
  return ok;
}

Archive::Outcome Archive::descend(ByteSource& in, const std::string& inname, bool shown, Want want,
                                  std::string_view start) {
  packing(start, &what_);
  auto owned = std::make_unique<Level>(*this, in, inname, shown);
  Level& at = *owned;
  levels_.push_back(std::move(owned));
  const std::size_t k = levels_.size() - 1;
  if (levels_.size() > static_cast<std::size_t>(deepest)) return fail(at, toodeep);
  // 7-Zip keeps its directory at its end, and libarchive reads it only
  // where it can seek to it: not in a member streamed out of another.
  if (k > 0 && start.substr(0, 6) == std::string_view("7z\xbc\xaf\x27\x1c", 6)) return fail(at, nested);
  at.gzip = start.substr(0, 3) == std::string_view("\x1f\x8b\x08", 3);
  if (at.gzip ? !Gunzip::available() : !lib()) return fail(at, nolibrary);
  if (!at.start()) return fail(at, damaged);
  if (at.gzip) {
    if (at.peek()) return inside(at, want);
    // A gzip file that is none after all is told by its first header.
    if (k == 0 && at.gunzip->notgzip()) return notarchive;
    return fail(at, damaged);
  }

  const Lib& l = *lib();
  struct archive_entry* e = nullptr;
  int r = l.archive_read_next_header(at.a, &e);
  if (r < ARCHIVE_WARN) return fail(at, l.archive_read_has_encrypted_entries(at.a) > 0 ? encrypted : damaged);
  if ((l.archive_format(at.a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW) {
    // Raw: a single compressed file, or, where no filter took it either,
    // something this libarchive does not know.
    if (l.archive_filter_code(at.a, 0) == ARCHIVE_FILTER_NONE) return fail(at, unknown);
    if (!at.peek()) return fail(at, damaged);
    return inside(at, want);
  }

  // Members come one after another; the one to read may turn out to be
  // that only at the archive's end, and is then reached by a second pass.
  std::vector<long> packed;  // members named like a packed list that are packed, in order
  long firstday = -1, only = -1;
  int files = 0;
  for (long index = 0; r == ARCHIVE_OK || r == ARCHIVE_WARN; ++index) {
    if (l.archive_entry_filetype(e) == AE_IFREG) {
      const char* name = l.archive_entry_pathname(e);
      if (files++ == 0) {
        only = index;
        if (name) seen_ = name;
      }
      // NODELIST.355.gz is as much a day's list as NODELIST.355.
      const bool day = name && dayname(uncompressedname(name));
      if (day && l.archive_entry_is_encrypted(e)) return fail(at, encrypted);
      if (day || (name && packedname(name) && !l.archive_entry_is_encrypted(e))) {
        if (!at.peek()) return fail(at, damaged);
        if (day && fits(at.peeked(), at.whole, want)) {
          at.index = index;
          at.member = name;
          const Outcome s = inside(at, want);
          if (s != onlydiff) return s;
          // A packed day's member that holds only a diff: the members
          // after it are looked at, from where it stands again.
          levels_.resize(k + 1);
          if (const Outcome back = restart(k); back != ok) return back;
        } else {
          if (day && firstday < 0) firstday = index;
          if (!day && packing(at.peeked()) != Packing::plain) packed.push_back(index);
        }
      }
    }
    r = l.archive_read_next_header(at.a, &e);
  }
  if (r != ARCHIVE_EOF) return fail(at, l.archive_read_has_encrypted_entries(at.a) > 0 ? encrypted : damaged);
  if (files == 0) return fail(at, nofile);
  // The packed members first, each until one holds what is wanted (only a
  // list is refused for holding a diff); then the first named like a
  // day's list; then the only file.
  std::vector<long> order = packed;
  if (want != Want::list && order.size() > 1) order.resize(1);
  if (firstday >= 0) order.push_back(firstday);
  else if (files == 1 && (order.empty() || order.front() != only)) order.push_back(only);
  if (order.empty()) return fail(at, nolist);
  Outcome last = nolist;
  for (const long index : order) {
    at.index = index;
    levels_.resize(k + 1);
    if (const Outcome s = restart(k); s != ok) return s;
    last = inside(at, want);
    if (last != onlydiff) return last;
  }
  return last;
}

Archive::Outcome Archive::restart(std::size_t k) {
  Level& at = *levels_[k];
  if (k > 0) {
    if (const Outcome s = restart(k - 1); s != ok) return s;
  }
  if (!at.start()) return fail(at, damaged);
  if (!at.gzip) {
    const Lib& l = *lib();
    struct archive_entry* e = nullptr;
    for (long index = 0; index <= std::max(at.index, 0L); ++index)
      if (l.archive_read_next_header(at.a, &e) < ARCHIVE_WARN) return fail(at, damaged);
    if (at.index >= 0) {
      const char* name = l.archive_entry_pathname(e);
      at.member = name ? name : "";
      if (l.archive_entry_is_encrypted(e)) return fail(at, encrypted);
    }
  }
  return at.peek() ? ok : fail(at, damaged);
}

Archive::Outcome Archive::inside(Level& at, Want want) {
  // A member that is packed in turn is opened as the next level; a single
  // compressed file's contents are the same file, unpacked.
  std::string what;
  const std::string_view head = at.peeked();
  const std::string next = at.index >= 0 ? at.member : std::string(uncompressedname(at.inname));
  switch (packing(head, &what)) {
    case Packing::plain:
      if (want == Want::list && diffhead(head, at.whole)) {
        culprit_ = at.index >= 0 ? std::string(lastpart(next)) : shownname(levels_, levels_.size() - 1);
        return onlydiff;
      }
      return ok;
    case Packing::arc:
    case Packing::arj: {
      const Outcome s = packing(head) == Packing::arc ? arc : arj;
      culprit_ = at.index >= 0 ? std::string(lastpart(next)) : shownname(levels_, levels_.size() - 1);
      return s;
    }
    case Packing::archive:
      break;
  }
  return descend(at, next, at.index >= 0, want, head);
}

std::string_view Archive::head() const {
  return levels_.empty() ? std::string_view() : levels_.back()->peeked();
}

long Archive::read(char* buf, std::size_t n) {
  return levels_.empty() ? -1 : levels_.back()->read(buf, n);
}
