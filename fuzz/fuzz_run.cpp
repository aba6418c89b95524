// libFuzzer target: one whole run of the program per input.
//
// An input is a command line and a nodelist: the bytes up to the first line
// feed are the arguments, split at spaces (two spaces in a row give an empty
// argument); everything after that line feed is the source nodelist, up to
// a line "@@diff@@" if there is one: what follows that line is a nodediff,
// which the target applies with -u. The source, the diff and the extract
// are memory files, so nothing on disk is touched: the target adds -s, -d
// and -u itself and drops any -s, -d, -u or -w of the input, together with
// the value that option would take. One input in eight (by
// its length) has its source come through a pipe instead, so that the
// reader's path for streams that cannot be mapped is tried as well; not
// more, since that path sets up a read buffer of its own for every run.
//
// Besides crashes and sanitizer reports it stops on results that no input
// may give: an exit status other than 0, 1, 7 or the help screen's (or 2
// and 8 for a source or diff that starts like an archive, 2 for a source
// whose first line holds a NUL or that is a nodediff, 9 with -c, 10 and 11
// with a diff, 12 with -c -v), or a successful extract with a bare line
// feed, a wrong CRC field or no trailer.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "read/unpack.h"
#include "segraker.h"

namespace {

int sourcefd = -1;
int extractfd = -1;
int difffd = -1;
std::string sourcepath;
std::string extractpath;
std::string diffpath;

constexpr std::string_view diffmark = "\n@@diff@@\n";

// Arguments beyond this many add nothing the first ones do not already try.
constexpr std::size_t maxargs = 64;

[[noreturn]] void fault(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz_run: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// CRC-16/XMODEM bit by bit, apart from the program's own tables.
unsigned bitcrc(std::string_view bytes) {
  unsigned c = 0;
  for (unsigned char b : bytes) {
    c ^= static_cast<unsigned>(b) << 8;
    for (int i = 0; i < 8; ++i) c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
    c &= 0xFFFF;
  }
  return c;
}

bool isfileoption(std::string_view a) {
  if (a.size() < 2 || a[0] != '-') return false;
  const char c = a[1];
  return c == 's' || c == 'S' || c == 'd' || c == 'D' || c == 'u' || c == 'U' || c == 'w' || c == 'W';
}

// Makes the memory file hold data, with its offset at its start: the
// program writes a destination named by a descriptor from where that
// descriptor stands.
void writeall(int fd, const std::uint8_t* data, std::size_t size) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) fault("cannot truncate a memory file");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) fault("cannot fill a memory file");
    done += static_cast<std::size_t>(n);
  }
}

// A pipe that already holds all of data, its writing end closed; -1 when
// data is more than a pipe can be made to hold.
int filledpipe(const std::uint8_t* data, std::size_t size) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) fault("pipe2 failed");
  if (size >= 65536 && fcntl(p[1], F_SETPIPE_SZ, static_cast<int>(size + 1)) < static_cast<int>(size)) {
    close(p[0]);
    close(p[1]);
    return -1;
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(p[1], data + done, size - done);
    if (n <= 0) fault("cannot fill a pipe");
    done += static_cast<std::size_t>(n);
  }
  close(p[1]);
  return p[0];
}

std::string readall(int fd) {
  std::string s;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0) fault("cannot read a memory file");
    if (n == 0) return s;
    s.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

void checkextract(const std::string& x) {
  if (x.empty() || x.back() != '\n') fault("extract does not end in a line feed");
  // Line 1 starts so (its CRC field may take in the end of ";A Extracted ").
  if (!x.starts_with(";A Extra")) fault("extract does not start with its first line");
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i] == '\n' && (i == 0 || x[i - 1] != '\r')) fault("bare line feed in the extract at byte", std::to_string(i));
  const std::size_t end1 = x.find('\n') + 1;
  if (end1 < 7) fault("line 1 too short for a CRC field");
  const std::string field = x.substr(end1 - 7, 5);
  if (field.find_first_not_of("0123456789") != std::string::npos) fault("CRC field is not five digits", field);
  if (std::stoul(field) != bitcrc(std::string_view(x).substr(end1)))
    fault("CRC field does not match the rest of the extract", field);
  if (!x.ends_with("\r\n;S End of extracted file.\r\n;S \r\n")) fault("extract does not end with the trailer");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sourcefd = memfd_create("nodelist", MFD_CLOEXEC);
  extractfd = memfd_create("extract", MFD_CLOEXEC);
  difffd = memfd_create("nodediff", MFD_CLOEXEC);
  if (sourcefd < 0 || extractfd < 0 || difffd < 0) fault("memfd_create failed");
  sourcepath = "/proc/self/fd/" + std::to_string(sourcefd);
  extractpath = "/proc/self/fd/" + std::to_string(extractfd);
  diffpath = "/proc/self/fd/" + std::to_string(difffd);
  // The banner, progress and messages of millions of runs go nowhere;
  // libFuzzer reports on standard error.
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) fault("cannot send standard output to /dev/null");
  close(null);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  const std::string_view cmdline = input.substr(0, lf);
  const std::size_t nodelist = lf == std::string_view::npos ? size : lf + 1;
  // The source runs to the diff's mark, where there is one.
  const std::size_t mark = nodelist < size ? input.find(diffmark, nodelist > 0 ? nodelist - 1 : 0) : std::string_view::npos;
  const std::size_t listend = mark == std::string_view::npos ? size : mark + 1;
  const bool withdiff = mark != std::string_view::npos;

  std::vector<std::string> args{"segraker"};
  bool skipvalue = false;
  for (std::size_t at = 0, count = 0; !cmdline.empty() && at <= cmdline.size() && count < maxargs; ++count) {
    std::size_t stop = cmdline.find(' ', at);
    if (stop == std::string_view::npos) stop = cmdline.size();
    const std::string_view word = cmdline.substr(at, stop - at);
    at = stop + 1;
    if (skipvalue) {
      skipvalue = false;
    } else if (isfileoption(word)) {
      skipvalue = true;
    } else {
      args.emplace_back(word);
    }
  }
  const int pipefd = size % 8 == 1 ? filledpipe(data + nodelist, listend - nodelist) : -1;
  if (pipefd < 0) writeall(sourcefd, data + nodelist, listend - nodelist);
  const std::string source = pipefd < 0 ? sourcepath : "/proc/self/fd/" + std::to_string(pipefd);
  args.insert(args.end(), {"-s", source, "-d", extractpath});
  if (withdiff) {
    const std::size_t from = mark + diffmark.size();
    writeall(difffd, data + from, size - from);
    args.insert(args.end(), {"-u", diffpath});
  }
  writeall(extractfd, nullptr, 0);

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int status = run(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  if (pipefd >= 0) close(pipefd);

  switch (status) {
    case 0:
      checkextract(readall(extractfd));
      break;
    case 1:   // more criteria than the table holds
    case 7:   // no criteria
    case -1:  // help requested
      break;
    case 9:   // -c, and the source fails its CRC check
      if (std::any_of(args.begin() + 1, args.end(), [](const std::string& a) {
            return a.size() > 1 && a[0] == '-' && (a[1] == 'c' || a[1] == 'C');
          }))
        break;
      fault("unexpected exit status", std::to_string(status));
    case 12:  // -c -v, and a line of the extract has an error
      if (std::any_of(args.begin() + 1, args.end(), [](const std::string& a) {
            return a.size() > 1 && a[0] == '-' && (a[1] == 'c' || a[1] == 'C');
          }) &&
          std::any_of(args.begin() + 1, args.end(), [](const std::string& a) {
            return a.size() > 1 && a[0] == '-' && (a[1] == 'v' || a[1] == 'V');
          }))
        break;
      fault("unexpected exit status", std::to_string(status));
    case 10:  // a diff that does not follow the source
    case 11:  // a damaged diff
      if (withdiff) break;
      fault("unexpected exit status", std::to_string(status));
    case 2:   // an archive with no list in it, or one that cannot be read;
              // a list whose first line holds a NUL (in as much as is looked at)
    case 8:   // a damaged archive
      if (packing(input.substr(nodelist, std::min(packinghead, listend - nodelist))) != Packing::plain) break;
      if (status == 2) {
        const std::string_view list = input.substr(nodelist, listend - nodelist);
        if (list.substr(0, std::min(list.find('\n'), packinghead)).find('\0') != std::string_view::npos) break;
        // A nodediff is never a source.
        if (diffhead(list.substr(0, packinghead), list.size() <= packinghead)) break;
      }
      if (withdiff && packing(input.substr(mark + diffmark.size(), packinghead)) != Packing::plain) break;
      [[fallthrough]];
    default:
      // Memory files neither fail to open nor to read, write or close.
      fault("unexpected exit status", std::to_string(status));
  }
  return 0;
}
