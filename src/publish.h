// The extract file from its opening to its publication. A regular file is
// written under a temporary name in its own folder and takes its real name
// only when the run has succeeded, so that a failed or interrupted run
// leaves an existing extract exactly as it was.
#pragma once

#include <string>

#include "platform.h"

// Whether path names the program's own standard output, as isscreen()
// finds once the extract is open; for messages before it is.
bool isstandardoutput(const std::string& path);

class Publication {
 public:
  Publication() = default;
  // A file that was not published is removed.
  ~Publication();
  Publication(const Publication&) = delete;
  Publication& operator=(const Publication&) = delete;

  // Opens the extract named path; source is the status of the open source.
  // Returns the descriptor to write it through (the caller's to close), or
  // -1 when path names the source or a folder, or cannot be written. A
  // pipe, FIFO or device is opened write-only and written as a stream (a
  // FIFO waits here for its reader). With replacesource, path may name the
  // source when the file is put in its place by a rename, as the list kept
  // current is: its bytes are never written over.
  int open(const std::string& path, const FileInfo& source, bool replacesource = false);

  // The file that publish() replaces; empty when written in place.
  const std::string& target() const { return target_; }

  // True when the extract is the program's own standard output, which must
  // then carry nothing but the extract: the messages go to standard error.
  bool isscreen() const { return screen_; }

  // Gives the file, written and closed, its real name. False when that
  // fails: the temporary file is then gone and the target untouched.
  bool publish();

 private:
  int openinplace(const std::string& path, const FileInfo& source, int fd);
  int throughdescriptor(int fd, const FileInfo& source);

  std::string target_;  // the name the temporary file is renamed to
  std::string temp_;    // the temporary file, empty when written in place
  int slot_ = -1;       // of temp_ among the files a signal removes
  bool screen_ = false;
};
