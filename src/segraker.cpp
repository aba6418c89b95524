// SEGRAKER: cuts zones, regions and nets out of a FidoNet nodelist into a
// nodelist segment of their own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "criteria.h"
#include "extract.h"
#include "messages.h"
#include "progress.h"
#include "segraker.h"
#include "selection.h"
#include "source.h"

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

// Big enough that a long extract goes out in few writes; it must outlive
// the stream, hence static.
char outbuf[128 * 1024];

std::FILE* openextract(const std::string& path, const struct stat& source) {
  // Open without truncating, and truncate only once the file is known not to
  // be the source under another name: a slip of the command line must never
  // destroy the nodelist being read.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) helpscrn(3);
  struct stat st;
  if (fstat(fd, &st) != 0 || (st.st_dev == source.st_dev && st.st_ino == source.st_ino) ||
      (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)) {
    close(fd);
    helpscrn(3);
  }
  std::FILE* out = fdopen(fd, "w+");
  if (!out) {
    close(fd);
    helpscrn(3);
  }
  std::setvbuf(out, outbuf, _IOFBF, sizeof outbuf);
  return out;
}

// Closes a stream that a run leaves open when it ends early by unwinding,
// as an embedding that turns endrun into an exception does. A normal exit
// leaves the streams to the process end.
struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<std::FILE, Closer>;

}  // namespace

void segraker(int argc, char* argv[]) {
  guardstdfds();
  Criteria crit;
  if (argc <= 1) helpscrn(-1);
  if (scanargs(argc, argv, crit) != 0) helpscrn(-1);
  if (crit.entries.size() > maxentries) helpscrn(1);
  if (crit.entries.empty()) helpscrn(7);

  Source source = opensource(crit.sfilename);
  Stream infile(source.stream);
  Stream outfile(openextract(crit.dfilename, source.st));

  if (!crit.quiet) {
    std::printf("\n%s Version %s for %s\n", title, version, opsystem);
    std::printf("%s\n", rights);
    if (!source.screenline.empty()) std::printf("%s\n", source.screenline.c_str());
    std::printf("Extracting:   ");
    for (const Entry& e : crit.entries) std::printf("%s\n              ", e.linshow.c_str());
    std::printf("\n");
  }

  LineReader in(infile.get());
  const long filepos = writehead(in, outfile.get(), crit, source.infoname);
  Selector sel(crit);
  scansource(in, sel, outfile.get(), crit.quiet);
  writetrail(outfile.get());
  if (std::fclose(infile.release()) != 0) helpscrn(5);
  patchcrc(outfile.get(), filepos, crit.quiet);
  if (std::fclose(outfile.release()) != 0) helpscrn(6);

  if (!crit.quiet)
    std::printf("%s\nExtraction complete.  Thank-you for using %s.\n\n", spaces, title);
  endrun(0);
}

#ifndef SEGRAKER_NO_MAIN
int main(int argc, char* argv[]) {
  segraker(argc, argv);
}
#endif
