// Nodediffs: the weekly update of a nodelist. A diff's first line is the
// first line of the list it applies to; after it come commands, each alone
// on its line: Ann adds the next nn lines of the diff to the new list, Cnn
// copies the next nn lines of the old list, Dnn deletes (skips) them. The
// new list is exactly what the commands give, and the diff ends at its end
// or at a line that starts with 0x1A.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reader.h"
#include "status.h"

// Whether line (with its line end, or the last one without) is a command:
// A, C or D, then digits, then nothing but the line end. Sets op and count
// (a count too large to hold is held as the largest, past every end).
bool diffcommand(std::string_view line, char& op, std::uint64_t& count);

// The first line of what in reads, less its line end, left unread; has is
// false when there is none (nothing, or a line that starts with 0x1A). One
// longer than the reader holds (at least 64 KiB) cannot be matched:
// Status::diffdamaged.
Status firstline(Reader& in, std::string& first, bool& has);

// Whether the diff that diff reads follows the list that list reads, its
// first line being the list's (line ends aside): Status::ok, with the
// diff's first line consumed and the list left unread; else
// Status::diffnotfollow, Status::diffdamaged for a diff without a first
// line, or why a read failed.
Status follows(Reader& list, Reader& diff);

// The new list as a stream of bytes, made from the old list and the diff as
// they are read: nothing is held whole, and copies go by in bulk.
class Patch : public ByteSource {
 public:
  // The old list from its first line, and the diff from its first command
  // (its first line, which the caller has matched, already consumed). Both
  // readers must outlive this.
  Patch(Reader& old, Reader& diff) : old_(old), diff_(diff) {}

  // Reads up to n bytes of the new list; -1 when the diff turns out
  // damaged or a read fails (failure() tells which).
  long read(char* buf, std::size_t n) override;

  // After a failed read: Status::diffdamaged for a line of the diff that is
  // no command, a count past the end of the old list or of the diff, or a
  // diff of no command at all; else why a read of either failed.
  Status failure() const override;

  // As quick as the old list: a diff is small beside it.
  bool quick() const override { return old_.quick(); }

 private:
  enum class Op { next, add, copy, del, done };

  bool nextcommand();
  // Moves up to room bytes of the command's lines from in to to (null for
  // a deletion), setting filled when no more fit this read; false when it
  // failed.
  bool move(Reader& in, char* to, std::size_t room, std::size_t& moved, bool& filled);
  long fail(Status s);

  Reader& old_;
  Reader& diff_;
  Op op_ = Op::next;
  std::uint64_t left_ = 0;  // lines of the command still to go
  bool midline_ = false;    // inside a line, which counts once its line feed is passed
  bool any_ = false;        // a command was read
  Status status_ = Status::ok;
};
