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
Status refuse(Source& s, std::string why, Status status, Source::Refusal kind) {
  s.why = std::move(why);
  s.refusal = kind;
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
Status openarchive(int fd, const std::string& path, Source& s, bool& isarchive, Want want) {
  const std::string name(lastpart(path));
  isarchive = true;
  auto archive = std::make_unique<Archive>();
  const Archive::Outcome opened = archive->open(fd, name, want);
  s.member = archive->seenmember();
  const std::string& at = archive->culprit();
  const std::string unpackfirst = std::string(", which ") + title + " cannot read: unpack it first.";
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
                    Status::input, Source::Refusal::foreign);
    case Archive::unknown:
      return refuse(s, at + " is " + archive->what() + unpackfirst, Status::input, Source::Refusal::foreign);
    case Archive::arc:
      return refuse(s, at + " is an ARC archive" + unpackfirst, Status::input, Source::Refusal::foreign);
    case Archive::arj:
      return refuse(s, at + " is an ARJ archive" + unpackfirst, Status::input, Source::Refusal::foreign);
    case Archive::toodeep:
      return refuse(s, at + " is " + archive->what() + " inside " + std::to_string(deepest) + " archives" + unpackfirst,
                    Status::input, Source::Refusal::foreign);
    case Archive::nested:
      return refuse(s, at + " is " + archive->what() + " inside another" + unpackfirst, Status::input, Source::Refusal::foreign);
    case Archive::encrypted:
      return refuse(s, at + " is encrypted" + unpackfirst, Status::read, Source::Refusal::foreign);
    case Archive::nofile:
      return refuse(s, at + " is an archive that holds no file.", Status::input, Source::Refusal::notlist);
    case Archive::nolist:
      return refuse(s, at + " holds several files, and none is named like a nodelist (NAME.123).", Status::input,
                    Source::Refusal::notlist);
    case Archive::onlydiff:
      return refuse(s, path + " is a nodediff, not a nodelist: name it with -u.", Status::input, Source::Refusal::nodiff);
    case Archive::damaged:
      return refuse(s, archive->why(), Status::read, Source::Refusal::damaged);
  }
  s.name = archive->name();
  s.container = archive->containers();
  s.named = !s.container.empty();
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

// A list refused for being a nodediff: a diff of the week named as the
// source would give an extract of no nodes.
Status nodiff(Source& s, const std::string& path) {
  return refuse(s, path + " is a nodediff, not a nodelist: name it with -u.", Status::input, Source::Refusal::nodiff);
}

// A list refused for a first line that is no text.
Status notalist(Source& s) {
  return refuse(s, s.name + " is not a nodelist", Status::input, Source::Refusal::notlist);
}

}  // namespace

Status openfile(const std::string& path, Source& s, Want want, Use use) {
  s.fd = openread(path);
  if (s.fd < 0 || !descinfo(s.fd, s.info)) {
    const int error = errno;
    // Windows does not open a folder for reading at all.
    FileInfo there;
    if (s.fd < 0 && pathinfo(path, there) && there.kind == FileInfo::folder)
      return refuse(s, path + " is a folder.", Status::input, Source::Refusal::notlist);
    return refuse(s, cannot("read", path, error), Status::input, Source::Refusal::unreadable);
  }
  // A directory opens, but reads fail later: refuse it before the extract
  // is created, so an existing extract is not truncated for nothing.
  if (s.info.kind == FileInfo::folder) return refuse(s, path + " is a folder.", Status::input, Source::Refusal::notlist);

  const std::string name(lastpart(path));
  const std::string first = head(s.fd, s.info);
  switch (packing(first)) {
    case Packing::arc:
      return refuse(s, name + " is an ARC archive, which " + title + " cannot read: unpack it first.", Status::input,
                    Source::Refusal::foreign);
    case Packing::arj:
      return refuse(s, name + " is an ARJ archive, which " + title + " cannot read: unpack it first.", Status::input,
                    Source::Refusal::foreign);
    case Packing::archive: {
      bool isarchive = false;
      const Status opened = openarchive(s.fd, path, s, isarchive, want);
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
  // A regular file shows its first lines in the bytes read already; a pipe
  // or a device only in the reader's buffer, where they stay to be read.
  if (s.info.kind == FileInfo::regular) {
    if (binaryline(first)) return notalist(s);
    return diffhead(first, first.size() < packinghead) ? nodiff(s, path) : Status::ok;
  }
  std::string_view line;
  const Reader::Next got = s.reader->next(line);
  if ((got == Reader::Next::line || got == Reader::Next::piece || got == Reader::Next::last) && binaryline(line))
    return notalist(s);
  return got == Reader::Next::line && diffhead(s.reader->buffer(), false) ? nodiff(s, path) : Status::ok;
}

std::string Source::reading() const {
  return container.empty() ? name : name + " from " + container;
}
