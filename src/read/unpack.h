// Nodelists as they are distributed: telling a packed file by its first
// bytes, and streaming the nodelist out of one through libarchive (and
// zlib, for gzip), which are loaded only when a source needs them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "read/reader.h"

// What the first bytes of a file say it is.
enum class Packing {
  plain,    // text, or nothing an archive could be
  archive,  // an archive or a compressed file that libarchive reads
  arc,      // an ARC archive, which libarchive cannot read
  arj,      // an ARJ archive, likewise
};

// How many first bytes packing() needs to see, at the most: an ISO 9660
// image tells itself 32 KiB in.
constexpr std::size_t packinghead = 32 * 1024 + 8;

// The packing that head, a file's first bytes (the whole file when shorter
// than packinghead), shows; with what, the kind of file in words ("a ZIP
// archive", "a gzip file"), for a line that says why it cannot be read.
Packing packing(std::string_view head, std::string* what = nullptr);

// Which of an archive's members a caller is after: a nodelist, or a
// nodediff (whose second line is a command).
enum class Want { list, diff };

// How many archives deep a nodelist is looked for: an infopack (an
// archive of the list's own archive and some text) and one more around it.
constexpr int deepest = 4;

// The nodelist inside one archive, read out of it as a stream of bytes. A
// member that is itself an archive or a compressed file is opened in turn,
// each level streamed out of the one around it.
class Archive : public ByteSource {
 public:
  // What open() comes to; the caller makes of it the run's Status and the
  // line that says why.
  enum Outcome {
    ok,          // the nodelist is ready to be read
    nolibrary,   // libarchive (or, for gzip, zlib) cannot be loaded
    notarchive,  // starts like gzip but is none: a plain file after all
    unknown,     // of no format or filter that the loaded libarchive reads
    arc,         // a member is an ARC archive
    arj,         // a member is an ARJ archive
    toodeep,     // packed in more archives than deepest
    nested,      // a 7-Zip archive inside another, which cannot be read as a stream
    nofile,      // the archive holds no regular file
    nolist,      // several regular files, none named like a nodelist
    onlydiff,    // a nodelist was wanted, and the only one to be had is a nodediff
    encrypted,   // the nodelist, or the whole archive, is encrypted
    damaged,     // libarchive or zlib gave up on it
  };

  Archive();
  ~Archive() override;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Finds what want asks for in the archive that fd, a regular file called
  // name, holds: its first regular member whose name ends in a dot and
  // three digits (before a suffix of compression) and that is of the kind
  // wanted (or packed); else its first
  // member named like a packed list (NAME.Z33) that is packed; else its
  // first member named like a list at all; else its only regular member.
  // Where a list is wanted, each packed member is tried in turn until one
  // holds a list (an infopack may hold the week's diff packed on its own),
  // and a member that turns out a nodediff is none (onlydiff).
  // Reads through a duplicate of fd, which stays the caller's; its offset
  // is left anywhere.
  Outcome open(int fd, const std::string& name, Want want = Want::list);

  // Reads up to n bytes of the nodelist into buf: the count, 0 at its end,
  // -1 when the archive turns out damaged (why() then says so).
  long read(char* buf, std::size_t n) override;

  // The list's file name: the innermost member's, or a compressed file's
  // own less the suffix of its compression.
  const std::string& name() const { return name_; }

  // The innermost member's path inside its archive, for the info block.
  const std::string& infoname() const { return infoname_; }

  // The files the list comes out of, innermost first: "tqwnet.z33 from
  // tqwinfo.zip".
  const std::string& containers() const { return containers_; }

  // The nodelist's first bytes (up to packinghead), as open() saw them.
  std::string_view head() const;

  // After open() other than ok: the file at issue (a member's name for one
  // inside), and, for unknown, arc and arj, what kind of file it is.
  const std::string& culprit() const { return culprit_; }
  const std::string& what() const { return what_; }

  // Once open() or read() found damage: "NAME is damaged: REASON.", with
  // libarchive's or zlib's reason where it gives one; else empty.
  const std::string& why() const { return why_; }

  // The name of the first regular member of the innermost archive open()
  // reached, whatever became of it: what a damaged archive still tells of
  // what it holds. Empty when none was seen.
  const std::string& seenmember() const { return seen_; }

 private:
  struct Level;
  // Opens the next level, reading in (of the path inname, named on the
  // screen when shown), whose first bytes are start.
  Outcome descend(ByteSource& in, const std::string& inname, bool shown, Want want, std::string_view start);
  // Opens what the member that at stands at holds, if it is packed.
  Outcome inside(Level& at, Want want);
  // Brings level k, and the levels around it, back to its member.
  Outcome restart(std::size_t k);
  // s, with the file at issue and, for damage, why.
  Outcome fail(const Level& at, Outcome s);
  // Sets why for damage found at, if none was found before.
  void damage(const Level& at, const char* reason);

  int fd_ = -1;
  FdSource file_{-1};
  std::vector<std::unique_ptr<Level>> levels_;  // the file's first, the list's last
  std::string name_, infoname_, containers_;
  std::string culprit_, what_, why_;
  std::string seen_;
};

// Whether the first bytes of a text (head; whole when they are all of it)
// are a nodediff's: its second line is a command. One whose second line is
// not in head is taken for a list.
bool diffhead(std::string_view head, bool whole);

// Whether name, a member's path, ends in a dot, a digit or letter and two
// digits, as the packed lists of a week are named (NODELIST.Z33).
bool packedname(std::string_view name);

// Whether name, a member's path, ends in a dot and three digits.
bool dayname(std::string_view name);

// name without a final .gz, .bz2, .xz or .zst, in any case.
std::string_view uncompressedname(std::string_view name);
