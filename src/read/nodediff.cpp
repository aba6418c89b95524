#include "read/nodediff.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "crc.h"
#include "lineends.h"
#include "listbytes.h"

namespace {

// A command read in pieces, as a line of any length may come: the letter,
// then digits to the line end.
class CommandReader {
 public:
  // The next piece of the line; false as soon as it can be no command.
  bool add(std::string_view piece) {
    if (op_ == 0) {
      if (piece.empty()) return true;
      if (piece[0] != 'A' && piece[0] != 'C' && piece[0] != 'D') return false;
      op_ = piece[0];
      piece.remove_prefix(1);
    }
    // Only the last piece may hold the line feed, as its last byte; the
    // CRs before it are the line end, and data where no line feed follows.
    for (const char c : piece) {
      if (c == '\n') continue;
      if (c == '\r') {
        ++crs_;
        continue;
      }
      if (crs_ > 0 || c < '0' || c > '9') return false;
      const auto d = static_cast<std::uint64_t>(c - '0');
      n_ = n_ > (most - d) / 10 ? most : n_ * 10 + d;
      digits_ = true;
    }
    return true;
  }

  // Whether the line was a command, when ended by a line feed (ended) or
  // not (a last line, where CRs are data).
  bool done(bool ended, char& op, std::uint64_t& count) const {
    if (op_ == 0 || !digits_ || (!ended && crs_ > 0)) return false;
    op = op_;
    count = n_;
    return true;
  }

 private:
  static constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  char op_ = 0;
  std::uint64_t n_ = 0;
  std::size_t crs_ = 0;
  bool digits_ = false;
};

}  // namespace

bool diffcommand(std::string_view line, char& op, std::uint64_t& count) {
  CommandReader command;
  return command.add(line) && command.done(line.ends_with('\n'), op, count);
}

Second secondline(Reader::Next got, std::string_view line) {
  if (got == Reader::Next::error || got == Reader::Next::end || static_cast<unsigned char>(line[0]) == eofbyte)
    return Second::none;
  if (line[0] == ';' || line.find(',') != std::string_view::npos) return Second::listline;
  char op;
  std::uint64_t count;
  return got != Reader::Next::piece && diffcommand(line, op, count) ? Second::command : Second::other;
}

Status firstline(Reader& in, std::string& first, bool& has) {
  // Any first line a list has ever had fits; a reader that holds less is
  // made to hold that much.
  in.reserve(64 * 1024);
  std::string_view line;
  const Reader::Next got = in.next(line);
  has = false;
  if (got == Reader::Next::error) return in.failure();
  if (got == Reader::Next::end || static_cast<unsigned char>(line[0]) == eofbyte) return Status::ok;
  if (got == Reader::Next::piece) return Status::diffdamaged;
  has = true;
  first.assign(linebody(line));
  return Status::ok;
}

Status follows(Reader& list, Reader& diff) {
  std::string want, first;
  bool haswant = false, has = false;
  if (const Status s = firstline(list, want, haswant); s != Status::ok) return s;
  if (const Status s = firstline(diff, first, has); s != Status::ok) return s;
  if (!has) return Status::diffdamaged;  // an empty diff
  if (!haswant || first != want) return Status::diffnotfollow;
  std::string_view line;
  diff.next(line);
  diff.consume(line.size());
  return Status::ok;
}

long Patch::fail(Status s) {
  status_ = s;
  op_ = Op::done;
  return -1;
}

bool Patch::damaged(std::string why) {
  status_ = Status::diffdamaged;
  why_ = name_ + " " + std::move(why);
  return false;
}

Status Patch::failure() const {
  return status_ == Status::ok ? Status::read : status_;
}

bool Patch::nextcommand() {
  std::string_view line;
  const Reader::Next got = diff_.next(line);
  if (got == Reader::Next::error) {
    status_ = diff_.failure();
    return false;
  }
  if (got == Reader::Next::end || static_cast<unsigned char>(line[0]) == eofbyte) {
    // The diff ends; one without a single command is no diff, and one that
    // leaves old lines unaccounted for was cut short.
    if (!any_) return damaged("holds no command.");
    std::string_view rest;
    const Reader::Next left = old_.next(rest);
    if (left == Reader::Next::error) {
      status_ = old_.failure();
      return false;
    }
    oldeof_ = left != Reader::Next::end && static_cast<unsigned char>(rest[0]) == eofbyte;
    if (left != Reader::Next::end && !oldeof_) return damaged("ends before the old list does.");
    op_ = Op::done;
    return true;
  }
  char op = 0;
  std::uint64_t count = 0;
  // A count of any length: a command may be longer than the buffer.
  CommandReader command;
  Reader::Next part = got;
  for (;;) {
    if (!command.add(line)) return damaged("holds a line that is no command.");
    diff_.consume(line.size());
    if (part != Reader::Next::piece) break;
    part = diff_.next(line);
    if (part == Reader::Next::error) {
      status_ = diff_.failure();
      return false;
    }
    if (part == Reader::Next::end) break;
  }
  if (!command.done(part == Reader::Next::line, op, count)) return damaged("holds a line that is no command.");
  any_ = true;
  left_ = count;
  op_ = count == 0 ? Op::next : op == 'A' ? Op::add : op == 'C' ? Op::copy : Op::del;
  return true;
}

bool Patch::move(Reader& in, char* to, std::size_t room, std::size_t& moved, bool& filled) {
  moved = 0;
  filled = false;
  const std::size_t all = room;  // the room of the whole read
  while (left_ > 0 || midline_) {
    if (to && room == 0) {
      filled = true;
      return true;
    }
    const std::string_view held = in.buffer();
    if (held.empty()) {
      const Reader::Fill r = in.fill();
      if (r == Reader::error) {
        status_ = in.failure();
        return false;
      }
      if (r == Reader::end) {
        // A last line without its line feed ends with its input; past
        // that, the count runs past the end of the list or of the diff.
        if (!midline_) return pastend(in);
        midline_ = false;
        --left_;
      }
      continue;
    }
    const std::string_view buf = to ? held.substr(0, std::min(room, held.size())) : held;
    std::size_t take;
    bool refill = false;
    if (midline_) {
      const void* lf = std::memchr(buf.data(), '\n', buf.size());
      take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data()) + 1 : buf.size();
      if (lf) {
        midline_ = false;
        --left_;
      }
    } else {
      bool eofline = false;
      take = passlines(buf, left_, eofline);
      const bool more = left_ > 0 && take < buf.size();
      // A line that starts with 0x1A ends the list (or the diff): a count
      // that reaches it runs past the end.
      if (eofline || (more && static_cast<unsigned char>(buf[take]) == eofbyte)) return pastend(in);
      if (more) {
        // The next line has no line feed in buf. A line is taken in pieces
        // only where it must be: a whole one keeps the reader's fills where
        // a scan would have them, which is where a mapped reader maps its
        // next window ahead.
        if (buf.size() < held.size()) {
          // Past the room of this read: it comes in the next one, unless it
          // is longer than a whole read.
          filled = true;
          if (take == 0 && room == all) {
            take = buf.size();
            midline_ = true;
          }
        } else if (held.size() >= in.capacity() || in.atend()) {
          // Longer than the reader holds, or the last line without its
          // line feed.
          take = buf.size();
          midline_ = true;
        } else {
          refill = true;  // the fill completes it
        }
      }
    }
    if (to) {
      std::memcpy(to, buf.data(), take);
      to += take;
      room -= take;
      moved += take;
    }
    in.consume(take);
    if (filled) return true;
    if (refill) {
      const Reader::Fill r = in.fill();
      if (r == Reader::error) {
        status_ = in.failure();
        return false;
      }
    }
  }
  return true;
}

bool Patch::pastend(const Reader& in) {
  return damaged(&in == &diff_ ? "ends inside the lines it adds." : "copies or deletes past the end of the old list.");
}

bool Patch::Count::operator()(std::string_view bytes) const {
  *crc = updcrc(*crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return true;
}

void Patch::countlines(std::string_view bytes) {
  // The line the last read left open, then whole lines in one pass where
  // their ends are CR LF already (as a distributed list's are), and the
  // start of the next line: the scan's own rule (see sourcecrc.h).
  if (crcmidline_) {
    const std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      crcline_.put(bytes);
      return;
    }
    crcline_.put(bytes.substr(0, lf + 1));
    crcline_.end();
    bytes.remove_prefix(lf + 1);
    crcmidline_ = false;
  }
  const std::size_t last = bytes.rfind('\n');
  const std::size_t whole = last == std::string_view::npos ? 0 : last + 1;
  crc_ = updcrclines(crc_, reinterpret_cast<const unsigned char*>(bytes.data()), whole);
  if (whole < bytes.size()) {
    crcline_.put(bytes.substr(whole));
    crcmidline_ = true;
  }
}

void Patch::pass(std::string_view bytes) {
  if (bytes.empty()) return;
  given_ = true;
  if (!pastfirst_) {
    const std::size_t lf = bytes.find('\n');
    stated_.add(bytes.substr(0, lf == std::string_view::npos ? bytes.size() : lf + 1));
    if (lf == std::string_view::npos) return;
    pastfirst_ = true;
    bytes.remove_prefix(lf + 1);
  }
  if (countcrc_) countlines(bytes);
}

Status Patch::check(std::uint16_t crc) {
  const std::optional<unsigned> stated = stated_.value();
  if (!stated) {
    damaged(given_ ? "gives a list whose first line states no CRC." : "gives an empty list.");
  } else if (*stated != crc) {
    damaged("gives a list whose CRC is " + std::to_string(crc) + ", but its first line states " +
            std::to_string(*stated) + ".");
  }
  return status_;
}

long Patch::read(char* buf, std::size_t n) {
  if (status_ != Status::ok) return -1;
  std::size_t out = 0;
  while (out < n && op_ != Op::done) {
    if (op_ == Op::next) {
      if (!nextcommand()) return fail(status_);
      continue;
    }
    std::size_t moved = 0;
    bool filled = false;
    Reader& in = op_ == Op::add ? diff_ : old_;
    if (!move(in, op_ == Op::del ? nullptr : buf + out, n - out, moved, filled)) return fail(status_);
    out += moved;
    if (left_ == 0 && !midline_) op_ = Op::next;
    if (filled) break;
  }
  pass(std::string_view(buf, out));
  if (op_ == Op::done && !ended_) {
    ended_ = true;
    if (countcrc_) {
      crcline_.endasis();  // a last line without its line feed
      if (check(crc_) != Status::ok) return fail(status_);
    }
  }
  return static_cast<long>(out);
}
