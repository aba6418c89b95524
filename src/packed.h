// Nodelists as they are distributed: telling a packed file by its first
// bytes, and streaming the nodelist out of one through libarchive (and
// zlib, for gzip), which are loaded only when a source needs them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "reader.h"

struct archive;
class Gunzip;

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

// The nodelist inside one archive, read out of it as a stream of bytes.
class Archive : public ByteSource {
 public:
  enum Status {
    ok,          // the nodelist is ready to be read
    nolibrary,   // libarchive (or, for gzip, zlib) cannot be loaded
    notarchive,  // starts like gzip but is none: a plain file after all
    unknown,     // of no format or filter that the loaded libarchive reads
    nofile,      // the archive holds no regular file
    nolist,      // several regular files, none named like a nodelist
    encrypted,   // the nodelist, or the whole archive, is encrypted
    damaged,     // libarchive gave up on it
  };

  Archive();
  ~Archive() override;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Finds the nodelist in the archive that fd, a regular file, holds: its
  // first regular member whose name ends in a dot and three digits, else its
  // only regular member. Reads through a duplicate of fd, which stays the
  // caller's; its offset is left anywhere.
  Status open(int fd);

  // Reads up to n bytes of the nodelist into buf: the count, 0 at its end,
  // -1 when the archive turns out damaged.
  long read(char* buf, std::size_t n) override;

  // The member's path inside the archive; empty for a single compressed file.
  const std::string& member() const { return member_; }

  // For libarchive's read callback: the next block of a gzip file's
  // contents, as read() counts it.
  long pullcontents(const void** buffer);

 private:
  bool start();
  void finish();

  struct archive* a_ = nullptr;
  int fd_ = -1;
  bool gzip_ = false;                // gzip, inflated by zlib before libarchive
  FdSource file_{-1};
  std::unique_ptr<Gunzip> gunzip_;
  std::unique_ptr<char[]> pulled_;   // what libarchive is given of a gzip file's contents
  std::string member_;
};

// Whether name, a member's path, ends in a dot and three digits.
bool dayname(std::string_view name);

// name without a final .gz, .bz2, .xz or .zst, in any case.
std::string_view uncompressedname(std::string_view name);
