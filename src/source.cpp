#include "source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "messages.h"
#include "newest.h"
#include "paths.h"

namespace {

// Holds a descriptor until the run either hands it on or ends early.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

// Says on the screen, even when quiet, why the source is refused, then ends
// the run with code.
[[noreturn]] void refuse(const std::string& why, int code) {
  std::printf("%s\n", why.c_str());
  helpscrn(code);
}

// The first bytes of a regular file, read without moving its offset; empty
// for anything else, or when they cannot be read (the reader then meets the
// same failure and reports it).
std::string head(int fd, const struct stat& st) {
  char buf[packinghead];
  if (!S_ISREG(st.st_mode)) return {};
  const ssize_t n = pread(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

Source::~Source() {
  // A run that ends early by unwinding (the fuzz target's) closes it here;
  // the reader goes before the archive it reads from.
  reader.reset();
  close();
}

bool Source::close() {
  reader.reset();
  archive.reset();
  if (fd < 0) return true;
  const int f = fd;
  fd = -1;
  return ::close(f) == 0;
}

namespace {

// Opens the nodelist in the archive that fd holds, filling in the stream
// and the names of s; false when libarchive finds no archive in it after
// all, which leaves fd at its start for the plain reader.
bool openarchive(int fd, const std::string& name, Source& s) {
  auto archive = std::make_unique<Archive>();
  switch (archive->open(fd)) {
    case Archive::ok:
      break;
    case Archive::notarchive:
      if (lseek(fd, 0, SEEK_SET) != 0) helpscrn(2);
      return false;
    case Archive::nolibrary:
      refuse(name + " is an archive: reading archives needs libarchive (Debian package libarchive13).", 2);
    case Archive::nofile:
      refuse(name + " is an archive that holds no file.", 2);
    case Archive::nolist:
      refuse(name + " holds several files, and none is named like a nodelist (NAME.123).", 2);
    case Archive::damaged:
      helpscrn(8);
  }
  // A single compressed file is named by its own name, less the suffix of
  // its compression.
  const std::string& member = archive->member();
  const std::string inner = member.empty() ? std::string(uncompressedname(name)) : std::string(lastpart(member));
  s.infoname = member.empty() ? inner : member;
  s.screenline = "Reading " + inner + " from " + name;
  // A member is read as a stream, through the buffer.
  s.reader = std::make_unique<Reader>(*archive);
  s.archive = std::move(archive);
  return true;
}

}  // namespace

Source opensource(const std::string& path) {
  Source s;
  std::string actual = path;
  bool chosen = false;
  Fd fd{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0 && errno == ENOENT) {
    actual = newestlist(path);
    if (actual.empty()) helpscrn(2);
    chosen = true;
    fd.fd = open(actual.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd.fd < 0) helpscrn(2);
  s.fd = fd.release();
  // A directory opens, but reads fail later: refuse it before the extract
  // is created, so an existing extract is not truncated for nothing.
  if (fstat(s.fd, &s.st) != 0 || S_ISDIR(s.st.st_mode)) helpscrn(2);

  const std::string name(lastpart(actual));
  switch (packing(head(s.fd, s.st))) {
    case Packing::arc:
      refuse(name + " is an ARC archive, which " + title + " cannot read: unpack it first.", 2);
    case Packing::arj:
      refuse(name + " is an ARJ archive, which " + title + " cannot read: unpack it first.", 2);
    case Packing::archive:
      if (openarchive(s.fd, name, s)) return s;
      break;
    case Packing::plain:
      break;
  }
  s.infoname = actual;
  if (chosen) s.screenline = "Reading " + name;
  s.reader = std::make_unique<Reader>(s.fd);
  return s;
}
