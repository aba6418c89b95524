#include "read/updates.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "ascii.h"
#include "listbytes.h"
#include "paths.h"
#include "platform/platform.h"
#include "read/newest.h"

namespace {

// A list as the chain knows it: the date its first line states, and the
// time of the file it came from, which counts where it states none.
struct Stand {
  std::optional<ListDate> date;
  FileTime time;
};

// A file found by the base name, as far as its first lines tell.
struct Candidate {
  enum Kind {
    diff,     // a diff: from the list of first, to the list of gives
    list,     // plainly a nodelist (a list and its diffs may share a name)
    damaged,  // cannot be applied, for why
  };
  std::string path;
  FileTime mtime;
  std::size_t rank = 0;  // its place in the order of preference, 0 first
  Kind kind = damaged;
  bool hasfirst = false;
  std::string first;  // the first line of the list it applies to
  std::optional<ListDate> date;  // the date that line states
  std::string gives;  // the first line of the list it gives
  std::string why;
};

// Whether the list that c is for is that of reached or a later one: by the
// dates their first lines state, else (neither told apart) by file time,
// where only a newer file counts, as nothing tells files of one time apart.
bool notolder(const Candidate& c, const Stand& reached) {
  if (c.date && reached.date) return *c.date >= *reached.date;
  return c.mtime > reached.time;
}

// "day 233 of 2026", for lines that say which list a diff is for.
std::string dayof(const ListDate& d) {
  return "day " + std::to_string(d.day) + " of " + std::to_string(d.year);
}

// Why the file at path did not open as a diff, openfile having said status
// and errno still being what it left.
std::string openwhy(const std::string& path, const Source& s, Status status) {
  if (!s.why.empty()) return s.why;
  const int error = errno;
  if (status == Status::read) return path + " is a damaged archive.";
  if (s.fd >= 0 && s.info.kind == FileInfo::folder) return path + " is a folder.";
  return path + " cannot be opened: " + std::strerror(error) + ".";
}

// Why a read of the diff at path failed.
std::string readwhy(const std::string& path, const Source& s) {
  return path + (s.archive ? " is a damaged archive." : " cannot be read.");
}

// Why the diff at path, for the list whose first line is first, does not
// follow the list named name whose first line is now.
std::string notfollowwhy(const std::string& path, std::string_view first, const std::string& name,
                         std::string_view now) {
  const std::string head = path + " does not follow " + name;
  const std::optional<ListDate> is = listdate(first), was = listdate(now);
  if (!is) return head + ".";
  if (was && *is == *was) return head + ": it is for another issue of the list of " + dayof(*is) + ".";
  return head + ": it is for the list of " + dayof(*is) + ".";
}

// Reads what the first lines of c's file tell: whether it is a diff, the
// first line of the list it is for and of the list it gives (the line its
// opening commands first add, or the old first line when they copy it).
// An archive is read to its end, unless it is for a list older than read,
// so that a damaged one is known before anything is applied.
void examine(Candidate& c, const Stand& read) {
  Source s;
  if (const Status opened = openfile(c.path, s, Want::diff); opened != Status::ok) {
    c.why = openwhy(c.path, s, opened);
    return;
  }
  Reader& in = *s.reader;
  bool has = false;
  if (const Status st = firstline(in, c.first, has); st != Status::ok) {
    c.why = st == Status::diffdamaged ? c.path + " is damaged: its first line has no end." : readwhy(c.path, s);
    return;
  }
  if (!has) {
    c.why = c.path + " is empty.";
    return;
  }
  c.hasfirst = true;
  c.date = listdate(c.first);
  std::string_view line;
  in.next(line);
  in.consume(line.size());
  bool deleted = false;  // the old first line is gone
  for (unsigned number = 2;; ++number) {
    const Reader::Next got = in.next(line);
    if (got == Reader::Next::error) {
      c.why = readwhy(c.path, s);
      return;
    }
    if (got == Reader::Next::end || static_cast<unsigned char>(line[0]) == eofbyte) {
      c.why = number == 2 ? c.path + " holds only a first line."
                          : c.path + " is cut short: it ends before the list it gives has a first line.";
      return;
    }
    // A comment or a data line: a list that shares the diffs' name.
    if (number == 2 && secondline(got, line) == Second::listline) {
      c.kind = Candidate::list;
      return;
    }
    char op = 0;
    std::uint64_t count = 0;
    if (got == Reader::Next::piece || !diffcommand(line, op, count)) {
      c.why = c.path + " is damaged: its line " + std::to_string(number) + " is no command.";
      return;
    }
    in.consume(line.size());
    if (count == 0) continue;
    if (op == 'D') {
      deleted = true;
      continue;
    }
    if (op == 'C') {
      if (deleted) {
        c.why = c.path + " is damaged: it deletes the list's first line and adds none.";
        return;
      }
      c.gives = c.first;
      break;
    }
    bool added = false;
    if (const Status st = firstline(in, c.gives, added); st != Status::ok || !added) {
      c.why = st == Status::ok ? c.path + " is cut short: it ends before the list it gives has a first line."
              : st == Status::diffdamaged ? c.path + " is damaged: the first line it adds has no end."
                                          : readwhy(c.path, s);
      return;
    }
    break;
  }
  if (s.archive && notolder(c, read)) {
    for (;;) {
      in.consume(in.buffer().size());
      const Reader::Fill r = in.fill();
      if (r == Reader::end) break;
      if (r == Reader::error) {
        c.why = readwhy(c.path, s);
        return;
      }
    }
  }
  c.kind = Candidate::diff;
}

// The chain through the candidates' diffs: from each list, the path that
// reaches the newest list, each list's best worked out once.
class Planner {
 public:
  explicit Planner(const std::vector<Candidate>& candidates) : c_(candidates) {}

  // The best path (indices of the diffs, in order) from the list whose first
  // line is node, arrived at through a file of time time and rank rank.
  std::vector<std::size_t> from(const std::string& node, const FileTime& time, std::size_t rank) {
    if (const auto known = best_.find(node); known != best_.end()) return known->second;
    open_.push_back(node);
    std::vector<std::size_t> best;
    End bestend{listdate(node), time, rank, 0};
    for (std::size_t k = 0; k < c_.size(); ++k) {
      const Candidate& c = c_[k];
      if (c.kind != Candidate::diff || c.first != node) continue;
      // No list is reached twice: a diff that gives a list on the way is
      // no step forward.
      if (std::find(open_.begin(), open_.end(), c.gives) != open_.end()) continue;
      std::vector<std::size_t> path = {k};
      const std::vector<std::size_t> rest = from(c.gives, c.mtime, c.rank);
      path.insert(path.end(), rest.begin(), rest.end());
      const Candidate& last = c_[path.back()];
      const End end{listdate(last.gives), last.mtime, last.rank, path.size()};
      if (better(end, bestend)) {
        best = std::move(path);
        bestend = end;
      }
    }
    open_.pop_back();
    best_.emplace(node, best);
    return best;
  }

 private:
  // Where a path ends: the list's date, the time and rank of the file that
  // gave it, and how many diffs lead there.
  struct End {
    std::optional<ListDate> date;
    FileTime time;
    std::size_t rank;
    std::size_t length;
  };

  // The newer list, by its date; on equal (or none), the newer file, the
  // preferred file, the longer path.
  static bool better(const End& a, const End& b) {
    if (a.date && b.date && *a.date != *b.date) return *a.date > *b.date;
    if (a.time != b.time) return a.time > b.time;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.length > b.length;
  }

  const std::vector<Candidate>& c_;
  std::map<std::string, std::vector<std::size_t>> best_;
  std::vector<std::string> open_;
};

// Whether problem a is to be told before b: one whose first line cannot be
// read at all first, then the one for the oldest list (a damaged one
// before one that does not follow), then the preferred file.
bool tellfirst(const Candidate& a, const Candidate& b) {
  if (a.hasfirst != b.hasfirst) return !a.hasfirst;
  if (a.hasfirst) {
    if (a.date && b.date && *a.date != *b.date) return *a.date < *b.date;
    if ((!a.date || !b.date) && a.mtime != b.mtime) return a.mtime < b.mtime;
    if (a.kind != b.kind) return a.kind == Candidate::damaged;
  }
  return a.rank < b.rank;
}

}  // namespace

Status Updates::open(const std::string& path, Source& list) {
  list_ = &list;
  if (const Status s = firstline(*list.reader, first_, hasfirst_); s != Status::ok) return s;
  FileInfo there;
  const Status s = pathinfo(path, there) || errno != ENOENT ? take(path, true) : openchain(path);
  if (s != Status::ok) return s;
  listname_ = updatedname(list.name, first_, stages_.empty() ? std::string() : stages_.back().diff->name);
  return Status::ok;
}

Status Updates::take(const std::string& path, bool named) {
  auto diff = std::make_unique<Source>();
  if (const Status s = openfile(path, *diff, Want::diff); s != Status::ok) {
    why_ = openwhy(path, *diff, s);
    return s;
  }
  if (named) inputs_.push_back(diff->info);
  std::string first;
  bool has = false;
  const Status read = firstline(*diff->reader, first, has);
  if (const Status s = follows(reader(), *diff->reader); s != Status::ok) {
    if (s == Status::diffnotfollow)
      why_ = notfollowwhy(path, first, list_->name, first_);
    else if (s == Status::diffdamaged)
      why_ = read == Status::ok ? path + " is empty." : path + " is damaged: its first line has no end.";
    else if (read != Status::ok)
      why_ = readwhy(path, *diff);
    return s;
  }
  return apply(std::move(diff));
}

Status Updates::openchain(const std::string& path) {
  // Where nothing is found for want of a folder, or where a diff's own
  // name was meant, the week's update would stop in silence.
  const std::string folder(folderpart(path));
  FileInfo info;
  if (!folder.empty() && (!pathinfo(folder, info) || info.kind != FileInfo::folder)) {
    why_ = "There is no folder " + folder + ".";
    return Status::input;
  }
  const std::string name(lastpart(path));
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && islistname(std::string_view(name).substr(0, dot), name)) {
    why_ = "There is no file " + path + ".";
    return Status::input;
  }

  // Every file of the name, as far as its first lines tell, each in its
  // place in the order of preference.
  const Stand read{listdate(first_), list_->info.modified};
  bool readable = false;
  std::vector<Listfile> files = listfiles(path, &readable);
  // A folder that cannot be read would pass for one without a diff.
  if (!readable) {
    const int error = errno;
    why_ = "Cannot read the folder " + (folder.empty() ? std::string(".") : folder) + ": " + std::strerror(error) + ".";
    return Status::input;
  }
  std::vector<Candidate> candidates;
  for (const Listfile& f : files) {
    Candidate c;
    c.path = f.name;
    c.mtime = f.mtime;
    examine(c, read);
    // Whatever it is for, no output may be written over a diff.
    FileInfo info;
    if (c.kind != Candidate::list && pathinfo(c.path, info)) inputs_.push_back(info);
    candidates.push_back(std::move(c));
  }
  for (std::size_t k = 0; k < files.size(); ++k) files[k].date = candidates[k].date;
  std::vector<Listfile> order = files;
  preferencesort(order);
  for (std::size_t k = 0; k < order.size(); ++k)
    for (Candidate& c : candidates)
      if (c.path == order[k].name) c.rank = k;

  std::vector<std::size_t> chain;
  if (hasfirst_) chain = Planner(candidates).from(first_, list_->info.modified, candidates.size());
  const std::string& reached = chain.empty() ? first_ : candidates[chain.back()].gives;
  const Stand stand{listdate(reached), chain.empty() ? list_->info.modified : candidates[chain.back()].mtime};

  // What the chain cannot take, for the list reached or a later one.
  const Candidate* problem = nullptr;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const Candidate& c = candidates[k];
    if (c.kind == Candidate::list || std::find(chain.begin(), chain.end(), k) != chain.end()) continue;
    const bool counts = c.kind == Candidate::damaged
                            ? !c.hasfirst || (hasfirst_ && c.first == reached) || notolder(c, stand)
                            : (!hasfirst_ || c.first != reached) && notolder(c, stand);
    if (counts && (!problem || tellfirst(c, *problem))) problem = &c;
  }
  if (problem) {
    if (problem->kind == Candidate::damaged) {
      why_ = problem->why;
      return Status::diffdamaged;
    }
    const std::string lastdiff = chain.empty() ? std::string() : std::string(lastpart(candidates[chain.back()].path));
    why_ = notfollowwhy(problem->path, problem->first, updatedname(list_->name, reached, lastdiff), reached);
    return Status::diffnotfollow;
  }

  // Each was read when the chain was planned: it is opened, checked and
  // applied again as a named one is.
  for (const std::size_t k : chain)
    if (const Status s = take(candidates[k].path, false); s != Status::ok) return s;
  if (stages_.empty()) nonefollows_ = list_->name;
  return Status::ok;
}

Status Updates::apply(std::unique_ptr<Source> diff) {
  Stage stage;
  stage.patch = std::make_unique<Patch>(reader(), *diff->reader, diff->reading());
  stage.reader = std::make_unique<Reader>(*stage.patch);
  stage.diff = std::move(diff);
  current_ = stage.reader.get();
  stages_.push_back(std::move(stage));
  return firstline(*current_, first_, hasfirst_);
}

std::vector<std::string> Updates::applied() const {
  std::vector<std::string> names;
  for (const Stage& stage : stages_) names.push_back(stage.diff->reading());
  return names;
}

std::string Updates::why() const {
  // A damaged diff fails the stages after it too; the first one says why.
  if (!why_.empty()) return why_;
  for (const Stage& stage : stages_) {
    if (!stage.patch->why().empty()) return stage.patch->why();
    if (!stage.diff->damage().empty()) return stage.diff->damage();
  }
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
