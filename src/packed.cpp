#include "packed.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>

#include "ascii.h"
#include "gunzip.h"
#include "library.h"
#include "platform.h"

// The versioned soname, as the package that provides it names it; a build
// for tests may point it at a library that is not there.
#ifndef SEGRAKER_LIBARCHIVE
#define SEGRAKER_LIBARCHIVE "libarchive.so.13"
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
struct Lib {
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
  X(archive_read_support_format_raw) X(archive_entry_pathname) X(archive_entry_filetype)
#define SEGRAKER_DECLARE(f) decltype(&::f) f = nullptr;
  SEGRAKER_ARCHIVE_FUNCTIONS(SEGRAKER_DECLARE)
#undef SEGRAKER_DECLARE
  using support = int (*)(struct archive*);
  // The filters and formats asked for. gzip is not among them: zlib reads
  // it (see gunzip.h). Nor is mtree, whose entries name files on this disk
  // to be read, nor a filter that libarchive would run as a program (it
  // says so by a warning): what a source file holds starts no command.
  support filters[9] = {};
  support formats[13] = {};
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
    void* h = openlibrary(SEGRAKER_LIBARCHIVE);
    if (!h) return nullptr;
    bool all = true;
#define SEGRAKER_LOOKUP(f) all = findfunction(h, #f, l.f) && all;
    SEGRAKER_ARCHIVE_FUNCTIONS(SEGRAKER_LOOKUP)
#undef SEGRAKER_LOOKUP
    if (!all) return nullptr;
#endif
    struct archive* probe = l.archive_read_new();
    if (!probe) return nullptr;
    for (Lib::support f : {l.archive_read_support_filter_bzip2, l.archive_read_support_filter_compress,
                           l.archive_read_support_filter_lz4, l.archive_read_support_filter_lzip,
                           l.archive_read_support_filter_lzma, l.archive_read_support_filter_lzop,
                           l.archive_read_support_filter_uu, l.archive_read_support_filter_xz,
                           l.archive_read_support_filter_zstd})
      if (f(probe) == ARCHIVE_OK) l.filters[l.nfilters++] = f;
    l.archive_read_free(probe);
    const Lib::support formats[] = {
        l.archive_read_support_format_zip,  l.archive_read_support_format_7zip, l.archive_read_support_format_rar,
        l.archive_read_support_format_rar5, l.archive_read_support_format_lha,  l.archive_read_support_format_cab,
        l.archive_read_support_format_tar,  l.archive_read_support_format_cpio, l.archive_read_support_format_ar,
        l.archive_read_support_format_iso9660, l.archive_read_support_format_xar,
        l.archive_read_support_format_warc,
        // Last: a single compressed file, and anything the others turn down.
        l.archive_read_support_format_raw};
    std::memcpy(l.formats, formats, sizeof formats);
    return &l;
  }();
  return loaded;
}

// libarchive reads the file in blocks of this size.
constexpr std::size_t blocksize = 256 * 1024;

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

std::string_view uncompressedname(std::string_view name) {
  for (std::string_view suffix : {".gz", ".bz2", ".xz", ".zst", ".lz4", ".lzma", ".lz", ".z"}) {
    if (name.size() <= suffix.size()) continue;
    if (sameascii(name.substr(name.size() - suffix.size()), suffix)) return name.substr(0, name.size() - suffix.size());
  }
  return name;
}

Archive::Archive() = default;

Archive::~Archive() {
  finish();
  if (fd_ >= 0) closefile(fd_);
}

void Archive::finish() {
  if (a_) lib()->archive_read_free(a_);
  a_ = nullptr;
}

long Archive::pullcontents(const void** buffer) {
  *buffer = pulled_.get();
  return gunzip_->read(pulled_.get(), blocksize);
}

namespace {

la_ssize_t pull(struct archive*, void* self, const void** buffer) {
  const long got = static_cast<Archive*>(self)->pullcontents(buffer);
  return got < 0 ? ARCHIVE_FATAL : static_cast<la_ssize_t>(got);
}

}  // namespace

// A fresh reader at the start of the file, with the formats and filters of
// lib(). A gzip file is inflated by zlib on its way in.
bool Archive::start() {
  const Lib& l = *lib();
  finish();
  if (!seekto(fd_, 0)) return false;
  a_ = l.archive_read_new();
  if (!a_) return false;
  for (int k = 0; k < l.nfilters; ++k)
    if (l.filters[k](a_) != ARCHIVE_OK) return false;
  for (Lib::support f : l.formats)
    if (f(a_) < ARCHIVE_WARN) return false;
  if (!gzip_) return l.archive_read_open_fd(a_, fd_, blocksize) == ARCHIVE_OK;
  gunzip_ = std::make_unique<Gunzip>(file_);
  if (!pulled_) pulled_.reset(new char[blocksize]);
  return l.archive_read_open(a_, this, nullptr, pull, nullptr) == ARCHIVE_OK;
}

Archive::Status Archive::open(int fd) {
  const Lib* l = lib();
  if (fd_ < 0) fd_ = duplicate(fd);
  if (fd_ < 0) return damaged;
  file_ = FdSource(fd_);
  char magic[3] = {};
  gzip_ = readat(fd_, magic, sizeof magic, 0) == 3 && std::memcmp(magic, "\x1f\x8b\x08", 3) == 0;
  if (!l || (gzip_ && !Gunzip::available())) return nolibrary;
  // A gzip file that is none after all is told by its first header.
  const auto failed = [this] { return gzip_ && gunzip_->notgzip() ? notarchive : damaged; };
  if (!start()) return failed();

  struct archive_entry* e = nullptr;
  int r = l->archive_read_next_header(a_, &e);
  if (r < ARCHIVE_WARN) return gzip_ ? failed() : l->archive_read_has_encrypted_entries(a_) > 0 ? encrypted : damaged;
  if ((l->archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW) {
    // Raw: a single compressed file, or, where no filter took it either,
    // something this libarchive does not know.
    if (gzip_ || l->archive_filter_code(a_, 0) != ARCHIVE_FILTER_NONE) return ok;
    return unknown;
  }

  // Members come one after another; the only file of an archive may turn
  // out to be that only at its end, and is then reached by a second pass.
  long only = -1;
  int files = 0;
  for (long index = 0; r == ARCHIVE_OK || r == ARCHIVE_WARN; ++index) {
    if (l->archive_entry_filetype(e) == AE_IFREG) {
      const char* name = l->archive_entry_pathname(e);
      if (name && dayname(name)) {
        member_ = name;
        return l->archive_entry_is_encrypted(e) ? encrypted : ok;
      }
      if (files++ == 0) only = index;
    }
    r = l->archive_read_next_header(a_, &e);
  }
  if (r != ARCHIVE_EOF) return l->archive_read_has_encrypted_entries(a_) > 0 ? encrypted : damaged;
  if (files == 0) return nofile;
  if (files > 1) return nolist;

  if (!start()) return damaged;
  for (long index = 0; index <= only; ++index)
    if (l->archive_read_next_header(a_, &e) < ARCHIVE_WARN) return damaged;
  const char* name = l->archive_entry_pathname(e);
  member_ = name ? name : "";
  return l->archive_entry_is_encrypted(e) ? encrypted : ok;
}

long Archive::read(char* buf, std::size_t n) {
  const la_ssize_t got = lib()->archive_read_data(a_, buf, n);
  return got < 0 ? -1 : static_cast<long>(got);
}
