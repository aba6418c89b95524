// SEGRAKER: cuts zones, regions and nets out of a FidoNet nodelist into a
// nodelist segment of their own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "criteria.h"
#include "messages.h"
#include "paths.h"
#include "platform/platform.h"
#include "read/newest.h"
#include "read/plan.h"
#include "read/reader.h"
#include "read/source.h"
#include "read/updates.h"
#include "segraker.h"
#include "select/nodecheck.h"
#include "select/scan.h"
#include "select/selection.h"
#include "signals.h"
#include "status.h"
#include "write/frame.h"
#include "write/keptlist.h"
#include "write/publish.h"
#include "write/screen.h"
#include "write/sink.h"
#include "write/tables.h"
#include "write/targets.h"

namespace {

// Where -w puts the list named name: listfile itself, or that name in it
// when it is a folder (or ends as one).
std::string listtarget(const std::string& listfile, const std::string& name) {
  FileInfo info;
  if (!listfile.empty() && isseparator(listfile.back())) return listfile + name;
  if (pathinfo(listfile, info) && info.kind == FileInfo::folder) return listfile + "/" + name;
  return listfile;
}

// Whether two destinations are one file, by name or by identity.
bool onefile(const std::string& a, const std::string& b) {
  FileInfo ia, ib;
  if (pathinfo(a, ia) && pathinfo(b, ib)) return samefile(ia, ib);
  return a == b;
}

// Whether the source and every diff are files that read the same again:
// no pipe. Diffs found by a base name or in a folder are files of a folder.
bool readagain(const Criteria& crit, const Source& source) {
  FileInfo diff;
  return source.info.kind == FileInfo::regular &&
         (!crit.update || !pathinfo(crit.ufilename, diff) || diff.kind == FileInfo::regular ||
          diff.kind == FileInfo::folder);
}

// What one reading of the list holds: the source and the diffs on it, and
// what the scan of it finds. A run has one, or two where the extract is
// first counted (see Extract); each starts the list from its beginning.
struct Pass {
  explicit Pass(const Criteria& crit) : sel(crit) {}

  Source source;
  Updates updates;
  Patch* patched = nullptr;  // the last diff's list, checked against its CRC
  Reader* in = nullptr;      // the list as it stands
  Head head;
  Selector sel;
  NodeCheck check;  // -v
  std::uint16_t sourcecrc = 0;
};

// Everything after the command line, as steps: each returns how it went,
// the first that fails ends the run, and the destructors take back what it
// left half done (the temporary files above all). What the run writes is
// chosen once, in outputs(), and published by one sequence.
class Cut {
 public:
  Cut(const Criteria& crit, Screen& screen) : crit_(crit), screen_(screen) {}

  Status run() {
    const Status s = steps();
    return s == Status::ok ? s : explain(s);
  }

 private:
  Status steps() {
    if (crit_.entries.size() > maxentries) return Status::args;
    for (const std::string& path : crit_.ofilenames) {
      if (tablekind(path) == TableKind::none) {
        say(badtablename(path));
        return Status::args;
      }
    }
    if (crit_.entries.empty()) return Status::nocriteria;
    if (const Status s = plan(); s != Status::ok) return s;
    if (const Status s = open(); s != Status::ok) return s;
    if (const Status s = outputs(); s != Status::ok) return s;
    if (extract_->counting()) {
      // The pass that counts shows nothing and feeds no list: the next one
      // reads everything again from its start, and writes.
      screen_.hush(true);
      const Status s = reading();
      screen_.hush(false);
      if (s != Status::ok) return s;
      extract_->counted(pass_->head.crcfield);
      if (const Status again = open(); again != Status::ok) return again;
    }
    if (Tap* tap = targets_.tap()) {
      if (!pass_->in->tap(*tap)) return damaged(Status::write);
    }
    if (const Status s = reading(); s != Status::ok) return s;
    return publish();
  }

  // One reading of the list, into the extract of this pass.
  Status reading() {
    for (const auto step : {&Cut::head, &Cut::scan, &Cut::finish})
      if (const Status s = (this->*step)(); s != Status::ok) return s;
    return Status::ok;
  }

  // What to read: a file -s names is read as it is; a base name, or -u,
  // has the plan choose among every list and diff the run can see, once.
  Status plan() {
    FileInfo there;
    const bool named = pathinfo(crit_.sfilename, there) || errno != ENOENT;
    sourcepath_ = crit_.sfilename;
    if (!crit_.update && named && !crit_.sfilename.empty()) return Status::ok;
    if (const Status s = makeplan(crit_.sfilename, crit_.update, crit_.ufilename, crit_.dfilename, clocktoday(), plan_);
        s != Status::ok) {
      // A run that cannot go on says why, even when quiet.
      say(plan_.why);
      return s;
    }
    sourcepath_ = plan_.list;
    return Status::ok;
  }

  // The source and the diffs that bring it up to date, from their start.
  Status open() {
    pass_.reset();
    pass_ = std::make_unique<Pass>(crit_);
    Pass& p = *pass_;
    if (const Status s = openfile(sourcepath_, p.source, Want::list, crit_.update ? Use::stage : Use::cut);
        s != Status::ok) {
      say(p.source.why);
      return s;
    }
    p.source.named = p.source.named || plan_.listfound;
    if (crit_.update) {
      if (const Status s = p.updates.open(plan_.diffs, p.source); s != Status::ok) {
        say(p.updates.why());
        return s;
      }
      if (plan_.diffs.empty()) nonefollows_ = p.source.name;
      // The list the last diff gives is counted by the scan, as any source is.
      p.patched = p.updates.last();
      if (p.patched) p.patched->leavecrc();
    }
    p.in = crit_.update ? &p.updates.reader() : p.source.reader.get();
    listname_ = crit_.update ? p.updates.listname() : p.source.name;
    return Status::ok;
  }

  // The run's targets, opened once, in the order they are put in place:
  // the tables, the kept list, the extract. Nothing this run reads is
  // written over: not the source (the publications see to that), nor a
  // nodediff given or found, by any name.
  Status outputs() {
    Pass& p = *pass_;
    const bool writelist = crit_.writelist && !unchangedsource();
    keptpath_ = writelist ? listtarget(crit_.wfilename, listname_) : std::string();
    for (const std::string& path : {crit_.dfilename, keptpath_})
      if (overwritesdiff(path)) return Status::output;
    auto extract = std::make_unique<Extract>();
    if (!extract->open(crit_.dfilename, p.source.info, crit_.check || crit_.update, readagain(crit_, p.source))) {
      say(extract->why());
      return Status::output;
    }
    // Screen text must not land in the extract.
    if (extract->isscreen()) screen_.extractisoutput();
    if (writelist && onefile(keptpath_, crit_.dfilename)) {
      say("The list that -w keeps and the extract would be one file, " + keptpath_ + ".");
      return Status::output;
    }
    std::unique_ptr<Kept> kept;
    if (writelist) {
      kept = std::make_unique<Kept>();
      if (!kept->open(keptpath_, p.source.info, std::max(p.source.info.modified, p.updates.newest()))) {
        say(kept->why());
        return Status::output;
      }
    }
    if (const Status s = tables(); s != Status::ok) return s;
    if (kept) targets_.add(std::move(kept));
    extract_ = extract.get();
    targets_.add(std::move(extract));
    return Status::ok;
  }

  // -w writes the list as it stands to a file of its own as it is read,
  // unless it is the source itself and no diff changes it: a list that is
  // already current is left as it is, its file time too, so that a newer
  // list that arrives keeping its own date is still the newest.
  bool unchangedsource() const {
    FileInfo targetinfo;
    const bool unchanged = !crit_.update || !pass_->patched;
    return unchanged && pathinfo(listtarget(crit_.wfilename, listname_), targetinfo) &&
           samefile(targetinfo, pass_->source.info);
  }

  // -o: the list as tables. Never the extract, the kept list or a diff read.
  Status tables() {
    if (crit_.ofilenames.empty()) return Status::ok;
    for (const std::string& path : crit_.ofilenames) {
      if (overwritesdiff(path)) return Status::output;
      const bool extract = onefile(path, crit_.dfilename);
      if (extract || (!keptpath_.empty() && onefile(path, keptpath_))) {
        say("Cannot open " + path + ": it is also " + (extract ? "the extract." : "the kept list."));
        return Status::output;
      }
    }
    auto tables = std::make_unique<TablesTarget>();
    if (const Status s = tables->open(crit_.ofilenames, pass_->source.info, listname_, pass_->in->threads());
        s != Status::ok) {
      say(tables->why());
      return s;
    }
    targets_.add(std::move(tables));
    return Status::ok;
  }

  // The screen's opening, the extract's first line and its info block.
  Status head() {
    Pass& p = *pass_;
    if (const Status s = extract_->start(); s != Status::ok) {
      say(extract_->why());
      return s;
    }
    Opening opening;
    if (p.source.named) opening.reading = p.source.reading();
    opening.notes = plan_.notes;
    opening.applying = p.updates.applied();
    opening.nonefollows = nonefollows_;
    if (!keptpath_.empty()) opening.writing = std::string(lastpart(keptpath_));
    opening.entries = &crit_.entries;
    screen_.opening(opening);
    const Status s = writehead(*p.in, extract_->sink(), crit_.entries, crit_.update ? listname_ : p.source.infoname, p.head);
    return s == Status::ok ? s : damaged(s);
  }

  // The list, line by line, into the extract.
  Status scan() {
    Pass& p = *pass_;
    if (const Status s =
            scansource(*p.in, p.sel, extract_->sink(), &screen_, p.sourcecrc, crit_.verify ? &p.check : nullptr);
        s != Status::ok)
      return damaged(s);
    if (const Status s = writetrail(extract_->sink()); s != Status::ok) return s;
    const bool copies = !extract_->counting() && targets_.tap();
    if (copies) {
      if (!p.in->drain()) return damaged(p.in->failure());
    }
    // A list a diff gives must hold the CRC it states, -c or not: nothing
    // is kept or cut from a list that is not whole.
    if (p.patched) {
      if (const Status s = p.patched->check(p.sourcecrc); s != Status::ok) return damaged(s);
    }
    if (!extract_->counting()) {
      if (const Status s = targets_.finish(p.updates.sourceended()); s != Status::ok) return s;
    }
    if (p.source.close()) return Status::ok;
    say(cannot("close", sourcepath_, errno));
    return Status::closeinput;
  }

  // The CRC into the extract's first line, the source's verdict and, with
  // -v, the findings of the checks. With -c a damaged source is refused,
  // and with -c -v an extract with errors (the damaged source first):
  // before a byte is written where the extract is counted first, after the
  // whole extract where it has only the one pass.
  Status finish() {
    Pass& p = *pass_;
    const Status refused = crit_.check && !crcholds(p.sourcecrc, p.head.stated) ? Status::crc
                           : crit_.check && crit_.verify && p.check.errors() > 0 ? Status::checks
                                                                                  : Status::ok;
    if (extract_->counting()) return refused;
    const Status crcin = extract_->placecrc(p.head.crcfield, refused);
    if (crcin == Status::read) say(sourcepath_ + " changed between the two readings of the run.", true);
    if (crcin != Status::ok) return crcin;
    screen_.crc(extract_->sink().crc());
    screen_.verdict(p.sourcecrc, p.head.stated, crit_, p.sel.held());
    if (crit_.verify) screen_.checked(p.check.report());
    return refused;
  }

  // Every target under its name, together.
  Status publish() {
    if (const Status s = targets_.publish(); s != Status::ok) return s;
    for (const std::string& line : targets_.notes()) screen_.note(line);
    screen_.closing();
    return Status::ok;
  }

  // A diff or an archive found damaged as the list is read says which and
  // why, even when quiet, as it does when found at the opening; below a
  // progress line, on a line of its own. An output that fails says so in
  // explain().
  Status damaged(Status s) {
    if (s == Status::write || s == Status::closeoutput) return s;
    const Pass& p = *pass_;
    std::string why = s == Status::read && !p.source.damage().empty() ? p.source.damage() : p.updates.why();
    // A plain file that failed to read says what the system said.
    if (why.empty() && s == Status::read && p.in) {
      const int error = p.in->readerror() ? p.in->readerror() : p.source.reader ? p.source.reader->readerror() : 0;
      why = error ? cannot("read", sourcepath_, error) : sourcepath_ + " changed while it was read.";
    }
    say(why, true);
    return s;
  }

  // Shows why the run cannot go on, even when quiet; below the progress
  // display when one is running.
  void say(std::string_view why, bool belowprogress = false) {
    if (why.empty()) return;
    screen_.reason(why, belowprogress);
    told_ = true;
  }

  // The line that says why the run ends, where the step that failed did not
  // show one: the target that failed, in its own words.
  Status explain(Status s) {
    if (told_) return s;
    const Target* t = targets_.failed();
    say(t ? t->why() : targets_.why(), s == Status::write);
    return s;
  }

  // Whether path, an output, is a nodediff this run reads, by any name:
  // the screen then says it is never written over.
  bool overwritesdiff(const std::string& path) {
    FileInfo info;
    if (path.empty() || !pathinfo(path, info)) return false;
    for (const FileInfo& diff : plan_.inputs) {
      if (samefile(info, diff)) {
        say(path + " is a nodediff that this run reads: it is never written over.");
        return true;
      }
    }
    return false;
  }

  const Criteria& crit_;
  Screen& screen_;
  Plan plan_;
  std::string sourcepath_;    // the file read, as the lines that say why name it
  std::string listname_;
  std::string nonefollows_;   // the list no diff follows, with -u
  std::string keptpath_;      // where -w keeps the list; empty for none
  bool told_ = false;         // a line has said why the run ends
  Targets targets_;
  Extract* extract_ = nullptr;  // among targets_
  std::unique_ptr<Pass> pass_;  // the reading under way; it reads the targets' bytes, so it goes first
};

}  // namespace

int run(int argc, char* argv[]) {
  guardstandardfiles();
  // The screen may be a pipe that closes early: the run goes on without it.
  ignorewritesignals();
  Criteria crit;
  if (argc <= 1 || scanargs(argc, argv, crit) != 0) return helpscrn(-1);
  Screen screen(crit.quiet);
  if (isstandardoutput(crit.dfilename)) screen.extractisoutput();
  Status s = Status::read;
  // What a run cannot be given (memory under a limit, a thread) ends it as
  // a failed read does, after a line that says why; the outputs are taken
  // back as the run unwinds, so nothing is published.
  try {
    s = Cut(crit, screen).run();
  } catch (const std::bad_alloc&) {
    screen.reason("Out of memory: the run cannot go on.");
  } catch (const std::exception& e) {
    // A thread that cannot be started, among others.
    screen.reason(std::string("The run cannot go on: ") + e.what() + ".");
  }
  return s == Status::ok ? 0 : screen.help(static_cast<int>(s));
}

#ifndef SEGRAKER_NO_MAIN
#ifdef _WIN32
#include <windows.h>

// Windows gives the arguments in the system's code page; taken as UTF-16
// and kept as UTF-8, a path in any script opens.
int main() {
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!wide) argc = 0;  // no arguments to be had: the help screen
  std::vector<std::string> args;
  for (int k = 0; k < argc; ++k) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, nullptr, 0, nullptr, nullptr);
    std::string a(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, a.data(), n, nullptr, nullptr);
    args.push_back(std::move(a));
  }
  LocalFree(wide);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A POSIX system keeps the low eight bits of the status, Windows all of
  // them: a script would see -1 where Linux gives 255.
  return run(argc, argv.data()) & 0xFF;
}
#else
int main(int argc, char* argv[]) {
  return run(argc, argv);
}
#endif
#endif
