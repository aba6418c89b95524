// SEGRAKER: cuts zones, regions and nets out of a FidoNet nodelist into a
// nodelist segment of their own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "criteria.h"
#include "frame.h"
#include "messages.h"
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
#include "verify.h"

namespace {

// A closed standard descriptor would be handed to the next file opened, and
// the screen output would then land in the extract; /dev/null takes its place.
void guardstdfds() {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int nul = open("/dev/null", O_RDWR);
      if (nul >= 0 && nul != fd) close(nul);
    }
}

// Everything after the command line. Each step returns how it went; the
// first that fails ends the run, and the destructors take back what it
// left half done (the extract's temporary file above all).
Status cut(Criteria& crit) {
  if (crit.entries.size() > maxentries) return Status::args;
  if (crit.entries.empty()) return Status::nocriteria;

  Source source;
  if (const Status s = opensource(crit.sfilename, crit.dfilename, source); s != Status::ok) {
    // An archive that cannot be read says why, even when quiet.
    if (!source.why.empty()) std::printf("%s\n", source.why.c_str());
    return s;
  }
  Publication extract;
  const int fd = extract.open(crit.dfilename, source.st);
  if (fd < 0) return Status::output;
  Sink out(fd);
  // Screen text must not land in the extract.
  if (extract.isscreen()) crit.quiet = 1;

  if (!crit.quiet) {
    std::printf("\n%s Version %s for %s\n", title, version, opsystem);
    std::printf("%s\n", rights);
    if (!source.screenline.empty()) std::printf("%s\n", source.screenline.c_str());
    std::printf("Extracting:   ");
    for (const Entry& e : crit.entries) std::printf("%s\n              ", e.linshow.c_str());
    std::printf("\n");
  }

  Reader& in = *source.reader;
  Head head;
  if (const Status s = writehead(in, out, crit, source.infoname, head); s != Status::ok) return s;
  Selector sel(crit);
  std::uint16_t sourcecrc = 0;
  if (const Status s = scansource(in, sel, out, crit.quiet, sourcecrc); s != Status::ok) return s;
  if (const Status s = writetrail(out); s != Status::ok) return s;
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
  if (!out.close() || !extract.publish()) return Status::closeoutput;

  if (!crit.quiet)
    std::printf("%s\nExtraction complete.  Thank-you for using %s.\n\n", spaces, title);
  return Status::ok;
}

}  // namespace

int run(int argc, char* argv[]) {
  guardstdfds();
  // The screen may be a pipe that closes early: the run goes on without it.
  ignorewritesignals();
  Criteria crit;
  if (argc <= 1 || scanargs(argc, argv, crit) != 0) return helpscrn(-1);
  const Status s = cut(crit);
  return s == Status::ok ? 0 : helpscrn(static_cast<int>(s));
}

#ifndef SEGRAKER_NO_MAIN
int main(int argc, char* argv[]) {
  return run(argc, argv);
}
#endif
