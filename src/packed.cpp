#include "packed.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "ascii.h"

// The versioned soname, as the package that provides it names it; a build
// for tests may point it at a library that is not there.
#ifndef SEGRAKER_LIBARCHIVE
#define SEGRAKER_LIBARCHIVE "libarchive.so.13"
#endif

namespace {

bool startswith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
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

// The few libarchive functions used, looked up once in the library loaded
// at the first archive. A missing library or function leaves it unloaded.
struct Lib {
#define SEGRAKER_ARCHIVE_FUNCTIONS(X)                                                      \
  X(archive_read_new) X(archive_read_free) X(archive_read_open_fd)                         \
  X(archive_read_next_header) X(archive_read_data) X(archive_format) X(archive_filter_code) \
  X(archive_read_support_filter_gzip) X(archive_read_support_filter_bzip2)                 \
  X(archive_read_support_filter_xz) X(archive_read_support_filter_zstd)                    \
  X(archive_read_support_format_zip) X(archive_read_support_format_7zip)                   \
  X(archive_read_support_format_rar) X(archive_read_support_format_rar5)                   \
  X(archive_read_support_format_lha) X(archive_read_support_format_cab)                    \
  X(archive_read_support_format_raw) X(archive_entry_pathname) X(archive_entry_filetype)
#define SEGRAKER_DECLARE(f) decltype(&::f) f = nullptr;
  SEGRAKER_ARCHIVE_FUNCTIONS(SEGRAKER_DECLARE)
#undef SEGRAKER_DECLARE
  bool loaded = false;
};

const Lib* lib() {
  static Lib l;
  static bool tried = false;
  if (!tried) {
    tried = true;
    void* h = dlopen(SEGRAKER_LIBARCHIVE, RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
    bool all = true;
    // A data pointer from dlsym becomes a function pointer by copying its
    // bytes, the one conversion that ISO C++ leaves no doubt about.
#define SEGRAKER_LOOKUP(f)                                      \
  if (void* p = dlsym(h, #f)) std::memcpy(&l.f, &p, sizeof p); \
  else all = false;
    SEGRAKER_ARCHIVE_FUNCTIONS(SEGRAKER_LOOKUP)
#undef SEGRAKER_LOOKUP
    l.loaded = all;
  }
  return l.loaded ? &l : nullptr;
}

// libarchive reads the file in blocks of this size.
constexpr std::size_t blocksize = 256 * 1024;

}  // namespace

Packing packing(std::string_view h) {
  using namespace std::literals;
  // What libarchive reads, by the magic number each format starts with.
  static constexpr std::string_view magics[] = {
      "PK\x03\x04"sv, "PK\x05\x06"sv, "PK\x07\x08"sv,  // ZIP: a member, an empty archive, a split one
      "7z\xbc\xaf\x27\x1c"sv,                          // 7-Zip
      "Rar!\x1a\x07"sv,                                // RAR 1.5 to 5
      "MSCF\0\0\0\0"sv,                                // CAB
      "\x1f\x8b"sv,                                    // gzip
      "\xfd" "7zXZ\0"sv,                               // xz
      "\x28\xb5\x2f\xfd"sv,                            // zstd
  };
  for (std::string_view m : magics)
    if (startswith(h, m)) return Packing::archive;
  if (h.size() >= 4 && startswith(h, "BZh") && h[3] >= '1' && h[3] <= '9') return Packing::archive;
  if (lhaheader(h)) return Packing::archive;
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
  for (std::string_view suffix : {".gz", ".bz2", ".xz", ".zst"}) {
    if (name.size() <= suffix.size()) continue;
    if (sameascii(name.substr(name.size() - suffix.size()), suffix)) return name.substr(0, name.size() - suffix.size());
  }
  return name;
}

Archive::~Archive() {
  finish();
  if (fd_ >= 0) close(fd_);
}

void Archive::finish() {
  if (a_) lib()->archive_read_free(a_);
  a_ = nullptr;
}

// A fresh reader at the start of the file. The formats are the ones
// packing() lets through; raw takes a single compressed file, and also
// anything the others turn down, which open() then hands back as plain.
bool Archive::start() {
  const Lib& l = *lib();
  finish();
  if (lseek(fd_, 0, SEEK_SET) != 0) return false;
  a_ = l.archive_read_new();
  if (!a_) return false;
  for (auto support : {l.archive_read_support_filter_gzip, l.archive_read_support_filter_bzip2,
                       l.archive_read_support_filter_xz, l.archive_read_support_filter_zstd,
                       l.archive_read_support_format_zip, l.archive_read_support_format_7zip,
                       l.archive_read_support_format_rar, l.archive_read_support_format_rar5,
                       l.archive_read_support_format_lha, l.archive_read_support_format_cab,
                       l.archive_read_support_format_raw})
    if (support(a_) < ARCHIVE_WARN) return false;
  return l.archive_read_open_fd(a_, fd_, blocksize) == ARCHIVE_OK;
}

Archive::Status Archive::open(int fd) {
  const Lib* l = lib();
  if (!l) return nolibrary;
  if (fd_ < 0) fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0 || !start()) return damaged;

  struct archive_entry* e = nullptr;
  int r = l->archive_read_next_header(a_, &e);
  if (r < ARCHIVE_WARN) return damaged;
  if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
    if ((l->archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW)
      return l->archive_filter_code(a_, 0) == ARCHIVE_FILTER_NONE ? notarchive : ok;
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
        return ok;
      }
      if (files++ == 0) only = index;
    }
    r = l->archive_read_next_header(a_, &e);
  }
  if (r != ARCHIVE_EOF) return damaged;
  if (files == 0) return nofile;
  if (files > 1) return nolist;

  if (!start()) return damaged;
  for (long index = 0; index <= only; ++index)
    if (l->archive_read_next_header(a_, &e) < ARCHIVE_WARN) return damaged;
  const char* name = l->archive_entry_pathname(e);
  member_ = name ? name : "";
  return ok;
}

long Archive::read(char* buf, std::size_t n) {
  const la_ssize_t got = lib()->archive_read_data(a_, buf, n);
  return got < 0 ? -1 : static_cast<long>(got);
}
