#include "write/targets.h"

#include <cstdio>

#include "messages.h"
#include "signals.h"
#include "write/frame.h"

bool Extract::open(const std::string& path, const FileInfo& source, bool mayrefuse, bool readagain) {
  path_ = path;
  fd_ = file_.open(path, source);
  if (fd_ < 0) {
    why_ = file_.why();
    return false;
  }
  // A stream cannot have its CRC patched in once line 1 has gone by; an
  // extract written in place would keep the bytes of a run refused after
  // its first one. Where the inputs can be read twice, the first pass
  // decides both before anything is written.
  const bool inplace = file_.target().empty();
  twopasses_ = readagain && (!patchable(fd_) || (inplace && mayrefuse));
  counting_ = twopasses_;
  out_ = counting_ ? std::make_unique<Sink>() : std::make_unique<Sink>(fd_);
  if (!counting_) fd_ = -1;  // the Sink's now
  return true;
}

Extract::~Extract() {
  if (fd_ >= 0) closefile(fd_);
}

namespace {

// A write that failed as the list was read says so in the Sink's words.
std::string sinkwhy(const std::string& why, const Sink* out, const std::string& path) {
  if (!why.empty() || !out || !out->failure().verb) return why;
  return cannot(out->failure().verb, path, out->failure().error);
}

}  // namespace

std::string FileTarget::why() const {
  return sinkwhy(why_, out_.get(), path_);
}

Status FileTarget::close() {
  if (out_->close()) return Status::ok;
  why_ = cannot(out_->failure().verb ? out_->failure().verb : "close", path_, out_->failure().error);
  return Status::closeoutput;
}

Status FileTarget::publish() {
  if (file_.rename()) return Status::ok;
  why_ = file_.why();
  return Status::closeoutput;
}

Status Extract::start() {
  if (counting_ || file_.start()) return Status::ok;
  why_ = file_.why();
  return Status::write;
}

void Extract::counted(Offset field) {
  field_ = static_cast<std::uint64_t>(field);
  crc_ = out_->crc();
  size_ = out_->count();
  counting_ = false;
  out_ = std::make_unique<Sink>(fd_);
  fd_ = -1;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(crc_));
  out_->overlay(field_, std::string_view(digits, 5));
}

Status Extract::placecrc(Offset field, Status refused) {
  const Status s = twopasses_ ? crcwritten(*out_, crc_, size_)
                              : patchcrc(*out_, field, refused != Status::ok ? refused : Status::write);
  if (s == Status::write && out_->failure().verb) why_ = cannot(out_->failure().verb, path_, out_->failure().error);
  else if (s == Status::write)
    why_ = "The extract's CRC field cannot be filled in: " + path_ +
           " is a stream, and an input is a pipe, which cannot be read twice; it is left as the source had it.";
  return s;
}

bool Kept::open(const std::string& path, const FileInfo& source, const FileTime& time) {
  path_ = path;
  time_ = time;
  const int fd = file_.open(path, source, Publication::Kind::keptlist);
  if (fd < 0) {
    why_ = file_.why();
    return false;
  }
  out_ = std::make_unique<Sink>(fd);
  copy_ = std::make_unique<KeptList>(*out_);
  return true;
}

Status Kept::finish(bool eof) {
  if (copy_->finish(eof)) return Status::ok;
  why_ = cannot("write", path_, out_->failure().error);
  return Status::write;
}

Status Kept::settle() {
  if (const Status s = close(); s != Status::ok) return s;
  // The kept list is the hub's list, and takes the time of the newest file
  // it was made from; a file system that keeps no such time loses only
  // that.
  file_.stamp(time_);
  if (file_.settle()) return Status::ok;
  why_ = file_.why();
  return Status::closeoutput;
}

Status TablesTarget::open(const std::vector<std::string>& paths, const FileInfo& source, const std::string& sourcename,
                          bool threads) {
  return tables_.open(paths, source, sourcename, threads);
}

bool Targets::Tee::take(std::string_view bytes) {
  for (Tap* t : taps)
    if (!t->take(bytes)) return false;
  return true;
}

Tap* Targets::tap() {
  tee_.taps.clear();
  for (const auto& t : all_)
    if (Tap* tap = t->tap()) tee_.taps.push_back(tap);
  if (tee_.taps.empty()) return nullptr;
  return tee_.taps.size() == 1 ? tee_.taps.front() : &tee_;
}

Status Targets::finish(bool eof) {
  for (const auto& t : all_) {
    if (const Status s = t->finish(eof); s != Status::ok) {
      failed_ = t.get();
      return s;
    }
  }
  return Status::ok;
}

Status Targets::publish() {
  for (const auto& t : all_) {
    if (const Status s = t->settle(); s != Status::ok) {
      failed_ = t.get();
      return s;
    }
  }
  Status s = Status::ok;
  {
    const HoldInterrupts hold;
    for (const auto& t : all_) {
      if ((s = t->publish()) != Status::ok) {
        failed_ = t.get();
        break;
      }
    }
  }
  for (const auto& t : all_) t->published();
  return s;
}

std::string Targets::why() const {
  for (const auto& t : all_)
    if (std::string why = t->why(); !why.empty()) return why;
  return {};
}

std::vector<std::string> Targets::notes() const {
  std::vector<std::string> lines;
  for (const auto& t : all_)
    for (std::string& line : t->notes()) lines.push_back(std::move(line));
  return lines;
}
