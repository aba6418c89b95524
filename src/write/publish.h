// The extract file from its opening to its publication. A regular file is
// written under a temporary name in its own folder and takes its real name
// only when the run has succeeded, so that a failed or interrupted run
// leaves an existing extract exactly as it was.
#pragma once

#include <string>

#include "platform/platform.h"

// Whether path names the program's own standard output, as isscreen()
// finds once the extract is open; for messages before it is.
bool isstandardoutput(const std::string& path);

class Publication {
 public:
  // What is published: an extract, which can always be cut again, or the
  // list that -w keeps, which may replace the only copy of the source.
  enum class Kind { extract, keptlist };

  Publication() = default;
  // A file that was not published is removed.
  ~Publication();
  Publication(const Publication&) = delete;
  Publication& operator=(const Publication&) = delete;

  // Opens the extract named path; source is the status of the open source.
  // Returns the descriptor to write it through (the caller's to close), or
  // -1 when path names the source or a folder, or cannot be written. A
  // pipe, FIFO or device is opened write-only and written as a stream (a
  // FIFO waits here for its reader). A kept list may name the source, which
  // is then replaced by a rename; it is never written in place over a
  // regular file, so where no new file can be made beside it, or it cannot
  // be renamed over, the open fails. why() then says so.
  int open(const std::string& path, const FileInfo& source, Kind kind = Kind::extract);

  // Why the last open, sync or rename failed, as the line the screen
  // shows: "Cannot open out/seg.txt: Permission denied.", "out/ is a
  // folder.", or for a kept list "Cannot write the list to nl/NODELIST.307:
  // ...". Empty when nothing failed.
  const std::string& why() const { return why_; }

  // The file that publish() replaces; empty when written in place.
  const std::string& target() const { return target_; }

  // True when the extract is the program's own standard output, which must
  // then carry nothing but the extract: the messages go to standard error.
  bool isscreen() const { return screen_; }

  // Puts a kept list, written and closed, on the disk: called for it
  // before anything of the run is published, so that a list that cannot
  // be synced leaves every output as it was. False when that fails (its
  // publish() then fails too); true for an extract, which is not waited
  // for.
  bool settle();

  // Before the first byte is written: a file written in place is cut to
  // nothing only now, so that a run refused before it writes leaves it as
  // it was. False when that fails (why() says why).
  bool start();

  // Gives the file, written and closed, the modification time when, before
  // it is settled: a kept list takes the time of the newest file it was
  // made from, so that a re-issue that arrives later, with the hub's own
  // file time, is still the newer. False when that fails.
  bool stamp(const FileTime& when);

  // Gives the file, written and closed, its real name. A kept list is put
  // on the disk first and its folder after, so that a crash cannot leave
  // its name on a file not yet written; an extract, which can be cut
  // again, is not waited for. False when that fails: the temporary file is
  // then gone and the target untouched.
  bool publish();

  // publish() in two halves, for a caller that puts several files in place
  // as one step: the rename, made with the interrupts held by the caller
  // once the file is settled, and the sync of the folder after it.
  bool rename();
  void synced();

 private:
  int openinplace(const std::string& path, const FileInfo& source, int fd);
  int refuse(const std::string& path, std::string why);
  int fail(std::string why);
  int throughdescriptor(int fd, const FileInfo& source, const std::string& path);

  std::string shown_;   // the path as given
  std::string target_;  // the name the temporary file is renamed to
  std::string temp_;    // the temporary file, empty when written in place
  int slot_ = -1;       // of temp_ among the files a signal removes
  int syncfd_ = -1;     // a kept list's temporary file, kept open to sync it once written
  bool settled_ = true; // no kept list, or one on the disk
  bool kept_ = false;   // a kept list, synced: its folder is synced after the rename
  bool renamed_ = false; // renamed, its folder not yet synced
  int truncate_ = -1;    // a file written in place, not yet cut to nothing (the caller's descriptor)
  bool screen_ = false;
  std::string why_;
};
