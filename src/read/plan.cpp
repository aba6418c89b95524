#include "read/plan.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <optional>

#include "ascii.h"
#include "crc.h"
#include "lineends.h"
#include "listbytes.h"
#include "messages.h"
#include "paths.h"
#include "read/nodediff.h"
#include "read/source.h"
#include "read/statedcrc.h"
#include "read/updates.h"

namespace {

// How far past the list reached the day number of a file's name may lie
// for what cannot be read of it to hold the run up: seven weeks, short of
// half the hundred days in which an archive's name (NAME.Z33) comes round
// again.
constexpr int namewindow = 49;

enum class From { source, update };  // found by -s, or where -u looks

// A file as far as its first lines tell.
struct Seen {
  enum Kind { list, diff, damaged, other };
  std::string path;
  FileInfo info;
  From from = From::source;
  Kind kind = other;
  bool named = false;   // the very file that -s or -u names
  bool aslist = false;  // looked at as a list (else as a diff)
  bool folder = false;  // found in the inbound folder that -u names, among files of every kind
  bool packed = false;  // an archive or a compressed file
  bool foreign = false; // of a kind not read here (ARC, ARJ, encrypted, ...): in the inbound folder, none of ours
  bool hasfirst = false;
  std::string first;    // a list's first line; a diff's, of the list it is for
  std::string gives;    // a diff's: the first line of the list it gives
  std::string member;   // the name of the list or diff inside an archive, where known
  std::string why;      // damaged: why, as a sentence
  Status blocks = Status::ok;  // damaged: the status the run ends with when it holds the run up
  std::string doubt;              // why the date of the list it is, or gives, is not believed
  std::size_t rank = 0;           // its place in the order of preference, 0 first
  bool verified = false;          // read to its end, and whole
  Kind was = other;               // damaged: what it was taken for before, where that was known

  // The first line of the list this file is or gives.
  const std::string& listline() const { return kind == diff ? gives : first; }
};

// The day number a file's name carries, the name being a list's or an
// archive's of one (NAME.123, NAME.Z23); -1 for none. threedigits says
// which.
int nameday(std::string_view name, bool& threedigits) {
  threedigits = dayname(name);
  if (!threedigits && !packedname(name)) return -1;
  return daynumber(name);
}

// Whether a name is a list's or an archive's of one (NAME.123, NAME.Z23).
bool islistlike(std::string_view name) {
  return dayname(name) || packedname(name);
}

// Why a read of a file that opened failed: what the archive says, else
// what the system said.
std::string readwhy(const Seen& c, const Source& s) {
  return s.damage().empty() ? cannot("read", c.path, errno) : s.damage();
}

// Why a file that opened failed to give a first line.
std::string firstwhy(const Seen& c, const Source& s, Status st) {
  if (st == Status::diffdamaged && s.damage().empty()) return c.path + " is damaged: its first line has no end.";
  return readwhy(c, s);
}

// A file that did not open: what it is to the plan.
void refused(Seen& c, const Source& s, Status opened, Status damage) {
  if (!s.member.empty()) c.member = s.member;
  c.foreign = s.refusal == Source::Refusal::foreign;
  switch (s.refusal) {
    case Source::Refusal::notlist:
    case Source::Refusal::nodiff:
      c.kind = Seen::other;
      c.why = s.why;
      return;
    case Source::Refusal::foreign:
      c.kind = Seen::damaged;
      c.why = s.why;
      c.blocks = c.from == From::update && !c.named ? damage : opened;
      return;
    case Source::Refusal::damaged:
      c.kind = Seen::damaged;
      c.why = s.why;
      c.blocks = c.from == From::update && !c.named ? damage : Status::read;
      return;
    case Source::Refusal::unreadable:
    case Source::Refusal::none:
      c.kind = Seen::damaged;
      c.why = s.why.empty() ? cannot("read", c.path, errno) : s.why;
      c.blocks = Status::input;
      return;
  }
}

// Looks at c as a list: what -s finds.
void aslist(Seen& c) {
  c.aslist = true;
  Source s;
  if (const Status opened = openfile(c.path, s, Want::list); opened != Status::ok) {
    refused(c, s, opened, Status::read);
    return;
  }
  c.packed = s.archive != nullptr;
  if (c.packed) c.member = s.name;
  bool has = false;
  if (const Status st = firstline(*s.reader, c.first, has); st != Status::ok) {
    c.kind = Seen::damaged;
    c.why = firstwhy(c, s, st);
    c.blocks = Status::read;
    return;
  }
  // An empty file holds no list; an extract kept beside the lists is none;
  // but the file -s names is read as it is.
  c.hasfirst = has;
  if (!c.named && (!has || c.first.starts_with(";A Extracted "))) return;
  c.kind = Seen::list;
}

// Whether a first line can be a nodelist's: a comment of text. In the
// inbound folder, where files of every kind arrive, anything else is no
// list or diff at all.
bool listlike(std::string_view first) {
  return !first.empty() && first[0] == ';' && first.find('\0') == std::string_view::npos;
}

// Looks at c as a nodediff: what -u finds. A file whose second line is a
// comment or a data line is a list (a list and its diffs may share a
// name); of a diff, the first line of the list it gives is read too (the
// line its opening commands first add, or the old first line when they
// copy it). damage is the status of a diff that cannot be applied.
void asdiff(Seen& c, Status damage) {
  Source s;
  if (const Status opened = openfile(c.path, s, Want::diff); opened != Status::ok) {
    refused(c, s, opened, damage);
    return;
  }
  c.packed = s.archive != nullptr;
  if (c.packed) c.member = s.name;
  const auto broken = [&](std::string why) {
    c.kind = Seen::damaged;
    c.why = std::move(why);
    c.blocks = damage;
  };
  Reader& in = *s.reader;
  bool has = false;
  const Status st = firstline(in, c.first, has);
  if (c.folder && (st == Status::diffdamaged || (st == Status::ok && (!has || !listlike(c.first))))) return;
  if (st != Status::ok) return broken(firstwhy(c, s, st));
  if (!has) return broken(c.path + " is empty.");
  c.hasfirst = true;
  std::string_view line;
  in.next(line);
  in.consume(line.size());
  bool deleted = false;  // the old first line is gone
  for (unsigned number = 2;; ++number) {
    const Reader::Next got = in.next(line);
    if (got == Reader::Next::error) return broken(readwhy(c, s));
    if (got == Reader::Next::end || static_cast<unsigned char>(line[0]) == eofbyte)
      return broken(number == 2 ? c.path + " holds only a first line."
                                : c.path + " is cut short: it ends before the list it gives has a first line.");
    if (number == 2 && secondline(got, line) == Second::listline) {
      c.kind = Seen::list;
      return;
    }
    char op = 0;
    std::uint64_t count = 0;
    if (got == Reader::Next::piece || !diffcommand(line, op, count))
      return broken(c.path + " is damaged: its line " + std::to_string(number) + " is no command.");
    in.consume(line.size());
    if (count == 0) continue;
    if (op == 'D') {
      deleted = true;
      continue;
    }
    if (op == 'C') {
      if (deleted) return broken(c.path + " is damaged: it deletes the list's first line and adds none.");
      c.gives = c.first;
      break;
    }
    bool added = false;
    if (const Status st = firstline(in, c.gives, added); st != Status::ok || !added)
      return broken(st == Status::ok                ? c.path + " is cut short: it ends before the list it gives has a first line."
                    : st == Status::diffdamaged     ? c.path + " is damaged: the first line it adds has no end."
                                                    : readwhy(c, s));
    break;
  }
  c.kind = Seen::diff;
}

// The CRC of a list's lines after its first, up to its end-of-file line,
// each line's end counted as one CR LF; false when a read fails.
bool listcrc(Reader& in, std::uint16_t& crc) {
  crc = 0;
  std::string_view line;
  bool first = true, inline_ = false;
  std::uint16_t* const c = &crc;
  LinePieces pieces([c](std::string_view bytes) {
    *c = updcrc(*c, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return true;
  });
  for (;;) {
    const Reader::Next got = in.next(line);
    if (got == Reader::Next::error) return false;
    if (got == Reader::Next::end) break;
    if (!inline_ && static_cast<unsigned char>(line[0]) == eofbyte) break;
    if (!first) {
      pieces.put(line);
      if (got == Reader::Next::line) pieces.end();
      if (got == Reader::Next::last) pieces.endasis();
    }
    inline_ = got == Reader::Next::piece;
    if (!inline_) first = false;
    in.consume(line.size());
    if (got == Reader::Next::last) break;
  }
  return true;
}

// Reads c to its end, as the way the plan takes will read it: a packed
// file that is damaged shows so only there, and a list that arrives where
// -u looks must hold the CRC its first line states, as a list a diff
// gives must. False, with c made damaged, when it is not whole.
bool verify(Seen& c) {
  c.was = c.kind;
  Source s;
  const Want want = c.aslist ? Want::list : Want::diff;
  const Status damage = c.kind == Seen::diff || c.from == From::update ? Status::diffdamaged : Status::read;
  if (const Status opened = openfile(c.path, s, want); opened != Status::ok) {
    refused(c, s, opened, damage);
    if (c.kind != Seen::damaged) {
      c.kind = Seen::damaged;
      c.blocks = damage;
    }
    return false;
  }
  Reader& in = *s.reader;
  const auto broken = [&](std::string why) {
    c.kind = Seen::damaged;
    c.why = std::move(why);
    c.blocks = damage;
    return false;
  };
  if (c.kind == Seen::list && c.from == From::update) {
    std::string first;
    bool has = false;
    std::uint16_t crc = 0;
    if (firstline(in, first, has) != Status::ok || !has) return broken(c.path + " cannot be read again.");
    if (!listcrc(in, crc))
      return broken(readwhy(c, s));
    const std::optional<unsigned> stated = statedcrc(first);
    if (!crcholds(crc, stated))
      return broken(stated ? c.path + " holds a list whose CRC is " + std::to_string(crc) + ", but its first line states " +
                                 std::to_string(*stated) + "."
                           : c.path + " holds a list whose first line states no CRC.");
  } else if (!in.drain()) {
    return broken(readwhy(c, s));
  }
  c.verified = true;
  return true;
}

// "day 233 of 2026", for the lines that say which list a file is for.
std::string dayof(const ListDate& d) {
  return "day " + std::to_string(d.day) + " of " + std::to_string(d.year);
}

// The name a list is known by on the screen: the file's last part.
std::string shown(const Seen& c) {
  return std::string(lastpart(c.path));
}

// The graph: a node for each list told apart by its first line.
struct Node {
  std::string first;
  std::optional<ListDate> date;
  bool believed = true;
  std::vector<std::size_t> starts;  // the list files that are it
  std::vector<std::size_t> out;     // the diffs for it
  bool reached = false;
  std::size_t dist = 0;             // diffs from a start
  std::size_t via = SIZE_MAX;       // the diff it is reached by; none for a start
  std::size_t start = SIZE_MAX;     // the file it is read from, for a start
  FileTime arrival;                 // the newest file that gives it
  std::size_t arrivedby = SIZE_MAX; // that file
};

class Graph {
 public:
  Graph(const std::vector<Seen>& seen, const ListDate& today) : seen_(seen) {
    for (std::size_t k = 0; k < seen.size(); ++k) {
      const Seen& c = seen[k];
      if (c.kind == Seen::list) nodes_[node(c.first)].starts.push_back(k);
      if (c.kind == Seen::diff) {
        nodes_[node(c.first)].out.push_back(k);
        node(c.gives);
      }
    }
    // A date is not believed by what the line itself says.
    for (Node& n : nodes_) n.believed = doubt(n.first, today).empty();
    for (Node& n : nodes_) {
      n.date = listdate(n.first);
      std::sort(n.starts.begin(), n.starts.end(), [&](std::size_t a, std::size_t b) { return readfirst(seen[a], seen[b]); });
      std::sort(n.out.begin(), n.out.end(), [&](std::size_t a, std::size_t b) { return seen[a].rank < seen[b].rank; });
    }
    reach();
  }

  const std::vector<Node>& nodes() const { return nodes_; }
  const Node* find(const std::string& first) const {
    const auto at = ids_.find(first);
    return at == ids_.end() ? nullptr : &nodes_[at->second];
  }

  // The newest list reached: believed before not; by its date; on equal
  // (or none), through the newer file; then by the fewer diffs. Null when
  // no list is reached.
  const Node* best() const {
    const Node* best = nullptr;
    for (const Node& n : nodes_)
      if (n.reached && (!best || better(n, *best))) best = &n;
    return best;
  }

  // The diffs from a start to n, in order.
  std::vector<std::size_t> path(const Node& n) const {
    std::vector<std::size_t> diffs;
    for (const Node* at = &n; at->via != SIZE_MAX; at = find(seen_[at->via].first)) diffs.push_back(at->via);
    std::reverse(diffs.begin(), diffs.end());
    return diffs;
  }

  // The list file the way to n starts from.
  std::size_t startof(const Node& n) const {
    const Node* at = &n;
    while (at->via != SIZE_MAX) at = find(seen_[at->via].first);
    return at->start;
  }

  static bool better(const Node& a, const Node& b) {
    if (a.believed != b.believed) return a.believed;
    if (a.date && b.date && *a.date != *b.date) return *a.date > *b.date;
    if (a.arrival != b.arrival) return a.arrival > b.arrival;
    return a.dist < b.dist;
  }

 private:
  std::size_t node(const std::string& first) {
    const auto [at, made] = ids_.emplace(first, nodes_.size());
    if (made) {
      nodes_.emplace_back();
      nodes_.back().first = first;
    }
    return at->second;
  }

  // Of two files that are one list, the one to read: the one of -s (the
  // list kept), then the preferred.
  static bool readfirst(const Seen& a, const Seen& b) {
    if (a.from != b.from) return a.from == From::source;
    return a.rank < b.rank;
  }

  // From every start at once, the fewest diffs first.
  void reach() {
    std::deque<std::size_t> queue;
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < nodes_.size(); ++k)
      if (!nodes_[k].starts.empty()) order.push_back(k);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return seen_[nodes_[a].starts.front()].rank < seen_[nodes_[b].starts.front()].rank;
    });
    for (const std::size_t k : order) {
      Node& n = nodes_[k];
      n.reached = true;
      n.start = n.starts.front();
      queue.push_back(k);
    }
    while (!queue.empty()) {
      const std::size_t k = queue.front();
      queue.pop_front();
      for (const std::size_t d : nodes_[k].out) {
        Node& next = nodes_[ids_.at(seen_[d].gives)];
        if (next.reached) continue;
        next.reached = true;
        next.dist = nodes_[k].dist + 1;
        next.via = d;
        queue.push_back(ids_.at(seen_[d].gives));
      }
    }
    // What arrives last at each list reached: a file that is it, or a diff
    // from a list reached that gives it.
    for (Node& n : nodes_) {
      if (!n.reached) continue;
      for (const std::size_t k : n.starts) arrive(n, k);
    }
    for (std::size_t k = 0; k < seen_.size(); ++k) {
      const Seen& c = seen_[k];
      if (c.kind != Seen::diff || !nodes_[ids_.at(c.first)].reached) continue;
      arrive(nodes_[ids_.at(c.gives)], k);
    }
  }

  void arrive(Node& n, std::size_t k) {
    const FileTime t = seen_[k].info.modified;
    if (n.arrivedby == SIZE_MAX || t > n.arrival || (t == n.arrival && seen_[k].rank < seen_[n.arrivedby].rank)) {
      n.arrival = t;
      n.arrivedby = k;
    }
  }

  const std::vector<Seen>& seen_;
  std::vector<Node> nodes_;
  std::map<std::string, std::size_t> ids_;
};

// What holds the run up, once the list to reach is known: the status and
// why, for the one to tell.
struct Problem {
  Status status = Status::ok;
  std::string why;
  std::size_t file = SIZE_MAX;
  // Which is told first: what -s or -u names (0), then a file whose first
  // line cannot be read (1), then the one for the oldest list (2), a
  // damaged one before one that does not follow, then the preferred file.
  int order = 2;
  std::optional<ListDate> date;  // of the list the file is for
  FileTime time;
  bool damaged = false;
};

// The stem that names the lists of path: its last part, less a list's
// extension when it has one (NODELIST.122 gives NODELIST).
std::string stemof(const std::string& path) {
  std::string name(lastpart(path));
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && islistname(std::string_view(name).substr(0, dot), name)) name.resize(dot);
  return name;
}

// Whether path names one list file of its own (NODELIST.122), not a stem.
bool ownlistname(const std::string& path) {
  return stemof(path).size() != lastpart(path).size();
}

// The regular files of folder (with its separator, or empty), by path.
bool folderfiles(const std::string& folder, std::vector<std::string>& paths) {
  std::vector<std::string> names;
  if (!folderentries(folder, names)) return false;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    FileInfo info;
    if (pathinfo(folder + name, info) && info.kind == FileInfo::regular) paths.push_back(folder + name);
  }
  return true;
}

class Planner {
 public:
  Planner(const std::string& source, bool update, const std::string& diffs, const std::string& destination,
          const ListDate& today, Plan& plan)
      : source_(source), update_(update), diffs_(diffs), today_(today), plan_(plan) {
    hasdest_ = pathinfo(destination, dest_);
  }

  Status make() {
    if (const Status s = gather(); s != Status::ok) return s;
    examine();
    // A packed file on the way is read to its end, and the plan made again
    // without one that turns out damaged; each round takes one away.
    for (;;) {
      if (const Status s = choose(); s != Status::ok) return s;
      if (verified()) break;
    }
    return settle();
  }

 private:
  Status fail(Status s, std::string why) {
    plan_.why = std::move(why);
    return s;
  }

  void add(const std::string& path, From from, bool named) {
    FileInfo info;
    if (!pathinfo(path, info)) {
      // Gone since it was listed, or not to be looked at: what opening it
      // says stands for it.
      info = FileInfo{};
    }
    for (const Seen& c : seen_)
      if (c.from == from && ((info.kind != FileInfo::none && samefile(c.info, info)) || c.path == path)) return;
    if (from == From::source && hasdest_ && samefile(info, dest_)) return;
    Seen c;
    c.path = path;
    c.info = info;
    c.from = from;
    c.named = named;
    seen_.push_back(std::move(c));
  }

  // The files to look at: those -s names, and those where -u looks.
  Status gather() {
    if (source_.empty()) return fail(Status::input, "No nodelist to read: name one with -s.");
    FileInfo there;
    const bool named = pathinfo(source_, there) || errno != ENOENT;
    stem_ = stemof(source_);
    if (named) {
      if (there.kind == FileInfo::folder) return fail(Status::input, source_ + " is a folder.");
      add(source_, From::source, true);
      sourcenamed_ = true;
    } else {
      for (const Listfile& f : listfiles(source_)) add(f.name, From::source, false);
    }
    if (!update_) return Status::ok;

    FileInfo info;
    if (pathinfo(diffs_, info) || errno != ENOENT) {
      if (info.kind == FileInfo::folder) {
        // Every file of the folder, whatever its name: the inbound folder.
        folder_ = true;
        std::string folder = diffs_;
        if (!folder.empty() && !isseparator(folder.back())) folder += '/';
        std::vector<std::string> paths;
        if (!folderfiles(folder, paths))
          return fail(Status::input, cannot("read the folder", diffs_, errno));
        for (const std::string& p : paths) add(p, From::update, false);
      } else if (info.kind == FileInfo::regular || info.kind == FileInfo::none) {
        add(diffs_, From::update, true);
      } else {
        // A pipe or a device is read once: it is not looked into here, and
        // must follow the newest list, as the run applies it.
        stream_ = diffs_;
        plan_.inputs.push_back(info);
      }
      return Status::ok;
    }
    // A base name: where nothing is found for want of a folder, or where a
    // diff's own name was meant, the week's update would stop in silence.
    const std::string folder(folderpart(diffs_));
    if (!folder.empty() && (!pathinfo(folder, info) || info.kind != FileInfo::folder))
      return fail(Status::input, "There is no folder " + folder + ".");
    const std::string name(lastpart(diffs_));
    if (ownlistname(diffs_)) return fail(Status::input, "There is no file " + diffs_ + ".");
    bool readable = false;
    const std::vector<Listfile> files = listfiles(diffs_, &readable);
    // A folder that cannot be read would pass for one without a diff.
    if (!readable)
      return fail(Status::input, cannot("read the folder", folder.empty() ? std::string(".") : folder, errno));
    for (const Listfile& f : files) add(f.name, From::update, false);
    // The full list of the week arrives beside the diff, named like -s.
    if (!stem_.empty() && !sameascii(stem_, name))
      for (const Listfile& f : listfiles(folder + stem_)) add(f.name, From::update, false);
    return Status::ok;
  }

  // Each file as far as its first lines tell; -s's first, which say what
  // network the lists are of.
  void examine() {
    for (Seen& c : seen_)
      if (c.from == From::source) aslist(c);
    for (const Seen& c : seen_)
      if (c.from == From::source && c.kind == Seen::list) networks_.push_back(networkof(c.first));
    const std::size_t found = seen_.size();
    for (std::size_t k = 0; k < found; ++k) {
      if (seen_[k].from != From::update) continue;
      seen_[k].folder = folder_;
      asdiff(seen_[k], Status::diffdamaged);
      // An archive may hold the week's list beside its diff.
      if (seen_[k].kind == Seen::diff && seen_[k].packed && !seen_[k].named) {
        Seen also = seen_[k];
        also.kind = Seen::other;
        also.hasfirst = false;
        also.first.clear();
        also.gives.clear();
        aslist(also);
        if (also.kind == Seen::list && also.member != seen_[k].member) seen_.push_back(std::move(also));
      }
    }
    for (Seen& c : seen_) {
      if (c.from == From::update) accept(c);
      if (c.kind == Seen::list || c.kind == Seen::diff) c.doubt = doubt(c.listline(), today_);
      if (c.from == From::update && (c.kind == Seen::diff || c.kind == Seen::damaged) && c.info.kind != FileInfo::none)
        plan_.inputs.push_back(c.info);
    }
    rank();
  }

  // Whether a file found where -u looks is of this network: a diff or a
  // list of another is passed in silence. Where -s found no list, lists
  // named like it are taken. What -u names is taken whatever it is.
  void accept(Seen& c) {
    if (c.named || c.kind == Seen::other || !c.hasfirst) return;
    const bool mine = ours(c) || (networks_.empty() && (c.kind != Seen::list || namedlikesource(c)));
    if (!mine) c.kind = Seen::other;
  }

  bool ours(const Seen& c) const {
    return std::find(networks_.begin(), networks_.end(), networkof(c.first)) != networks_.end();
  }

  bool namedlikesource(const Seen& c) const { return islistname(stem_, lastpart(c.path)); }

  // The order of preference of the files, for ties: the newer file, then
  // the higher day number of its name, then the unpacked one, then the
  // greater path.
  void rank() {
    std::vector<std::size_t> order(seen_.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    const auto day = [](const Seen& c) {
      bool three = false;
      return nameday(lastpart(c.path), three);
    };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const Seen &x = seen_[a], &y = seen_[b];
      if (x.info.modified != y.info.modified) return x.info.modified > y.info.modified;
      if (day(x) != day(y)) return day(x) > day(y);
      if (x.packed != y.packed) return !x.packed;
      if (x.path != y.path) return x.path > y.path;
      return a < b;
    });
    for (std::size_t k = 0; k < order.size(); ++k) seen_[order[k]].rank = k;
  }

  // The way to the newest list; what holds it up.
  Status choose() {
    const Graph graph(seen_, today_);
    const Node* best = graph.best();
    plan_.notes.clear();
    problems_.clear();
    if (!best) return nolist();
    const Node& r = *best;
    const std::size_t start = graph.startof(r);
    path_ = graph.path(r);
    start_ = start;
    reached_ = r;
    reissue_.clear();
    passed_.clear();

    // Two issues of the list of one day: the later file tells which.
    for (const Node& n : graph.nodes()) {
      if (&n == &r || !n.reached || !n.believed || !n.date || !r.date || *n.date != *r.date) continue;
      if (n.arrival == r.arrival)
        problem(Status::diffnotfollow,
                seen_[r.arrivedby].path + " and " + seen_[n.arrivedby].path + " give two issues of the list of " +
                    dayof(*r.date) + ", and their file times do not tell which is the later: remove the one withdrawn.",
                r.arrivedby, 2);
      else
        reissue_.push_back(n.arrivedby);
    }

    // Diffs off the way, and files that cannot be read.
    for (std::size_t k = 0; k < seen_.size(); ++k) {
      const Seen& c = seen_[k];
      if (c.kind == Seen::diff && std::find(path_.begin(), path_.end(), k) == path_.end()) offtheway(graph, r, k);
      if (c.kind == Seen::damaged) damaged(r, k);
    }
    return problems_.empty() ? Status::ok : tell();
  }

  void problem(Status s, std::string why, std::size_t file, int order) {
    Problem p;
    p.status = s;
    p.why = std::move(why);
    p.file = file;
    p.order = order;
    p.date = listdate(seen_[file].first);
    p.time = seen_[file].info.modified;
    p.damaged = seen_[file].kind == Seen::damaged;
    problems_.push_back(std::move(p));
  }

  // The problem to tell of those found.
  Status tell() {
    const Problem& p = *std::min_element(problems_.begin(), problems_.end(), [&](const Problem& a, const Problem& b) {
      if (a.order != b.order) return a.order < b.order;
      if (a.order == 2) {
        if (a.date && b.date && *a.date != *b.date) return *a.date < *b.date;
        if ((!a.date || !b.date) && a.time != b.time) return a.time < b.time;
        if (a.damaged != b.damaged) return a.damaged;
      }
      return seen_[a.file].rank < seen_[b.file].rank;
    });
    return fail(p.status, p.why);
  }

  // Nothing reached: the reason, from a file that cannot be read, or that
  // there is no list.
  Status nolist() {
    for (std::size_t k = 0; k < seen_.size(); ++k)
      if (seen_[k].kind == Seen::damaged && (seen_[k].from == From::source || !seen_[k].hasfirst))
        problem(seen_[k].blocks, seen_[k].why, k, seen_[k].named ? 0 : 1);
    if (!problems_.empty()) return tell();
    if (sourcenamed_) {
      for (const Seen& c : seen_)
        if (c.named && c.from == From::source && !c.why.empty()) return fail(Status::input, c.why);
      return fail(Status::input, source_ + " holds no nodelist.");
    }
    // A list's own name that is not there was meant as itself.
    if (ownlistname(source_)) return fail(Status::input, "There is no file " + source_ + ".");
    return fail(Status::input, "There is no list named " + source_ + ".*");
  }

  // A diff that the way does not take: one for a list older than the one
  // reached passes; one that leads to a list as new or newer, which the
  // way cannot reach, holds the run up: a diff missing in between, or a
  // re-issue of a list other than the one read.
  void offtheway(const Graph& graph, const Node& r, std::size_t k) {
    const Seen& c = seen_[k];
    // The diff -u names is applied, or the run says why not.
    if (c.named) {
      problem(Status::diffnotfollow, notfollowwhy(c, r), k, 0);
      return;
    }
    if (!c.doubt.empty()) return;
    const Node* from = graph.find(c.first);
    const bool reachable = from && from->reached;
    if (c.first == r.first) return;  // for the list reached: it leads nowhere newer
    const std::optional<ListDate> is = listdate(c.first), gives = listdate(c.gives);
    const FileTime& t = r.arrival;
    bool blocks = false;
    if (is && r.date) {
      if (*is > *r.date || (*is == *r.date && !reachable)) blocks = true;
      else if (gives && *gives > *r.date) blocks = !reachable;
      else if (gives && *gives == *r.date && c.gives != r.first && !reachable) blocks = c.info.modified >= t;
    } else if (!reachable) {
      blocks = c.info.modified > t;
    }
    if (!blocks) return;
    problem(Status::diffnotfollow, notfollowwhy(c, r), k, 2);
  }

  // Why the diff c does not follow the list r reached.
  std::string notfollowwhy(const Seen& c, const Node& r) const {
    const std::string head = c.path + " does not follow " + reachedname();
    const std::optional<ListDate> is = listdate(c.first), was = r.date, gives = listdate(c.gives);
    if (!is) return head + ".";
    if (was && *is == *was) return head + ": it is for another issue of the list of " + dayof(*is) + ".";
    if (was && gives && *gives == *was && *is < *was)
      return head + ": it gives another issue of that list, from the list of " + dayof(*is) + ", which is not here.";
    if (was && gives && *gives > *was && *is < *was)
      return head + ": it gives the list of " + dayof(*gives) + " from the list of " + dayof(*is) +
             ", which is not here.";
    return head + ": it is for the list of " + dayof(*is) + ".";
  }

  // The name of the list reached, as the screen calls it.
  std::string reachedname() const {
    const std::string lastdiff = path_.empty() ? std::string() : shown(seen_[path_.back()]);
    std::string name = seen_[start_].member.empty() ? shown(seen_[start_]) : seen_[start_].member;
    return updatedname(name, reached_.first, lastdiff);
  }

  // A file that cannot be read holds the run up only where it may hold a
  // list newer than the one reached, by its first line where that could
  // be read, else by the day number of its name; one whose name tells
  // nothing may hold anything. The rest are named and passed over.
  void damaged(const Node& r, std::size_t k) {
    const Seen& c = seen_[k];
    if (c.named) {
      // A named diff that opens, for the list reached, is applied: its
      // damage is told in the words of the one that applies it.
      if (c.from == From::update && c.hasfirst && c.blocks == Status::diffdamaged && c.first == r.first)
        path_.push_back(k);
      else if (c.from == From::update && c.hasfirst && c.blocks == Status::diffdamaged)
        problem(Status::diffnotfollow, notfollowwhy(c, r), k, 0);
      else
        problem(c.blocks, c.why, k, 0);
      return;
    }
    // In the inbound folder, what is of no kind that is read here is no
    // list of ours, nor is an archive whose first file is named as none is.
    if (c.folder && !c.hasfirst && (c.foreign || (!c.member.empty() && !islistlike(lastpart(c.member))))) return;
    bool blocks = false;
    if (c.hasfirst) {
      if (c.from == From::update && !c.named && !networks_.empty() && !ours(c)) return;
      const std::optional<ListDate> is = listdate(c.first);
      const bool listfile = c.was == Seen::list || (c.was == Seen::other && c.aslist);
      if (c.first == r.first) blocks = !listfile;  // the diff for the list reached
      else if (is && r.date) blocks = *is > *r.date || (*is == *r.date && (!listfile || c.info.modified >= r.arrival));
      else blocks = c.info.modified > r.arrival;
    } else {
      bool three = false;
      int day = nameday(lastpart(c.path), three);
      if (day < 0 && !c.member.empty()) day = nameday(lastpart(c.member), three);
      if (day < 0) blocks = c.member.empty() || islistlike(lastpart(c.member)) || !c.folder;
      else if (r.date) blocks = namedafter(day, three, *r.date, namewindow);
      else blocks = c.info.modified > r.arrival;
    }
    if (blocks)
      problem(c.blocks, c.why, k, c.hasfirst ? 2 : 1);
    else
      passed_.push_back(k);
  }

  // Whether every packed file on the way is whole; the first that is not
  // is made damaged, for the plan to be made again.
  bool verified() {
    if (!needsverify()) return true;
    std::vector<std::size_t> way = {start_};
    way.insert(way.end(), path_.begin(), path_.end());
    for (const std::size_t k : way) {
      Seen& c = seen_[k];
      if (c.verified) continue;
      const bool must = c.packed || (c.kind == Seen::list && c.from == From::update);
      if (must && !verify(c)) return false;
    }
    return true;
  }

  // A file -s names, with no -u, is read as it is: there is nothing to
  // choose from.
  bool needsverify() const {
    std::size_t choices = 0;
    for (const Seen& c : seen_)
      if (c.kind == Seen::list || c.kind == Seen::diff || c.kind == Seen::damaged) ++choices;
    return choices > 1;
  }

  Status settle() {
    plan_.list = seen_[start_].path;
    plan_.listfound = !(sourcenamed_ && seen_[start_].named && seen_[start_].from == From::source);
    for (const std::size_t k : path_) plan_.diffs.push_back(seen_[k].path);
    if (!stream_.empty()) plan_.diffs.push_back(stream_);
    // The notes, in the order of the files.
    std::vector<std::string> notes;
    for (const std::size_t k : reissue_) {
      const Seen& by = seen_[reached_.arrivedby];
      notes.push_back("Re-issue: " + by.path + " gives the list of " + dayof(*reached_.date) + " anew, in place of " +
                      seen_[k].path + ".");
    }
    for (const Seen& c : seen_) {
      if ((c.kind == Seen::list || c.kind == Seen::diff) && !c.doubt.empty())
        notes.push_back("The header of " + (c.kind == Seen::diff ? "the list that " + c.path + " gives" : c.path) +
                        " is not believed: " + c.doubt + ".");
    }
    for (const std::size_t k : passed_) notes.push_back("Passed over: " + seen_[k].why);
    plan_.notes = std::move(notes);
    return Status::ok;
  }

  const std::string source_;
  const bool update_;
  const std::string diffs_;
  const ListDate today_;
  Plan& plan_;
  FileInfo dest_;
  bool hasdest_ = false;
  bool sourcenamed_ = false;
  bool folder_ = false;
  std::string stem_;
  std::string stream_;  // the diff -u names, when it can be read only once
  std::vector<Seen> seen_;
  std::vector<std::string> networks_;  // of the lists -s finds
  std::vector<Problem> problems_;
  std::vector<std::size_t> path_, reissue_, passed_;
  std::size_t start_ = 0;
  Node reached_;
};

}  // namespace

std::string networkof(std::string_view line) {
  if (line.size() < 2 || line[0] != ';') return {};
  std::size_t p = 2;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  std::string word;
  while (p < line.size() && line[p] != ' ' && line[p] != '\t' && line[p] != ',') word += lowerascii(line[p++]);
  return word;
}

bool namedafter(int nameday, bool threedigits, const ListDate& d, int within) {
  ListDate at = d;
  for (int k = 0; k < within; ++k) {
    if (++at.day > daysin(at.year)) {
      at.day = 1;
      ++at.year;
    }
    if (threedigits ? at.day == nameday : at.day % 100 == nameday) return true;
  }
  return false;
}

Status makeplan(const std::string& source, bool update, const std::string& diffs, const std::string& destination,
                const ListDate& today, Plan& plan) {
  return Planner(source, update, diffs, destination, today, plan).make();
}
