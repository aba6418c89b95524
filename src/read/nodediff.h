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
#include <utility>

#include "lineends.h"
#include "read/reader.h"
#include "read/statedcrc.h"
#include "status.h"

// Whether line (with its line end, or the last one without) is a command:
// A, C or D, then digits, then nothing but the line end. Sets op and count
// (a count too large to hold is held as the largest, past every end).
bool diffcommand(std::string_view line, char& op, std::uint64_t& count);

// What a file's second line makes of it, the line being given as a reader's
// next() gave it (got and line): the one test of whether a file is a
// nodediff, by its second line being a command.
enum class Second {
  command,   // a command, whole: the file is a nodediff
  listline,  // a comment or a data line: a nodelist (a list and its diffs may share a name)
  none,      // no second line: the file ends, or its end-of-file line comes, or the read failed
  other,     // anything else, such as a line longer than the reader holds
};
Second secondline(Reader::Next got, std::string_view line);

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
// they are read: nothing is held whole, and copies go by in bulk. A diff
// must account for the whole old list, and the list it gives must hold the
// CRC its first line states: a diff cut short or changed gives a list that
// looks whole, and a sysop's cron run would keep it.
class Patch : public ByteSource {
 public:
  // The old list from its first line, and the diff from its first command
  // (its first line, which the caller has matched, already consumed). Both
  // readers must outlive this. name is the diff as the screen shows it.
  // The new list's CRC is counted as it passes and checked at its end, so
  // that the read that reaches the end fails on a mismatch: from the first
  // byte, since the first line is read before anyone knows whether another
  // diff follows.
  Patch(Reader& old, Reader& diff, std::string name = {})
      : old_(old), diff_(diff), name_(std::move(name)) {}

  // From now on the CRC is neither counted nor checked at the end: for the
  // list the scan reads, which counts it anyway (see check()).
  void leavecrc() { countcrc_ = false; }

  // Reads up to n bytes of the new list; -1 when the diff turns out
  // damaged or a read fails (failure() tells which).
  long read(char* buf, std::size_t n) override;

  // After a failed read: Status::diffdamaged for a line of the diff that is
  // no command, a count past the end of the old list or of the diff, a diff
  // of no command at all, one that ends before the old list does, or a new
  // list that fails its CRC; else why a read of either failed.
  Status failure() const override;

  // As quick as the old list: a diff is small beside it.
  bool quick() const override { return old_.quick(); }

  // Once the new list has been read to its end, crc being the CRC of what
  // follows its first line (each line end counted as one CR LF):
  // Status::ok when that line states it, else Status::diffdamaged.
  Status check(std::uint16_t crc);

  // Why the diff is damaged, naming it, as a sentence; empty when it is
  // not, or when only a read of it or of the old list failed.
  const std::string& why() const { return why_; }

  // Once the diff is done: whether the old list ended with a line that
  // starts with the end-of-file byte, as a distributed list does.
  bool oldeof() const { return oldeof_; }

 private:
  enum class Op { next, add, copy, del, done };

  // Advances crc over the data and line ends of a line taken in pieces.
  struct Count {
    std::uint16_t* crc;
    bool operator()(std::string_view bytes) const;
  };

  bool nextcommand();
  // Moves up to room bytes of the command's lines from in to to (null for
  // a deletion), setting filled when no more fit this read; false when it
  // failed.
  bool move(Reader& in, char* to, std::size_t room, std::size_t& moved, bool& filled);
  // The new list's bytes as they go out: its first line to stated_, the
  // rest to crc_ when counted.
  void pass(std::string_view bytes);
  // Counts bytes of the new list after its first line into crc_.
  void countlines(std::string_view bytes);
  // Sets the status to Status::diffdamaged and why_ to why, after the
  // diff's name; false.
  bool damaged(std::string why);
  // A count that runs past the end of in, the old list or the diff.
  bool pastend(const Reader& in);
  long fail(Status s);

  Reader& old_;
  Reader& diff_;
  std::string name_;
  bool countcrc_ = true;
  Op op_ = Op::next;
  std::uint64_t left_ = 0;  // lines of the command still to go
  bool midline_ = false;    // inside a line, which counts once its line feed is passed
  bool any_ = false;        // a command was read
  bool oldeof_ = false;     // the old list ended with its end-of-file line
  Status status_ = Status::ok;
  std::string why_;

  StatedCrc stated_;          // of the new list's first line
  bool given_ = false;        // a byte of the new list has gone out
  bool pastfirst_ = false;    // the first line has gone out whole
  bool ended_ = false;        // the new list has gone out whole
  std::uint16_t crc_ = 0;     // of the new list after its first line, when counted
  bool crcmidline_ = false;   // the last byte counted is inside a line
  LinePieces<Count> crcline_{Count{&crc_}};
};
