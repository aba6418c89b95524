/*
 * Brings a list up to date by stacking streaming stages: each diff gets a Patch that reads the
 * list before it and a Reader over what the patch makes. open hands each path to take, which
 * checks the diff against the current reader and has apply push the stage. When the stack is full,
 * collapse drains its last reader into a temporary file, which becomes the base of a new stack.
 * The first line and last diff name are kept current along the way and give the list its new name.
 */
#include "read/updates.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "ascii.h"
#include "listbytes.h"
#include "messages.h"
#include "paths.h"
#include "platform/platform.h"
#include "read/newest.h"

namespace {

// Why the file at path did not open as a diff, openfile having said status
// and errno still being what it left.
std::string openwhy(const std::string& path, const Source& s, Status status) {
  if (!s.why.empty()) return s.why;
  // Saved before any message is built, since building strings may change errno.
  const int error = errno;
  if (status == Status::read) return path + " is a damaged archive.";
  if (s.fd >= 0 && s.info.kind == FileInfo::folder) return path + " is a folder.";
  return cannot("read", path, error);
}

// Why a read of the diff at path failed.
std::string readwhy(const std::string& path, const Source& s) {
  return path + (s.archive ? " is a damaged archive." : " cannot be read.");
}

}  // namespace

Status Updates::open(const std::vector<std::string>& paths, Source& list) {
  // Only pointers to the list and its reader are kept, so list must outlive this object.
  list_ = &list;
  base_ = list.reader.get();
  if (const Status s = firstline(*base_, first_, hasfirst_); s != Status::ok) return s;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    // Checked before a diff is taken, not after, so a chain of exactly 16 writes no temporary
    // file. With 40 paths, rounds are written before k = 16 and k = 32, and 8 stages remain.
    if (stages_.size() == round) {
      if (const Status s = collapse(); s != Status::ok) return s;
    }
    if (const Status s = take(paths[k]); s != Status::ok) return s;
  }
  listname_ = updatedname(list.name, first_, lastdiff_);
  return Status::ok;
}

Status Updates::take(const std::string& path) {
  auto diff = std::make_unique<Source>();
  if (const Status s = openfile(path, *diff, Want::diff); s != Status::ok) {
    why_ = openwhy(path, *diff, s);
    return s;
  }
  std::string first;
  bool has = false;
  // The result is not returned here: follows decides the status, and this one only picks the
  // wording of the message.
  const Status read = firstline(*diff->reader, first, has);
  if (const Status s = follows(reader(), *diff->reader); s != Status::ok) {
    if (s == Status::diffnotfollow)
      why_ = path + " does not follow " + updatedname(list_->name, first_, lastdiff_) + ".";
    else if (s == Status::diffdamaged)
      why_ = read == Status::ok ? path + " is empty." : path + " is damaged: its first line has no end.";
    else if (read != Status::ok)
      why_ = readwhy(path, *diff);
    // Where why_ is still empty, why() looks for the cause in the stages already stacked.
    return s;
  }
  return apply(std::move(diff));
}

Status Updates::collapse() {
  // Each Patch checks the CRC of the list it gives as it ends, so the list
  // written here is whole or the round fails.
  const int fd = anonymoustemp();
  if (fd < 0) {
    why_ = "Cannot make a temporary file for the lists between the diffs: " + std::string(std::strerror(errno)) + ".";
    return Status::write;
  }
  auto next = std::make_unique<Source>();
  next->fd = fd;
  Reader& in = reader();
  for (;;) {
    // What is already in the buffer goes out before the first fill, so bytes brought in earlier
    // are not left out.
    const std::string_view bytes = in.buffer();
    if (const int error = writeall(fd, bytes.data(), bytes.size()); error != 0) {
      why_ = "Cannot write a temporary file for the lists between the diffs: " + std::string(std::strerror(error)) + ".";
      return Status::write;
    }
    in.consume(bytes.size());
    const Reader::Fill r = in.fill();
    if (r == Reader::end) break;
    if (r == Reader::error) return in.failure();
  }
  // Only in the first round does the front stage read the source itself; later ones start from a
  // kept list. It must be asked before the stages go.
  if (rounds_++ == 0) eof_ = stages_.front().patch->oldeof();
  // Writing left the offset at the end of the file, and the next reader starts from the first
  // byte.
  if (!seekto(fd, 0) || !descinfo(fd, next->info)) {
    why_ = "Cannot read back a temporary file for the lists between the diffs: " + std::string(std::strerror(errno)) + ".";
    return Status::write;
  }
  // The diffs of the round, and the list before it, are done with; each
  // stage reads the one before it, so the last goes first.
  while (!stages_.empty()) stages_.pop_back();
  // It pointed into the last stage; null makes reader() fall back to base_.
  current_ = nullptr;
  next->name = list_->name;
  next->reader = std::make_unique<Reader>(fd, 0, Use::stage);
  // This frees the list of the round before, which the front stage was reading, so the stages had
  // to go first.
  kept_ = std::move(next);
  base_ = kept_->reader.get();
  return firstline(*base_, first_, hasfirst_);
}

Status Updates::apply(std::unique_ptr<Source> diff) {
  applied_.push_back(diff->reading());
  lastdiff_ = diff->name;
  newest_ = std::max(newest_, diff->info.modified);
  Stage stage;
  // reader() still gives the list before this diff, because current_ moves on only below.
  stage.patch = std::make_unique<Patch>(reader(), *diff->reader, diff->reading());
  stage.reader = std::make_unique<Reader>(*stage.patch);
  stage.diff = std::move(diff);
  current_ = stage.reader.get();
  // The stage's parts are held by pointer, so current_ stays good when the vector grows and moves
  // its stages.
  stages_.push_back(std::move(stage));
  return firstline(*current_, first_, hasfirst_);
}

std::string Updates::why() const {
  // A damaged diff fails the stages after it too; the first one says why.
  if (!why_.empty()) return why_;
  for (const Stage& stage : stages_) {
    if (!stage.patch->why().empty()) return stage.patch->why();
    if (!stage.diff->damage().empty()) return stage.diff->damage();
    if (stage.diff->reader && stage.diff->reader->readerror())
      return cannot("read", stage.diff->infoname, stage.diff->reader->readerror());
  }
  return why_;
}

std::optional<unsigned> statedday(std::string_view line) {
  static constexpr std::string_view words = "day number";
  for (std::size_t at = 0; at + words.size() <= line.size(); ++at) {
    if (!sameascii(line.substr(at, words.size()), words)) continue;
    std::size_t p = at + words.size();
    while (p < line.size() && line[p] == ' ') ++p;
    // A match with no digit after it does not end the search: "day number x, day number 045" gives
    // 45.
    if (p == line.size() || line[p] < '0' || line[p] > '9') continue;
    unsigned day = 0;
    // The bound keeps the number to six digits, so it cannot overflow: 1234567 stops at 123456.
    for (; p < line.size() && line[p] >= '0' && line[p] <= '9' && day < 100000; ++p) day = day * 10 + (line[p] - '0');
    return day;
  }
  return std::nullopt;
}

std::string updatedname(const std::string& name, std::string_view firstline, const std::string& diffname) {
  std::string extension;
  if (const std::optional<unsigned> day = statedday(firstline)) {
    char digits[16];
    // Padded to three digits, so day 5 gives "005".
    std::snprintf(digits, sizeof digits, "%03u", *day);
    extension = digits;
  } else {
    const std::size_t dot = diffname.rfind('.');
    const std::string_view ext = dot == std::string::npos ? std::string_view() : std::string_view(diffname).substr(dot + 1);
    if (ext.size() != 3 || !std::all_of(ext.begin(), ext.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return name;
    extension = ext;
  }
  // With extension "336", "nodelist.329" becomes "nodelist.336", and a name without a dot gets
  // ".336" added.
  const std::size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + "." + extension;
}
