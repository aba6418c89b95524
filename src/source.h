// Opening the source that -s names: a plain file, the nodelist inside an
// archive, or the newest list of a folder, and the names the run gives it.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "packed.h"
#include "reader.h"

// An open source, ready to be read.
struct Source {
  Source() = default;
  ~Source();
  Source(Source&&) = default;

  // Closes the file; false when that fails.
  bool close();

  int fd = -1;                       // the file opened (the archive itself, for an archive)
  std::unique_ptr<Archive> archive;  // where the nodelist's bytes come from, for an archive
  std::unique_ptr<Reader> reader;    // the nodelist's bytes
  struct stat st {};                 // the status of fd
  std::string infoname;              // the path whose base name the info block names
  std::string screenline;            // what the screen says is read, or empty for a plain -s file
};

// Opens the source for path. Refusals end the run: 2 when there is nothing
// to read (with a line first saying why, for an archive), 8 when an archive
// is damaged.
Source opensource(const std::string& path);
