// SEGRAKER: cuts zones, regions and nets out of a FidoNet nodelist into a
// nodelist segment of their own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <system_error>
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

// Reads what is left of in, so that a copy made as it is read is whole.
Status drain(Reader& in) {
  for (;;) {
    in.consume(in.buffer().size());
    const Reader::Fill r = in.fill();
    if (r == Reader::end) return Status::ok;
    if (r == Reader::error) return in.failure();
  }
}

// An extract that is a stream (a pipe, a FIFO, a terminal, a descriptor
// open for appending) cannot be written at an offset, so its CRC cannot be
// patched in at the end. Where every input can be read again, a first pass
// only counts the extract, writing nothing anywhere and showing nothing,
// and a second writes the stream with the CRC put into line 1 as it passes.
struct Stream {
  Stream() = default;
  // The descriptor is the Stream's until a second pass's Sink takes it.
  ~Stream() {
    if (fd >= 0 && !handed) closefile(fd);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int fd = -1;              // the extract's descriptor, kept from the first pass for the second
  bool counting = false;    // this is the first pass
  // What to read, chosen once: the second pass reads what the first did.
  bool planned = false;
  Plan plan;
  bool handed = false;      // the second pass's Sink owns fd
  std::uint64_t field = 0;  // where the CRC field is, from the extract's first byte
  std::uint16_t crc = 0;    // the extract's CRC, as the first pass counted it
  std::uint64_t size = 0;   // its length

  // The sink this pass writes extractfd through: one that only counts on
  // the first pass, one that puts the CRC into line 1 on the second.
  std::unique_ptr<Sink> sink(int extractfd) {
    if (counting) return std::make_unique<Sink>();
    auto out = std::make_unique<Sink>(extractfd);
    if (fd >= 0) {
      handed = true;
      char digits[8];
      std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(crc));
      out->overlay(field, std::string_view(digits, 5));
    }
    return out;
  }
};

// Whether the source and every diff are files that read the same again:
// no pipe. Diffs found by a base name or in a folder are files of a folder.
bool readagain(const Criteria& crit, const Source& source) {
  FileInfo diff;
  return source.info.kind == FileInfo::regular &&
         (!crit.update || !pathinfo(crit.ufilename, diff) || diff.kind == FileInfo::regular ||
          diff.kind == FileInfo::folder);
}

// Everything after the command line, once for each pass, as steps: each
// returns how it went, the first that fails ends the run, and the
// destructors take back what it left half done (the temporary files above
// all).
class Cut {
 public:
  Cut(const Criteria& crit, Publication& extract, Stream& stream)
      : crit_(crit), extract_(extract), stream_(stream), writelist_(crit.writelist) {
    screen::setquiet(crit.quiet);
  }

  Status run() {
    for (const auto step : {&Cut::open, &Cut::outputs, &Cut::head, &Cut::scan, &Cut::finish, &Cut::publish})
      if (const Status s = (this->*step)(); s != Status::ok) return explain(s);
    return Status::ok;
  }

 private:
  // The source and the diffs that bring it up to date: a file -s names is
  // read as it is; a base name, or -u, has the plan choose among every
  // list and diff the run can see.
  Status open() {
    if (crit_.entries.size() > maxentries) return Status::args;
    for (const std::string& path : crit_.ofilenames) {
      if (tablekind(path) == TableKind::none) {
        say(badtablename(path));
        return Status::args;
      }
    }
    if (crit_.entries.empty()) return Status::nocriteria;
    FileInfo there;
    const bool named = pathinfo(crit_.sfilename, there) || errno != ENOENT;
    std::string path = crit_.sfilename;
    bool found = false;
    if (crit_.update || !named || crit_.sfilename.empty()) {
      if (!stream_.planned) {
        if (const Status s = makeplan(crit_.sfilename, crit_.update, crit_.ufilename, crit_.dfilename, clocktoday(),
                                      stream_.plan);
            s != Status::ok) {
          // A run that cannot go on says why, even when quiet.
          say(stream_.plan.why);
          return s;
        }
        stream_.planned = true;
      }
      path = stream_.plan.list;
      found = stream_.plan.listfound;
    }
    sourcepath_ = path;
    if (const Status s = openfile(path, source_, Want::list, crit_.update ? Use::stage : Use::cut); s != Status::ok) {
      say(source_.why);
      return s;
    }
    source_.named = source_.named || found;
    if (crit_.update) {
      if (const Status s = updates_.open(stream_.plan.diffs, source_); s != Status::ok) {
        say(updates_.why());
        return s;
      }
      if (stream_.plan.diffs.empty()) nonefollows_ = source_.name;
      // The list the last diff gives is counted by the scan, as any source is.
      patched_ = updates_.last();
      if (patched_) patched_->leavecrc();
    }
    in_ = crit_.update ? &updates_.reader() : source_.reader.get();
    listname_ = crit_.update ? updates_.listname() : source_.name;
    return Status::ok;
  }

  // The extract and the kept list, opened as temporary files beside their
  // names; nothing this run reads is written over: not the source (the
  // publications see to that), nor a nodediff given or found, by any name.
  Status outputs() {
    target_ = writelist_ ? listtarget(crit_.wfilename, listname_) : std::string();
    for (const std::string& path : {crit_.dfilename, target_}) {
      if (!path.empty() && readhere(path)) {
        say(path + " is a nodediff that this run reads: it is never written over.");
        return Status::output;
      }
    }
    const int fd = stream_.fd >= 0 ? stream_.fd : extract_.open(crit_.dfilename, source_.info);
    if (fd < 0) {
      say(extract_.why());
      return Status::output;
    }
    // The first pass shows nothing and writes no list: the second does.
    // A stream needs it for its CRC; an extract written in place, for any
    // refusal to come before its first byte (nothing of a refused run is
    // left where a consumer reads it).
    const bool inplace = extract_.target().empty();
    const bool mayrefuse = crit_.check || crit_.update;
    if (stream_.fd < 0 && (!patchable(fd) || (inplace && mayrefuse)) && readagain(crit_, source_)) {
      stream_.fd = fd;
      stream_.counting = true;
      screen::setquiet(true);
      writelist_ = false;
    }
    out_ = stream_.sink(fd);
    // Screen text must not land in the extract.
    if (extract_.isscreen()) screen::extractisoutput();

    // -w: the list as it stands goes to a file of its own as it is read,
    // unless it is the source itself and no diff changes it: a list that
    // is already current is left as it is, its file time too, so that a
    // newer list that arrives keeping its own date is still the newest.
    if (const Status s = keptlist(); s != Status::ok) return s;
    if (const Status s = tables(); s != Status::ok) return s;
    Tap* const tap = kept_ && !tables_.empty() ? tee_.get() : kept_ ? static_cast<Tap*>(kept_.get()) : &tables_;
    if (!kept_ && tables_.empty()) return Status::ok;
    return in_->tap(*tap) ? Status::ok : damaged(Status::write);
  }

  Status keptlist() {
    FileInfo targetinfo;
    const bool unchanged = !crit_.update || !patched_;
    if (!writelist_ || (unchanged && pathinfo(target_, targetinfo) && samefile(targetinfo, source_.info)))
      return Status::ok;
    if (onefile(target_, crit_.dfilename)) {
      say("The list that -w keeps and the extract would be one file, " + target_ + ".");
      return Status::output;
    }
    const int lfd = list_.open(target_, source_.info, Publication::Kind::keptlist);
    if (lfd < 0) {
      say(list_.why());
      return Status::output;
    }
    listout_ = std::make_unique<Sink>(lfd);
    kept_ = std::make_unique<KeptList>(*listout_);
    return Status::ok;
  }

  // -o: the list as tables, fed as the kept list is; none on a pass that
  // only counts. Never the extract, the kept list or a diff read.
  Status tables() {
    if (stream_.counting || crit_.ofilenames.empty()) return Status::ok;
    for (const std::string& path : crit_.ofilenames) {
      if (readhere(path)) {
        say(path + " is a nodediff that this run reads: it is never written over.");
        return Status::output;
      }
      if (onefile(path, crit_.dfilename) || (kept_ && onefile(path, target_))) {
        say("Cannot open " + path + ": it is also " + (onefile(path, crit_.dfilename) ? "the extract." : "the kept list."));
        return Status::output;
      }
    }
    if (const Status s = tables_.open(crit_.ofilenames, source_.info, listname_, in_->threads()); s != Status::ok) {
      say(tables_.why());
      return s;
    }
    if (kept_) tee_ = std::make_unique<Tee>(*kept_, tables_);
    return Status::ok;
  }

  // The screen's opening, the extract's first line and its info block.
  Status head() {
    if (!stream_.counting && !extract_.start()) {
      say(extract_.why());
      return Status::write;
    }
    screen::Opening opening;
    if (source_.named) opening.reading = source_.reading();
    opening.notes = stream_.plan.notes;
    opening.applying = updates_.applied();
    opening.nonefollows = nonefollows_;
    if (kept_) opening.writing = std::string(lastpart(target_));
    opening.entries = &crit_.entries;
    screen::opening(opening);
    const Status s = writehead(*in_, *out_, crit_.entries, crit_.update ? listname_ : source_.infoname, head_);
    return s == Status::ok ? s : damaged(s);
  }

  // The list, line by line, into the extract.
  Status scan() {
    if (const Status s = scansource(*in_, sel_, *out_, screen::quiet(), sourcecrc_, crit_.verify ? &check_ : nullptr);
        s != Status::ok)
      return damaged(s);
    if (const Status s = writetrail(*out_); s != Status::ok) return s;
    if (kept_) {
      if (const Status s = drain(*in_); s != Status::ok) return damaged(s);
    }
    // A list a diff gives must hold the CRC it states, -c or not: nothing
    // is kept or cut from a list that is not whole.
    if (patched_) {
      if (const Status s = patched_->check(sourcecrc_); s != Status::ok) return damaged(s);
    }
    if (kept_ && !kept_->finish(updates_.sourceended())) return Status::write;
    if (const Status s = tables_.finish(); s != Status::ok) return damaged(s);
    if (source_.close()) return Status::ok;
    say(cannot("close", sourcepath_, errno));
    return Status::closeinput;
  }

  // The CRC into the extract's first line, the source's verdict and, with
  // -v, the findings of the checks. With -c a damaged source is refused,
  // and with -c -v an extract with errors (the damaged source first):
  // before a byte of a stream is written where the first pass finds it,
  // after the whole extract where a stream has only the one pass.
  Status finish() {
    const Status refused = crit_.check && !crcholds(sourcecrc_, head_.stated) ? Status::crc
                           : crit_.check && crit_.verify && check_.errors() > 0 ? Status::checks
                                                                                 : Status::ok;
    if (stream_.counting) {
      stream_.field = static_cast<std::uint64_t>(head_.crcfield);
      stream_.crc = out_->crc();
      stream_.size = out_->count();
      return refused;
    }
    const Status crcin = stream_.fd >= 0 ? crcwritten(*out_, stream_.crc, stream_.size)
                                         : patchcrc(*out_, head_.crcfield, refused != Status::ok ? refused : Status::write);
    if (crcin == Status::read) say(sourcepath_ + " changed between the two readings of the run.", true);
    if (crcin == Status::write && !out_->failure().verb)
      say("The extract's CRC field cannot be filled in: " + crit_.dfilename +
              " is a stream, and an input is a pipe, which cannot be read twice; it is left as the source had it.",
          true);
    if (crcin != Status::ok) return crcin;
    screen::crc(out_->crc());
    screen::verdict(sourcecrc_, head_.stated, crit_, sel_.held());
    if (crit_.verify) screen::checked(check_.report());
    return refused;
  }

  // The extract and the kept list under their names.
  Status publish() {
    if (stream_.counting) return Status::ok;
    if (!out_->close() || (listout_ && !listout_->close())) return Status::closeoutput;
    // The kept list is the hub's list, and takes the time of the newest
    // file it was made from; a file system that keeps no such time loses
    // only that.
    if (listout_) list_.stamp(std::max(source_.info.modified, updates_.newest()));
    if (const Status s = tables_.settle(); s != Status::ok) return damaged(s);
    // The kept list first: a run ended meanwhile leaves both old or both new.
    if (!Publication::together({&list_, &extract_})) return Status::closeoutput;
    if (const Status s = tables_.publish(); s != Status::ok) return damaged(s);
    for (const std::string& line : tables_.notes()) screen::note(line);
    screen::closing();
    return Status::ok;
  }

  // A diff or an archive found damaged as the list is read says which and
  // why, even when quiet, as it does when found at the opening; below a
  // progress line, on a line of its own.
  Status damaged(Status s) {
    if (!tables_.why().empty() && (s == Status::write || s == Status::closeoutput)) {
      say(tables_.why(), true);
      return s;
    }
    std::string why = s == Status::read && !source_.damage().empty() ? source_.damage() : updates_.why();
    // A plain file that failed to read says what the system said.
    if (why.empty() && s == Status::read && in_) {
      const int error = in_->readerror() ? in_->readerror() : source_.reader ? source_.reader->readerror() : 0;
      why = error ? cannot("read", sourcepath_, error) : sourcepath_ + " changed while it was read.";
    }
    say(why, true);
    return s;
  }

  // Shows why the run cannot go on, even when quiet; below the progress
  // display when one is running.
  void say(std::string_view why, bool belowprogress = false) {
    if (why.empty()) return;
    screen::reason(why, belowprogress);
    told_ = true;
  }

  // The line that says why the run ends, where the step that failed did not
  // show one: the output that failed, in the words of the unit that kept
  // its reason.
  Status explain(Status s) {
    if (told_) return s;
    std::string why;
    if (s == Status::write || s == Status::closeoutput) {
      const std::pair<Sink*, const std::string*> sinks[] = {{out_.get(), &crit_.dfilename}, {listout_.get(), &target_}};
      for (const auto& [sink, path] : sinks) {
        if (!sink || !sink->failure().verb) continue;
        why = cannot(sink->failure().verb, *path, sink->failure().error);
        break;
      }
      if (why.empty()) why = !list_.why().empty() ? list_.why() : extract_.why();
    }
    say(why, s == Status::write);
    return s;
  }

  // Whether path is a nodediff this run reads.
  bool readhere(const std::string& path) const {
    FileInfo info;
    if (!pathinfo(path, info)) return false;
    for (const FileInfo& diff : stream_.plan.inputs)
      if (samefile(info, diff)) return true;
    return false;
  }

  const Criteria& crit_;
  Publication& extract_;
  Stream& stream_;
  bool writelist_;           // -w, but not on a pass that only counts
  Source source_;
  Updates updates_;
  Patch* patched_ = nullptr;  // the last diff's list, checked against its CRC
  Reader* in_ = nullptr;      // the list as it stands
  std::string listname_;
  std::string sourcepath_;    // the file read, as the lines that say why name it
  bool told_ = false;         // a line has said why the run ends
  std::string nonefollows_;   // the list no diff follows, with -u
  std::string target_;        // where -w keeps the list
  std::unique_ptr<Sink> out_;
  Publication list_;
  std::unique_ptr<Sink> listout_;
  std::unique_ptr<KeptList> kept_;
  Tables tables_;              // -o
  std::unique_ptr<Tee> tee_;   // the kept list and the tables, both
  Head head_;
  Selector sel_{crit_};
  NodeCheck check_;  // -v
  std::uint16_t sourcecrc_ = 0;
};

// The cut, in two passes where the extract is a stream that can have them.
Status cut(const Criteria& crit) {
  Publication extract;
  Stream stream;
  if (const Status s = Cut(crit, extract, stream).run(); s != Status::ok || !stream.counting) return s;
  stream.counting = false;
  return Cut(crit, extract, stream).run();
}

}  // namespace

int run(int argc, char* argv[]) {
  guardstandardfiles();
  // The screen may be a pipe that closes early: the run goes on without it.
  ignorewritesignals();
  Criteria crit;
  if (argc <= 1 || scanargs(argc, argv, crit) != 0) return helpscrn(-1);
  if (isstandardoutput(crit.dfilename)) screen::extractisoutput();
  Status s = Status::read;
  // What a run cannot be given (memory under a limit, a thread) ends it as
  // a failed read does, after a line that says why; the outputs are taken
  // back as the run unwinds, so nothing is published.
  try {
    s = cut(crit);
  } catch (const std::bad_alloc&) {
    screen::reason("Out of memory: the run cannot go on.");
  } catch (const std::system_error& e) {
    screen::reason(std::string("The run cannot go on: ") + e.what() + ".");
  } catch (const std::exception& e) {
    screen::reason(std::string("The run cannot go on: ") + e.what() + ".");
  }
  return s == Status::ok ? 0 : helpscrn(static_cast<int>(s));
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
