#include "updates.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "ascii.h"
#include "newest.h"
#include "platform.h"
#include "selection.h"

namespace {

constexpr std::size_t oldwindow = 512 * 1024;

// A diff found by its base name: its path and its first line.
struct Candidate {
  std::string path;
  std::string first;
  bool used = false;
};

}  // namespace

Status Updates::open(const std::string& path, Source& list) {
  list_ = &list;
  // The old list is copied out of each window at once, and nothing reads a
  // window behind it: small windows serve as well as large ones, and the
  // three resident at a time take a quarter of the memory. Mapped one by
  // one: in a file mapped whole the kernel puts the page cache's folios in
  // place whole, up to 2 MiB beyond so small a window (a run with -u took
  // 1.1 MiB more).
  if (list.reader->mapped()) list.reader = std::make_unique<Reader>(list.fd, oldwindow, Reader::Layout::windows);
  if (const Status s = firstline(*list.reader, first_, hasfirst_); s != Status::ok) return s;
  FileInfo there;
  if (pathinfo(path, there) || errno != ENOENT) {
    auto diff = std::make_unique<Source>();
    if (const Status s = openfile(path, *diff, Want::diff); s != Status::ok) {
      why_ = diff->why;
      return s;
    }
    inputs_.push_back(diff->info);
    if (const Status s = follows(reader(), *diff->reader); s != Status::ok) return s;
    if (const Status s = apply(std::move(diff)); s != Status::ok) return s;
  } else {
    // Every diff of that name in its folder, each with its first line; the
    // chain takes, each time, the one whose first line is the list's as it
    // now stands, the preferred one of several (the newest, as for -s).
    // Each is taken once, so that no diff can follow itself for ever.
    std::vector<Candidate> candidates;
    for (const std::string& candidate : namedlike(path)) {
      Source s;
      if (openfile(candidate, s, Want::diff) != Status::ok) continue;
      std::string first;
      bool dhas = false;
      if (firstline(*s.reader, first, dhas) != Status::ok || !dhas) continue;
      Reader& in = *s.reader;
      std::string_view line;
      in.next(line, [] {});
      in.consume(line.size());
      char op;
      std::uint64_t count;
      const Reader::Next got = in.next(line, [] {});
      if ((got == Reader::Next::line || got == Reader::Next::last) && diffcommand(line, op, count)) {
        candidates.push_back({candidate, std::move(first)});
        inputs_.push_back(s.info);
      }
    }
    while (hasfirst_) {
      const auto next = std::find_if(candidates.begin(), candidates.end(),
                                     [this](const Candidate& c) { return !c.used && c.first == first_; });
      if (next == candidates.end()) break;
      next->used = true;
      auto diff = std::make_unique<Source>();
      if (const Status s = openfile(next->path, *diff, Want::diff); s != Status::ok) {
        why_ = diff->why;
        return s;
      }
      if (const Status s = follows(reader(), *diff->reader); s != Status::ok) return s;
      if (const Status s = apply(std::move(diff)); s != Status::ok) return s;
    }
    if (stages_.empty()) screen_.push_back("No nodediff follows " + list.name);
  }
  listname_ = updatedname(list.name, first_, stages_.empty() ? std::string() : stages_.back().diff->name);
  return Status::ok;
}

Status Updates::apply(std::unique_ptr<Source> diff) {
  Stage stage;
  stage.patch = std::make_unique<Patch>(reader(), *diff->reader, diff->reading());
  stage.reader = std::make_unique<Reader>(*stage.patch);
  screen_.push_back("Applying " + diff->reading());
  stage.diff = std::move(diff);
  current_ = stage.reader.get();
  stages_.push_back(std::move(stage));
  return firstline(*current_, first_, hasfirst_);
}

const std::string& Updates::why() const {
  // A damaged diff fails the stages after it too; the first one says why.
  if (!why_.empty()) return why_;
  for (const Stage& stage : stages_)
    if (!stage.patch->why().empty()) return stage.patch->why();
  return why_;
}

std::optional<unsigned> statedday(std::string_view line) {
  static constexpr std::string_view words = "day number";
  for (std::size_t at = 0; at + words.size() <= line.size(); ++at) {
    if (!sameascii(line.substr(at, words.size()), words)) continue;
    std::size_t p = at + words.size();
    while (p < line.size() && line[p] == ' ') ++p;
    if (p == line.size() || line[p] < '0' || line[p] > '9') continue;
    unsigned day = 0;
    for (; p < line.size() && line[p] >= '0' && line[p] <= '9' && day < 100000; ++p) day = day * 10 + (line[p] - '0');
    return day;
  }
  return std::nullopt;
}

std::string updatedname(const std::string& name, std::string_view firstline, const std::string& diffname) {
  std::string extension;
  if (const std::optional<unsigned> day = statedday(firstline)) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03u", *day);
    extension = digits;
  } else {
    const std::size_t dot = diffname.rfind('.');
    const std::string_view ext = dot == std::string::npos ? std::string_view() : std::string_view(diffname).substr(dot + 1);
    if (ext.size() != 3 || !std::all_of(ext.begin(), ext.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return name;
    extension = ext;
  }
  const std::size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + "." + extension;
}
