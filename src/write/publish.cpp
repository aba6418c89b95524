#include "write/publish.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "messages.h"
#include "paths.h"
#include "signals.h"

namespace {

// Follows symbolic links from path to the name of the file they end at,
// which need not exist yet: the extract replaces that file and the links
// stay. Stops where a link cannot be read, and at a name of one of this
// process's descriptors, setting fd to it (else to -1): what it names is
// the descriptor as it stands, not a file to replace.
std::string followlinks(std::string path, int& fd) {
  for (int hops = 0; hops < 40; ++hops) {
    fd = descriptorname(path);
    if (fd >= 0) return path;
    std::string link;
    if (!linktarget(path, link)) return path;
    if (link[0] == '/') {
      path = link;
    } else {
      path = std::string(folderpart(path)) + link;
    }
  }
  return path;
}

// The part of target's name that its temporary name takes: as much as
// keeps ".NAME.XXXXXX" a name the folder takes whenever NAME itself is one.
std::string temporarybase(const std::string& target) {
  std::string base(lastpart(target));
  const std::size_t keep = std::max<std::size_t>(1, namemax(std::string(folderpart(target))) - 8);
  if (base.size() > keep) {
    base.resize(keep);
    // Not in the middle of a character of UTF-8.
    while (base.size() > 1 && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80) base.pop_back();
    if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0) base.pop_back();
  }
  return base;
}

}  // namespace

bool isstandardoutput(const std::string& path) {
  int given = -1;
  followlinks(path, given);
  FileInfo st, so;
  if (given >= 0 ? !descinfo(given, st) : !pathinfo(path, st)) return false;
  return descinfo(1, so) && samefile(st, so);
}

int Publication::refuse(const std::string& path, std::string why) {
  why_ = "Cannot write the list to " + path + ": " + std::move(why) + ".";
  return -1;
}

int Publication::fail(std::string why) {
  why_ = std::move(why);
  return -1;
}

namespace {

std::string isthesource(const std::string& path) {
  return path + " is the source: it is never written over.";
}

}  // namespace

int Publication::open(const std::string& path, const FileInfo& source, Kind kind) {
  why_.clear();
  shown_ = path;
  const bool kept = kind == Kind::keptlist;
  if (path.empty()) return fail(kept ? "No list to write: name one with -w." : "No extract to write: name one with -d.");
  // A descriptor named as a path is written as it stands, at its offset and
  // in its mode, as any filter writes to it: nothing it held is lost, no
  // file is put in its place.
  int given = -1;
  const std::string real = followlinks(path, given);
  if (given >= 0) return throughdescriptor(given, source, path);

  // The source must never be written, whatever the path that names it; the
  // check comes before anything at the path is touched. A kept list may
  // take its place, by a rename.
  FileInfo st;
  const bool exists = pathinfo(path, st);
  if (!exists && errno != ENOENT) return kept ? refuse(path, std::strerror(errno)) : fail(cannot("open", path, errno));
  if (exists && samefile(st, source) && !kept) return fail(isthesource(path));
  if (exists && st.kind == FileInfo::folder) return fail(path + " is a folder.");

  // Screen text inside the extract would spoil it, and a stream cannot be
  // put in place by a rename: both are written where they are. A kept list
  // is never written over a file in place: a failed run would leave it
  // half written, and it may be the only copy of the list.
  FileInfo so;
  screen_ = exists && descinfo(1, so) && samefile(st, so);
  const char* const inplace = "it would be written in place";
  if (exists && st.kind != FileInfo::regular) return openinplace(path, source, -1);
  if (screen_) return kept ? refuse(path, inplace) : openinplace(path, source, -1);

  // A path that is no plain name for its file (one under /proc, say)
  // cannot be renamed over; it is written in place.
  FileInfo rs;
  if (exists && (!pathinfo(real, rs) || !samefile(rs, st)))
    return kept ? refuse(path, inplace) : openinplace(path, source, -1);
  // An existing extract must be one the user may write, as for an open in
  // place; the descriptor serves for that too, should no temporary file be
  // possible.
  int fd = -1;
  if (exists) {
    fd = openwrite(real);
    if (fd < 0) return kept ? refuse(path, std::strerror(errno)) : fail(cannot("open", path, errno));
    if (!descinfo(fd, rs) || (samefile(rs, source) && !kept) || !samefile(rs, st)) {
      closefile(fd);
      return fail(samefile(rs, source) ? isthesource(path) : path + " changed while it was opened.");
    }
  }

  if (lastpart(real).empty()) {
    if (fd >= 0) closefile(fd);
    return kept ? refuse(path, inplace) : openinplace(path, source, -1);
  }
  int tfd;
  {
    const HoldInterrupts hold;
    tfd = createtemp(std::string(folderpart(real)), temporarybase(real), temp_);
    if (tfd >= 0) slot_ = droponsignal(temp_.c_str());
  }
  if (tfd < 0) {
    temp_.clear();
    if (kept) {
      const std::string folder(folderpart(real));
      const std::string why = std::strerror(errno);
      if (fd >= 0) closefile(fd);
      return refuse(path, "no new file can be made in " + (folder.empty() ? std::string(".") : folder) + " (" +
                              why + "), and the list is never written in place");
    }
    // No file can be made in that folder, but the extract itself may be
    // writable: it is written in place as it always was.
    return openinplace(real, source, fd);
  }
  if (kept) {
    // The descriptor returned is the writer's to close: the list is synced
    // through one of its own, on the same open file.
    syncfd_ = duplicate(tfd);
    if (syncfd_ < 0) {
      const std::string why = std::strerror(errno);
      closefile(tfd);
      if (fd >= 0) closefile(fd);
      const HoldInterrupts hold;
      forgetdrop(slot_);
      removefile(temp_);
      temp_.clear();
      return refuse(path, why);
    }
  }
  if (exists) {
    // The new file takes the old one's owner (where allowed) and mode.
    takeattributes(tfd, st);
    closefile(fd);
  } else {
    newattributes(tfd);
  }
  target_ = real;
  return tfd;
}

int Publication::throughdescriptor(int fd, const FileInfo& source, const std::string& path) {
  FileInfo st;
  if (!writable(fd)) return fail(cannot("write", path, EBADF));
  if (!descinfo(fd, st)) return fail(cannot("open", path, errno));
  if (samefile(st, source)) return fail(isthesource(path));
  FileInfo so;
  screen_ = descinfo(1, so) && samefile(st, so);
  return duplicate(fd);
}

int Publication::openinplace(const std::string& path, const FileInfo& source, int fd) {
  // A stream opens write-only, as any writer opens it: a FIFO then waits
  // for its reader, and one that leaves makes the next write fail.
  if (fd < 0) fd = openwrite(path);
  if (fd < 0) return fail(cannot("open", shown_, errno));
  FileInfo st;
  if (!descinfo(fd, st) || samefile(st, source)) {
    const int error = errno;
    closefile(fd);
    return fail(samefile(st, source) ? isthesource(shown_) : cannot("open", shown_, error));
  }
  // Truncating only a file that has something to lose spares ext4 writing
  // a new file back at its close; and it waits for the first byte, so that
  // a run refused before it leaves the file as it was.
  truncate_ = st.kind == FileInfo::regular && st.size > 0 ? fd : -1;
  return fd;
}

Publication::~Publication() {
  if (syncfd_ >= 0) closefile(syncfd_);
  if (temp_.empty()) return;
  const HoldInterrupts hold;
  forgetdrop(slot_);
  removefile(temp_);
}

bool Publication::settle() {
  // A kept list may replace the only copy of the list: its bytes reach the
  // disk before its name does, or a crash could leave the name on an empty
  // or half written file.
  if (syncfd_ < 0) return settled_;
  settled_ = syncfile(syncfd_);
  if (!settled_) why_ = cannot("sync", shown_, errno);
  const bool closed = closefile(syncfd_);
  if (!closed && settled_) why_ = cannot("close", shown_, errno);
  settled_ = closed && settled_;
  syncfd_ = -1;
  kept_ = true;
  return settled_;
}

bool Publication::start() {
  if (truncate_ < 0) return true;
  const int fd = truncate_;
  truncate_ = -1;
  if (truncatefile(fd)) return true;
  why_ = cannot("write", shown_, errno);
  return false;
}

bool Publication::stamp(const FileTime& when) {
  return syncfd_ < 0 || setmodified(syncfd_, when);
}

bool Publication::rename() {
  if (temp_.empty()) return true;
  // A list that cannot be synced is not published.
  const bool renamed = settled_ && replacefile(temp_, target_);
  if (settled_ && !renamed) why_ = cannot("rename", shown_, errno);
  forgetdrop(slot_);
  if (!renamed) removefile(temp_);
  temp_.clear();
  renamed_ = renamed;
  return renamed;
}

void Publication::synced() {
  // The rename itself lasts only once the folder is on the disk. The list
  // is in place by now, whole, and the old one would be whole too should
  // the rename be lost: a folder that cannot be synced (one the user may
  // not read, a file system without it) does not fail the run.
  if (renamed_ && kept_) syncfolder(std::string(folderpart(target_)));
  renamed_ = false;
}

bool Publication::publish() {
  // On the disk first, where it is to be: a file that fails to sync is not
  // renamed, and rename() then takes its temporary file away.
  const bool settled = settle();
  bool renamed = false;
  {
    const HoldInterrupts hold;
    renamed = rename();
  }
  synced();
  return settled && renamed;
}
