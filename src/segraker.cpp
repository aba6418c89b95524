// SEGRAKER: cuts zones, regions and nets out of a FidoNet nodelist into a
// nodelist segment of their own.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "criteria.h"
#include "frame.h"
#include "keptlist.h"
#include "messages.h"
#include "paths.h"
#include "platform.h"
#include "progress.h"
#include "publish.h"
#include "reader.h"
#include "scan.h"
#include "segraker.h"
#include "selection.h"
#include "signals.h"
#include "sink.h"
#include "source.h"
#include "status.h"
#include "updates.h"
#include "verify.h"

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
// no pipe. Diffs found by a base name are files of a folder.
bool readagain(const Criteria& crit, const Source& source) {
  FileInfo diff;
  return source.info.kind == FileInfo::regular &&
         (!crit.update || !pathinfo(crit.ufilename, diff) || diff.kind == FileInfo::regular);
}

// Everything after the command line, once for each pass. Each step returns
// how it went; the first that fails ends the run, and the destructors take
// back what it left half done (the temporary files above all).
Status cutonce(Criteria& crit, Publication& extract, Stream& stream) {
  if (crit.entries.size() > maxentries) return Status::args;
  if (crit.entries.empty()) return Status::nocriteria;

  Source source;
  if (const Status s = opensource(crit.sfilename, crit.dfilename, source, crit.update ? Use::stage : Use::cut); s != Status::ok) {
    // An archive that cannot be read says why, even when quiet.
    if (!source.why.empty()) std::fprintf(messageout(), "%s\n", source.why.c_str());
    return s;
  }
  Updates updates;
  if (crit.update) {
    if (const Status s = updates.open(crit.ufilename, source); s != Status::ok) {
      if (!updates.why().empty()) std::fprintf(messageout(), "%s\n", updates.why().c_str());
      return s;
    }
  }
  // The list the last diff gives is counted by the scan, as any source is.
  Patch* const patched = crit.update ? updates.last() : nullptr;
  if (patched) patched->leavecrc();
  // A diff or an archive found damaged as the list is read says which and
  // why, even when quiet, as it does when found at the opening; below a
  // progress line, on a line of its own.
  const auto damaged = [&](Status s) {
    const std::string& why = s == Status::read && !source.damage().empty() ? source.damage() : updates.why();
    if (!why.empty()) std::fprintf(messageout(), crit.quiet ? "%s\n" : "\n%s\n", why.c_str());
    return s;
  };
  Reader* in = crit.update ? &updates.reader() : source.reader.get();
  const std::string listname = crit.update ? updates.listname() : source.name;

  // Nothing this run reads is written over: not the source (the
  // publications see to that), nor a nodediff given or found, by any name.
  const std::string target = crit.writelist ? listtarget(crit.wfilename, listname) : std::string();
  const auto readhere = [&updates](const std::string& path) {
    FileInfo info;
    if (!pathinfo(path, info)) return false;
    for (const FileInfo& diff : updates.inputs())
      if (samefile(info, diff)) return true;
    return false;
  };
  for (const std::string& path : {crit.dfilename, target}) {
    if (!path.empty() && readhere(path)) {
      std::fprintf(messageout(), "%s is a nodediff that this run reads: it is never written over.\n", path.c_str());
      return Status::output;
    }
  }

  const int fd = stream.fd >= 0 ? stream.fd : extract.open(crit.dfilename, source.info);
  if (fd < 0) return Status::output;
  // The first pass shows nothing and writes no list: the second does.
  if (stream.fd < 0 && !patchable(fd) && readagain(crit, source)) {
    stream.fd = fd;
    stream.counting = true;
    crit.quiet = 1;
    crit.writelist = false;
  }
  const std::unique_ptr<Sink> sink = stream.sink(fd);
  Sink& out = *sink;
  // Screen text must not land in the extract.
  if (extract.isscreen()) {
    crit.quiet = 1;
    messagestoerr();
  }

  // -w: the list as it stands goes to a file of its own as it is read,
  // unless it is the source itself and no diff changes it: a list that is
  // already current is left as it is, its file time too, so that a newer
  // list that arrives keeping its own date is still the newest.
  Publication list;
  std::unique_ptr<Sink> listout;
  std::unique_ptr<KeptList> kept;
  std::string listshown;
  FileInfo targetinfo;
  const bool unchanged = !crit.update || !updates.last();
  if (crit.writelist && !(unchanged && pathinfo(target, targetinfo) && samefile(targetinfo, source.info))) {
    if (onefile(target, crit.dfilename)) return Status::output;
    const int lfd = list.open(target, source.info, Publication::Kind::keptlist);
    if (lfd < 0) {
      if (!list.why().empty()) std::fprintf(messageout(), "Cannot write the list to %s.\n", list.why().c_str());
      return Status::output;
    }
    listout = std::make_unique<Sink>(lfd);
    kept = std::make_unique<KeptList>(*listout);
    if (!in->tap(*kept)) return Status::write;
    listshown = std::string(lastpart(target));
  }

  if (!crit.quiet) {
    std::printf("\n%s Version %s for %s\n", title, version, opsystem);
    std::printf("%s\n", rights);
    if (!source.screenline.empty()) std::printf("%s\n", source.screenline.c_str());
    for (const std::string& line : updates.screen()) std::printf("%s\n", line.c_str());
    if (kept) std::printf("Writing %s\n", listshown.c_str());
    std::printf("Extracting:   ");
    for (const Entry& e : crit.entries) std::printf("%s\n              ", e.linshow.c_str());
    std::printf("\n");
  }

  Head head;
  if (const Status s = writehead(*in, out, crit, crit.update ? listname : source.infoname, head); s != Status::ok)
    return damaged(s);
  Selector sel(crit);
  std::uint16_t sourcecrc = 0;
  if (const Status s = scansource(*in, sel, out, crit.quiet, sourcecrc); s != Status::ok) return damaged(s);
  if (const Status s = writetrail(out); s != Status::ok) return s;
  if (kept) {
    if (const Status s = drain(*in); s != Status::ok) return damaged(s);
  }
  // A list a diff gives must hold the CRC it states, -c or not: nothing is
  // kept or cut from a list that is not whole.
  if (patched) {
    if (const Status s = patched->check(sourcecrc); s != Status::ok) return damaged(s);
  }
  if (kept && !kept->finish(updates.sourceended())) return Status::write;
  if (!source.close()) return Status::closeinput;
  // With -c a damaged source is refused: before a byte of a stream is
  // written where the first pass finds it, after the whole extract where a
  // stream has only the one pass.
  const bool refused = crit.check && !crcholds(sourcecrc, head.stated);
  if (stream.counting) {
    stream.field = static_cast<std::uint64_t>(head.crcfield);
    stream.crc = out.crc();
    stream.size = out.count();
    return refused ? Status::crc : Status::ok;
  }
  const Status crcin = stream.fd >= 0 ? crcwritten(out, stream.crc, stream.size, crit.quiet)
                                      : patchcrc(out, head.crcfield, crit.quiet, refused ? Status::crc : Status::write);
  if (crcin != Status::ok) return crcin;
  if (!crit.quiet) {
    std::fputs(crcverdict(sourcecrc, head.stated).c_str(), stdout);
    std::fputs(notfound(crit, sel.held()).c_str(), stdout);
  }
  if (refused) return Status::crc;
  if (!out.close() || (listout && !listout->close())) return Status::closeoutput;
  if (!extract.publish() || !list.publish()) return Status::closeoutput;

  if (!crit.quiet)
    std::printf("%s\nExtraction complete.  Thank-you for using %s.\n\n", spaces, title);
  return Status::ok;
}

// The cut, in two passes where the extract is a stream that can have them.
Status cut(Criteria& crit) {
  const Criteria given = crit;
  Publication extract;
  Stream stream;
  if (const Status s = cutonce(crit, extract, stream); s != Status::ok || !stream.counting) return s;
  crit = given;
  stream.counting = false;
  return cutonce(crit, extract, stream);
}

}  // namespace

int run(int argc, char* argv[]) {
  guardstandardfiles();
  // The screen may be a pipe that closes early: the run goes on without it.
  ignorewritesignals();
  Criteria crit;
  if (argc <= 1 || scanargs(argc, argv, crit) != 0) return helpscrn(-1);
  if (isstandardoutput(crit.dfilename)) messagestoerr();
  const Status s = cut(crit);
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
