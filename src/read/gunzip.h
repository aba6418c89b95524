// A gzip file's contents, inflated by zlib. libarchive reads gzip without
// checking its CRC-32 and length, so that a damaged file would pass for a
// good one; zlib checks both at the end of every member.
#pragma once

#include <cstddef>
#include <memory>

#include "read/reader.h"

class Gunzip : public ByteSource {
 public:
  // The gzip file's bytes come from in, which must outlive this.
  explicit Gunzip(ByteSource& in);
  ~Gunzip() override;
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Whether zlib could be loaded; nothing can be read without it.
  static bool available();

  // Reads up to n bytes of the contents into buf: the count, 0 at their
  // end, -1 when the file is damaged (a CRC-32 or a length that does not
  // match, a member cut short, bytes after the last one that are neither
  // another member nor padding) or could not be read.
  long read(char* buf, std::size_t n) override;

  // After a failed read: whether the bytes were no gzip file at all, its
  // first header being unlike one.
  bool notgzip() const { return notgzip_; }

  // After a failed read: what was wrong, in zlib's words where it gave
  // some ("incorrect data check"); null when the source's read failed.
  const char* reason() const { return reason_; }

 private:
  struct Stream;
  bool refill();

  ByteSource& in_;
  std::unique_ptr<Stream> s_;
  bool inputend_ = false;
  bool inmember_ = false;  // inside a member, its trailer not yet checked
  long members_ = 0;       // whole members read
  bool ended_ = false;
  bool failed_ = false;
  bool notgzip_ = false;
  const char* reason_ = nullptr;
};
