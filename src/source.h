// Opening the source that -s names: a plain file, the nodelist inside an
// archive, or the newest list of a folder, and the names the run gives it.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "packed.h"

// An open source, ready for the reader.
struct Source {
  std::FILE* stream = nullptr;       // the nodelist's bytes
  std::unique_ptr<Archive> archive;  // what stream reads from, for an archive; outlives it
  struct stat st {};            // the file opened (the archive itself, for an archive)
  std::string infoname;         // the path whose base name the info block names
  std::string screenline;       // what the screen says is read, or empty for a plain -s file
};

// Opens the source for path. Refusals end the run: 2 when there is nothing
// to read (with a line first saying why, for an archive), 8 when an archive
// is damaged.
Source opensource(const std::string& path);

// A stdio stream that reads archive's nodelist; null when none can be made.
std::FILE* archivestream(Archive& archive);

// The last component of path, as it is spelled.
std::string lastpart(const std::string& path);
