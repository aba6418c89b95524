#include "read/source.h"

#include <algorithm>
#include <cerrno>

#include "messages.h"
#include "paths.h"
#include "platform/platform.h"
#include "read/newest.h"
#include "read/nodediff.h"

namespace {

// A refusal that the screen explains, even when quiet.
Status refuse(Source& s, std::string why, Status status) {
  s.why = std::move(why);
  return status;
}

// The first bytes of a regular file, read without moving its offset; empty
// for anything else, or when they cannot be read (the reader then meets the
// same failure and reports it).
std::string head(int fd, const FileInfo& info) {
  if (info.kind != FileInfo::regular) return {};
  std::string buf(packinghead, '\0');
  const long n = readat(fd, buf.data(), buf.size(), 0);
  buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return buf;
}

// Whether the file at path starts as an extract's first line does.
bool isextract(const std::string& path) {
  static constexpr std::string_view mark = ";A Extracted ";
  char buf[mark.size()];
  const int fd = openread(path);
  if (fd < 0) return false;
  const long n = readat(fd, buf, sizeof buf, 0);
  closefile(fd);
  return n == static_cast<long>(sizeof buf) && std::string_view(buf, sizeof buf) == mark;
}

}  // namespace

Source::~Source() {
  close();
}

bool Source::close() {
  // The reader goes before the archive it reads from.
  reader.reset();
  archive.reset();
  if (fd < 0) return true;
  const int f = fd;
  fd = -1;
  return closefile(f);
}

namespace {

// Opens what want asks for in the archive that fd holds, filling in the
// stream and the names of s; sets isarchive false when libarchive finds no
// archive in it after all, which leaves fd at its start for the plain
// reader.
Status openarchive(int fd, const std::string& name, Source& s, bool& isarchive, Want want) {
  isarchive = true;
  auto archive = std::make_unique<Archive>();
  const Archive::Outcome opened = archive->open(fd, name, want);
  const std::string& at = archive->culprit();
  const std::string cannot = std::string(", which ") + title + " cannot read: unpack it first.";
  switch (opened) {
    case Archive::ok:
      break;
    case Archive::notarchive:
      isarchive = false;
      return seekto(fd, 0) ? Status::ok : Status::input;
    case Archive::nolibrary:
      return refuse(s,
                    at + " is an archive: reading archives needs libarchive (Debian package libarchive13 or "
                         "libarchive13t64).",
                    Status::input);
    case Archive::unknown:
      return refuse(s, at + " is " + archive->what() + cannot, Status::input);
    case Archive::arc:
      return refuse(s, at + " is an ARC archive" + cannot, Status::input);
    case Archive::arj:
      return refuse(s, at + " is an ARJ archive" + cannot, Status::input);
    case Archive::toodeep:
      return refuse(s, at + " is " + archive->what() + " inside " + std::to_string(deepest) + " archives" + cannot,
                    Status::input);
    case Archive::nested:
      return refuse(s, at + " is " + archive->what() + " inside another" + cannot, Status::input);
    case Archive::encrypted:
      return refuse(s, at + " is encrypted" + cannot, Status::read);
    case Archive::nofile:
      return refuse(s, at + " is an archive that holds no file.", Status::input);
    case Archive::nolist:
      return refuse(s, at + " holds several files, and none is named like a nodelist (NAME.123).", Status::input);
    case Archive::damaged:
      return refuse(s, archive->why(), Status::read);
  }
  s.name = archive->name();
  s.container = archive->containers();
  s.infoname = archive->infoname();
  // A member is read as a stream, through the buffer.
  s.reader = std::make_unique<Reader>(*archive);
  s.archive = std::move(archive);
  return Status::ok;
}

// Whether a list's first line, of which head holds the start, holds a NUL
// byte in its first packinghead bytes, as no text does: a packed file of a
// kind not told by its first bytes, say, whose extract would be nonsense
// under status 0. So much is at hand for every source without reading on.
bool binaryline(std::string_view head) {
  const std::size_t lf = head.find('\n');
  return head.substr(0, std::min(lf, packinghead)).find('\0') != std::string_view::npos;
}

// A list refused for a first line that is no text.
Status notalist(Source& s) {
  return refuse(s, s.name + " is not a nodelist", Status::input);
}

// Whether the file at path starts as a nodediff does: its second line is a
// command. An archive is looked into.
bool isnodediff(const std::string& path) {
  Source s;
  if (openfile(path, s) != Status::ok) return false;
  Reader& in = *s.reader;
  std::string_view line;
  if (in.next(line) != Reader::Next::line) return false;
  in.consume(line.size());
  const Reader::Next got = in.next(line);
  return secondline(got, line) == Second::command;
}

}  // namespace

Status openfile(const std::string& path, Source& s, Want want, Use use) {
  s.fd = openread(path);
  if (s.fd < 0) return Status::input;
  // A directory opens, but reads fail later: refuse it before the extract
  // is created, so an existing extract is not truncated for nothing.
  if (!descinfo(s.fd, s.info) || s.info.kind == FileInfo::folder) return Status::input;

  const std::string name(lastpart(path));
  const std::string first = head(s.fd, s.info);
  switch (packing(first)) {
    case Packing::arc:
      return refuse(s, name + " is an ARC archive, which " + title + " cannot read: unpack it first.", Status::input);
    case Packing::arj:
      return refuse(s, name + " is an ARJ archive, which " + title + " cannot read: unpack it first.", Status::input);
    case Packing::archive: {
      bool isarchive = false;
      const Status opened = openarchive(s.fd, name, s, isarchive, want);
      if (opened != Status::ok) return opened;
      if (isarchive) return want == Want::list && binaryline(s.archive->head()) ? notalist(s) : Status::ok;
      break;
    }
    case Packing::plain:
      break;
  }
  s.name = name;
  s.infoname = path;
  s.reader = std::make_unique<Reader>(s.fd, 0, use);
  if (want != Want::list) return Status::ok;
  // A regular file shows its first line in the bytes read already; a pipe
  // or a device only in the reader's buffer, where it stays to be read.
  if (s.info.kind == FileInfo::regular) return binaryline(first) ? notalist(s) : Status::ok;
  std::string_view line;
  const Reader::Next got = s.reader->next(line);
  return (got == Reader::Next::line || got == Reader::Next::piece || got == Reader::Next::last) && binaryline(line)
             ? notalist(s)
             : Status::ok;
}

std::string Source::reading() const {
  return container.empty() ? name : name + " from " + container;
}

Status opensource(const std::string& path, const std::string& destination, Source& s, Use use) {
  FileInfo there;
  if (pathinfo(path, there) || errno != ENOENT) {
    const Status opened = openfile(path, s, Want::list, use);
    s.named = opened == Status::ok && !s.container.empty();
    return opened;
  }
  // A folder where the extracts are kept beside the lists they came from,
  // and where the nodediffs may share the lists' name: neither this run's
  // extract, nor an earlier one, nor a diff is the newest list.
  FileInfo dest;
  const bool hasdest = pathinfo(destination, dest);
  const std::string actual = newestlist(path, [&](const std::string& candidate, const FileInfo& info) {
    return !(hasdest && samefile(info, dest)) && !isextract(candidate) && !isnodediff(candidate);
  });
  if (actual.empty()) return Status::input;
  const Status opened = openfile(actual, s, Want::list, use);
  s.named = opened == Status::ok;
  return opened;
}
