// The extract file from its opening to its publication. A regular file is
// written under a temporary name in its own folder and takes its real name
// only when the run has succeeded, so that a failed or interrupted run
// leaves an existing extract exactly as it was.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

// Makes a closed pipe or a file-size limit a failing write instead of a
// signal that kills the run, for the screen and the extract alike.
void ignorewritesignals();

class Extract {
 public:
  // Opens the extract named path; source is the status of the open source.
  // Ends the run with code 3 when path names the source or a folder, or
  // cannot be written. A pipe, FIFO or device is opened write-only and
  // written as a stream (a FIFO waits here for its reader).
  Extract(const std::string& path, const struct stat& source);
  ~Extract();
  Extract(const Extract&) = delete;
  Extract& operator=(const Extract&) = delete;

  // The stream to write the extract to; it can seek when the file can.
  std::FILE* stream() const { return out_; }

  // True when the extract is the program's own standard output, which must
  // then carry nothing of the screen but error messages.
  bool isscreen() const { return screen_; }

  // Closes the extract and, when it was written under a temporary name,
  // renames it over the target. False when either fails; the temporary
  // file is then gone and the target untouched.
  bool publish();

 private:
  void openinplace(const std::string& path, const struct stat& source, int fd);

  std::FILE* out_ = nullptr;
  std::string target_;  // the name the temporary file is renamed to
  std::string temp_;    // the temporary file, empty when written in place
  bool screen_ = false;
};

// Removes the temporary file of an extract that is not yet published.
// Async-signal-safe, for a signal handler that ends the run.
void dropextract() noexcept;
