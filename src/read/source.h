// Opening the source that -s names: a plain file, the nodelist inside an
// archive, or the newest list of a folder, and the names the run gives it.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "read/reader.h"
#include "read/unpack.h"
#include "status.h"

// An open source, ready to be read. It holds the descriptor that its
// reader reads, so it stays where it was opened: it neither copies nor
// moves.
struct Source {
  Source() = default;
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Closes the file; false when that fails.
  bool close();

  int fd = -1;                       // the file opened (the archive itself, for an archive)
  std::unique_ptr<Archive> archive;  // where the nodelist's bytes come from, for an archive
  std::unique_ptr<Reader> reader;    // the nodelist's bytes
  FileInfo info;                     // what fd is
  std::string infoname;              // the path whose base name the info block names
  std::string name;                  // the list's file name as spelled (the member's, for an archive)
  std::string container;             // the archives' file names ("Z from ZIP"), or empty
  bool named = false;                // the screen names what is read (an archive's list; not a plain file)
  std::string why;                   // why the source is refused, for a refusal that says so

  // What a refusal was for, so that a folder of many files can tell a file
  // that is no list of its from one that may hold a list but cannot be
  // read.
  enum class Refusal {
    none,
    notlist,     // no list at all: no file in the archive, none named like a list, a first line that is no text
    nodiff,      // a list was wanted and the file (or the archive's only member of use) is a nodediff
    foreign,     // a kind of file or archive that cannot be read here (ARC, ARJ, an unknown format, too deep, encrypted)
    damaged,     // an archive that is damaged
    unreadable,  // the file cannot be opened or read (errno says why)
  };
  Refusal refusal = Refusal::none;
  std::string member;  // of a refused archive, the name of the first file it was seen to hold

  // "NAME", or "NAME from ARCHIVE", or "NAME from MEMBER from ARCHIVE".
  std::string reading() const;

  // Why the archive, once open, turned out damaged as it was read ("NAME
  // is damaged: REASON."); empty when it did not, or for a plain file.
  std::string damage() const { return archive ? archive->why() : std::string(); }
};

// Opens the file at path, a plain list or an archive that holds one (in
// archives as deep as an infopack), into s. want says which member of an
// archive is read, a list or a diff; a list whose first line holds a NUL
// byte, or that is a nodediff, is refused (Status::input, with s.why).
// Status::input when there is nothing to read, Status::read when an
// archive is damaged or encrypted (with s.why); s.refusal says which kind
// of refusal it was. use says what the run does with a plain file (see
// feed.h).
Status openfile(const std::string& path, Source& s, Want want = Want::list, Use use = Use::cut);
