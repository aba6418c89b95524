// SEGRAKER: cuts zones, regions and nets out of a FidoNet nodelist into a
// nodelist segment of their own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "criteria.h"
#include "extract.h"
#include "messages.h"
#include "output.h"
#include "progress.h"
#include "reader.h"
#include "scan.h"
#include "segraker.h"
#include "selection.h"
#include "source.h"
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

}  // namespace

void segraker(int argc, char* argv[]) {
  guardstdfds();
  // The screen may be a pipe that closes early: the run goes on without it.
  ignorewritesignals();
  Criteria crit;
  if (argc <= 1) helpscrn(-1);
  if (scanargs(argc, argv, crit) != 0) helpscrn(-1);
  if (crit.entries.size() > maxentries) helpscrn(1);
  if (crit.entries.empty()) helpscrn(7);

  Source source = opensource(crit.sfilename);
  Extract extract(crit.dfilename, source.st);
  std::FILE* const out = extract.stream();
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
  std::optional<unsigned> stated;
  const long filepos = writehead(in, out, crit, source.infoname, stated);
  Selector sel(crit);
  const std::uint16_t sourcecrc = scansource(in, sel, out, crit.quiet);
  writetrail(out);
  if (!source.close()) helpscrn(5);
  // With -c a damaged source is refused; a stream has its extract already.
  const bool refused = crit.check && !crcholds(sourcecrc, stated);
  patchcrc(out, filepos, crit.quiet, refused ? 9 : 4);
  if (!crit.quiet) {
    std::fputs(crcverdict(sourcecrc, stated).c_str(), stdout);
    std::fputs(notfound(crit, sel.held()).c_str(), stdout);
  }
  if (refused) helpscrn(9);
  if (!extract.publish()) helpscrn(6);

  if (!crit.quiet)
    std::printf("%s\nExtraction complete.  Thank-you for using %s.\n\n", spaces, title);
  endrun(0);
}

#ifndef SEGRAKER_NO_MAIN
int main(int argc, char* argv[]) {
  segraker(argc, argv);
}
#endif
