// SEGRAKER: cuts zones, regions and nets out of a FidoNet nodelist into a
// nodelist segment of their own.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "criteria.h"
#include "frame.h"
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

// Everything after the command line. Each step returns how it went; the
// first that fails ends the run, and the destructors take back what it
// left half done (the temporary files above all).
Status cut(Criteria& crit) {
  if (crit.entries.size() > maxentries) return Status::args;
  if (crit.entries.empty()) return Status::nocriteria;

  Source source;
  if (const Status s = opensource(crit.sfilename, crit.dfilename, source); s != Status::ok) {
    // An archive that cannot be read says why, even when quiet.
    if (!source.why.empty()) std::printf("%s\n", source.why.c_str());
    return s;
  }
  // A mapped source that shrinks is a read error wherever it is read.
  const SourceFaultGuard guard(source.reader->mapped());
  Updates updates;
  if (crit.update) {
    if (const Status s = updates.open(crit.ufilename, source); s != Status::ok) {
      if (!updates.why().empty()) std::printf("%s\n", updates.why().c_str());
      return s;
    }
  }
  Reader* in = crit.update ? &updates.reader() : source.reader.get();
  const std::string listname = crit.update ? updates.listname() : source.name;

  Publication extract;
  const int fd = extract.open(crit.dfilename, source.info);
  if (fd < 0) return Status::output;
  Sink out(fd);
  // Screen text must not land in the extract.
  if (extract.isscreen()) crit.quiet = 1;

  // -w: the list as it stands goes to a file of its own as it is read.
  Publication list;
  std::unique_ptr<Sink> listout;
  std::string listshown;
  if (crit.writelist) {
    const std::string target = listtarget(crit.wfilename, listname);
    if (onefile(target, crit.dfilename)) return Status::output;
    const int lfd = list.open(target, source.info, true);
    if (lfd < 0) return Status::output;
    listout = std::make_unique<Sink>(lfd);
    if (!in->tap(*listout)) return Status::write;
    listshown = std::string(lastpart(target));
  }

  if (!crit.quiet) {
    std::printf("\n%s Version %s for %s\n", title, version, opsystem);
    std::printf("%s\n", rights);
    if (!source.screenline.empty()) std::printf("%s\n", source.screenline.c_str());
    for (const std::string& line : updates.screen()) std::printf("%s\n", line.c_str());
    if (crit.writelist) std::printf("Writing %s\n", listshown.c_str());
    std::printf("Extracting:   ");
    for (const Entry& e : crit.entries) std::printf("%s\n              ", e.linshow.c_str());
    std::printf("\n");
  }

  // Damage that shows only as an archive is read says where, as it does
  // when found at the opening; below a progress line, on a line of its own.
  const auto readfailed = [&](Status s) {
    if (s == Status::read && !source.damage().empty())
      std::printf(crit.quiet ? "%s\n" : "\n%s\n", source.damage().c_str());
    return s;
  };
  Head head;
  if (const Status s = writehead(*in, out, crit, crit.update ? listname : source.infoname, head); s != Status::ok)
    return readfailed(s);
  Selector sel(crit);
  std::uint16_t sourcecrc = 0;
  if (const Status s = scansource(*in, sel, out, crit.quiet, sourcecrc); s != Status::ok) return readfailed(s);
  if (const Status s = writetrail(out); s != Status::ok) return s;
  if (crit.writelist) {
    if (const Status s = drain(*in); s != Status::ok) return readfailed(s);
  }
  if (!source.close()) return Status::closeinput;
  // With -c a damaged source is refused; a stream has its extract already.
  const bool refused = crit.check && !crcholds(sourcecrc, head.stated);
  if (const Status s = patchcrc(out, head.crcfield, crit.quiet, refused ? Status::crc : Status::write);
      s != Status::ok)
    return s;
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

}  // namespace

int run(int argc, char* argv[]) {
  guardstandardfiles();
  // The screen may be a pipe that closes early: the run goes on without it.
  ignorewritesignals();
  Criteria crit;
  if (argc <= 1 || scanargs(argc, argv, crit) != 0) return helpscrn(-1);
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
