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
  bool named = false;                // the screen names what is read (not for a plain -s file)
  std::string why;                   // why the source is refused, for a refusal that says so

  // "NAME", or "NAME from ARCHIVE", or "NAME from MEMBER from ARCHIVE".
  std::string reading() const;

  // Why the archive, once open, turned out damaged as it was read ("NAME
  // is damaged: REASON."); empty when it did not, or for a plain file.
  std::string damage() const { return archive ? archive->why() : std::string(); }
};

// Opens the file at path, a plain list or an archive that holds one (in
// archives as deep as an infopack), into s; as opensource, without a newest
// list. want says which member of an archive is read, a list or a diff; a
// list whose first line holds a NUL byte is refused (Status::input, with
// s.why). use says what the run does with a plain file (see feed.h).
Status openfile(const std::string& path, Source& s, Want want = Want::list, Use use = Use::cut);

// Opens the source for path into s; destination is the extract's path,
// which is never taken for the newest list. Status::input when there is
// nothing to read (with s.why saying why, for an archive or a list that is
// no text), Status::read when an archive is damaged or encrypted (with
// s.why).
Status opensource(const std::string& path, const std::string& destination, Source& s, Use use = Use::cut);
