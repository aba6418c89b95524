// Nodelists as they are distributed: telling a packed file by its first
// bytes, and streaming the nodelist out of one through libarchive, which is
// loaded only when a source needs it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "reader.h"

struct archive;

// What the first bytes of a file say it is.
enum class Packing {
  plain,    // text, or nothing libarchive could read
  archive,  // ZIP, 7-Zip, RAR, LHA or CAB, or a file compressed with gzip, bzip2, xz or zstd
  arc,      // an ARC archive, which libarchive cannot read
  arj,      // an ARJ archive, likewise
};

// How many first bytes packing() needs to see, at the most.
constexpr std::size_t packinghead = 32;

// The packing that head, a file's first bytes (the whole file when shorter
// than packinghead), shows.
Packing packing(std::string_view head);

// The nodelist inside one archive, read out of it as a stream of bytes.
class Archive : public ByteSource {
 public:
  enum Status {
    ok,          // the nodelist is ready to be read
    nolibrary,   // libarchive cannot be loaded
    notarchive,  // libarchive reads it as no archive: a plain file after all
    nofile,      // the archive holds no regular file
    nolist,      // several regular files, none named like a nodelist
    damaged,     // libarchive gave up on it
  };

  Archive() = default;
  ~Archive();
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

 private:
  bool start();
  void finish();

  struct archive* a_ = nullptr;
  int fd_ = -1;
  std::string member_;
};

// Whether name, a member's path, ends in a dot and three digits.
bool dayname(std::string_view name);

// name without a final .gz, .bz2, .xz or .zst, in any case.
std::string_view uncompressedname(std::string_view name);
