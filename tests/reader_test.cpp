#include "read/reader.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "helperthread.h"
#include "messages.h"
#include "platform/platform.h"
#include "runner.h"
#include "sources.h"

namespace {

std::string randombytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Takes everything from the reader, consuming a random share of what it
// holds each time, and checks the contract on the way: consume() moves no
// byte, fill() keeps the unread bytes, and the buffer holds no more than
// capacity().
std::string drain(Reader& in, std::mt19937& rng) {
  std::string got;
  for (;;) {
    const std::string_view buf = in.buffer();
    EXPECT_LE(buf.size(), in.capacity() + pagesize());
    const std::size_t take = buf.empty() ? 0 : rng() % (buf.size() + 1);
    const std::string kept(buf.substr(take));
    got.append(buf.substr(0, take));
    in.consume(take);
    EXPECT_EQ(in.buffer().data(), buf.data() + take) << "consume moved the bytes";
    const Reader::Fill r = in.fill();
    EXPECT_NE(r, Reader::error);
    if (r == Reader::error) return got;
    EXPECT_TRUE(in.buffer().starts_with(kept)) << "fill lost unread bytes";
    if (r == Reader::full) {
      EXPECT_GE(in.buffer().size(), in.capacity());
      got.append(in.buffer());
      in.consume(in.buffer().size());
    } else if (r == Reader::end) {
      EXPECT_EQ(in.buffer(), kept) << "bytes came with the end";
      got.append(in.buffer());
      in.consume(in.buffer().size());
      EXPECT_EQ(in.fill(), Reader::end) << "the end does not last";
      return got;
    }
  }
}

TEST(Reader, GivesEveryByteInOrderWhateverFillsIt) {
  std::mt19937 rng(99);
  for (std::size_t size : {0u, 1u, 15u, 4095u, 4096u, 4097u, 70000u}) {
    const std::string bytes = randombytes(rng, size);
    for (std::size_t block : {16u, 100u, 8192u, 0u}) {
      SCOPED_TRACE("size " + std::to_string(size) + " block " + std::to_string(block));
      {
        const int fd = tempfd(bytes);
        Reader in(fd, block);
        EXPECT_EQ(in.mapped(), size > 0 && pagesize() > 0) << "a regular file is mapped where files map";
        EXPECT_EQ(drain(in, rng), bytes);
        closefile(fd);
      }
      {
        StringSource src(bytes, 1 + rng() % 300);  // short reads, as from a pipe
        Reader in(src, block);
        EXPECT_FALSE(in.mapped());
        EXPECT_EQ(drain(in, rng), bytes);
      }
    }
  }
}

TEST(Reader, MemoryStaysFixedAndReserveKeepsTheUnreadBytes) {
  MadeSource src(1ull << 24, [](unsigned long long k) { return static_cast<char>('a' + k % 26); });
  Reader in(src, 64);
  EXPECT_EQ(in.capacity(), 64u);
  ASSERT_EQ(in.fill(), Reader::more);
  while (in.fill() == Reader::more) {
  }
  ASSERT_EQ(in.fill(), Reader::full) << "an unconsumed buffer is full, it does not grow";
  EXPECT_EQ(in.buffer().size(), 64u);
  in.consume(10);
  in.reserve(1000);
  EXPECT_GE(in.capacity(), 1000u);
  EXPECT_EQ(in.buffer().substr(0, 3), "klm") << "reserve lost the unread bytes";
  for (int k = 0; k < 10000; ++k) {
    in.consume(in.buffer().size());
    ASSERT_EQ(in.fill(), Reader::more);
  }
  EXPECT_LE(src.largest, 1000u) << "the buffer grew";

  // A mapped window is fixed as well.
  std::string text(1 << 20, 'x');
  const int fd = tempfd(text);
  Reader mapped(fd, 8192);
  while (mapped.fill() == Reader::more) {
  }
  EXPECT_EQ(mapped.fill(), Reader::full);
  EXPECT_LE(mapped.buffer().size(), 8192u);
  closefile(fd);
}

class FailingSource : public ByteSource {
 public:
  long read(char* buf, std::size_t n) override {
    if (calls_++ > 0) return -1;
    buf[0] = 'x';
    return n > 0 ? 1 : 0;
  }

 private:
  int calls_ = 0;
};

TEST(Reader, AReadErrorIsReported) {
  FailingSource src;
  Reader in(src);
  EXPECT_EQ(in.fill(), Reader::more);
  EXPECT_EQ(in.fill(), Reader::error);
  EXPECT_EQ(in.buffer(), "x") << "what was read stays";
#ifndef _WIN32
  // A descriptor whose reads fail: /proc/self/mem at offset 0.
  const int fd = open("/proc/self/mem", O_RDONLY);
  ASSERT_GE(fd, 0);
  Reader mem(fd);
  EXPECT_FALSE(mem.mapped());
  EXPECT_EQ(mem.fill(), Reader::error);
  close(fd);
#endif
}

// A buffered reader fills its two buffers by turns: what a span showed
// before the last fill is still there, whatever was left unread when the
// reader filled, and however short the source's reads.
TEST(Reader, ABufferedSpanOutlivesTheNextFill) {
  std::mt19937 rng(12);
  const std::string bytes = randombytes(rng, 300000);
  for (const std::size_t most : {std::size_t{7}, std::size_t{5000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(most);
    StringSource src(bytes, most);
    Reader in(src, 4096);
    ASSERT_FALSE(in.mapped());
    std::string_view last;  // the bytes consumed before the last fill
    std::size_t lastat = 0, at = 0;
    for (;;) {
      const std::string_view buf = in.buffer();
      const std::size_t take = buf.size() < 2 ? buf.size() : 1 + rng() % buf.size();
      if (!last.empty()) {
        ASSERT_EQ(last, std::string_view(bytes).substr(lastat, last.size())) << lastat;
      }
      last = buf.substr(0, take);
      lastat = at;
      at += take;
      in.consume(take);
      const Reader::Fill r = in.fill();
      ASSERT_NE(r, Reader::error);
      if (r == Reader::end && in.buffer().empty()) break;
    }
    EXPECT_EQ(last, std::string_view(bytes).substr(lastat, last.size()));
    EXPECT_EQ(at, bytes.size());
  }
}

// What holds a reader's bytes is told at every fill, the last registered
// first (it may hand bytes on to one registered before it), and told to
// let go of everything when the fill cannot keep the span before: a buffer
// made larger by reserve().
TEST(Reader, HoldersAreToldAtEveryFillNewestFirst) {
  std::mt19937 rng(3);
  const std::string bytes = randombytes(rng, 100000);
  StringSource src(bytes, 3000);
  Reader in(src, 4096);
  std::string told;
  struct Named : Holder {
    std::string& told;
    char name;
    Named(std::string& t, char n) : told(t), name(n) {}
    void letgo(bool all) override { told += all ? static_cast<char>(name - 'a' + 'A') : name; }
  } a(told, 'a'), b(told, 'b');
  {
    const Reader::Hold first(in, a), second(in, b);
    ASSERT_EQ(in.fill(), Reader::more);  // the first buffer: nothing to keep
    in.consume(in.buffer().size());
    ASSERT_EQ(in.fill(), Reader::more);
    in.reserve(8192);
    ASSERT_EQ(in.fill(), Reader::more);  // a larger buffer, the unread bytes moved into it
    ASSERT_EQ(in.fill(), Reader::more);
    EXPECT_EQ(in.buffer().size(), 8192u);
    in.consume(in.buffer().size());
  }
  ASSERT_EQ(in.fill(), Reader::more);  // nobody holds anything now
  EXPECT_EQ(told, "BAbaBAba");
  EXPECT_TRUE(in.buffer() == std::string_view(bytes).substr(8192 + 3000, 3000));
}

// Nothing is mapped on Windows.
#ifndef _WIN32

// What a thread behind the scan relies on: the window a span was taken
// from stays mapped through the next fill, where the file is mapped a
// window at a time.
TEST(Reader, AMappedWindowOutlivesTheNextFill) {
  std::mt19937 rng(8);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::string bytes = randombytes(rng, 40 * page + 123);
  const int fd = tempfd(bytes);
  Reader in(fd, 4 * page, Way::windows);
  ASSERT_TRUE(in.mapped());
  std::string_view last;  // a span from before the last fill
  std::size_t lastat = 0, at = 0;
  for (;;) {
    const std::string_view buf = in.buffer();
    if (!last.empty()) {
      EXPECT_EQ(last, std::string_view(bytes).substr(lastat, last.size())) << lastat;
    }
    last = buf;
    lastat = at;
    at += buf.size();
    in.consume(buf.size());
    const Reader::Fill r = in.fill();
    ASSERT_NE(r, Reader::error);
    if (r == Reader::end) break;
  }
  EXPECT_EQ(last, std::string_view(bytes).substr(lastat, last.size()));
  EXPECT_EQ(at, bytes.size());
  close(fd);
}

// Lines of random bytes with line feeds among them, as a nodelist has.
std::string randomlines(std::mt19937& rng, std::size_t n) {
  std::string s = randombytes(rng, n);
  for (char& c : s)
    if (rng() % 40 == 0) c = '\n';
  return s;
}

// Reads a large file as the scan does, a line at a time: each fill carries
// over the partial line at the window's end (a line longer than the window
// is taken in pieces), which is where a window mapped ahead must be right. Now and then the reader is
// asked to reserve more, or a fill is made with much more unread, which
// the window guessed ahead cannot serve: those must come out right as
// well. Checks that every byte comes in order and that the window before
// stays mapped through the next fill; returns how many fills there were.
std::size_t readbylines(Reader& in, const std::string& bytes, std::mt19937& rng) {
  constexpr std::size_t head = 100;
  in.reserve(head);
  std::size_t at = 0, fills = 0;  // file offset of buffer()
  std::string_view last;          // a span from before the last fill
  std::size_t lastat = 0;
  for (;;) {
    const std::string_view buf = in.buffer();
    // Compared as booleans: a failure prints where, not megabytes of bytes.
    EXPECT_TRUE(buf == std::string_view(bytes).substr(at, buf.size())) << "wrong bytes at " << at;
    if (!last.empty()) {
      EXPECT_TRUE(last == std::string_view(bytes).substr(lastat, last.size())) << "the window before is gone, at " << lastat;
    }
    const std::size_t lf = buf.rfind('\n');
    std::size_t take = lf == std::string_view::npos ? 0 : lf + 1;
    const unsigned odd = rng() % 64;
    if (odd == 0) take = std::min(take, buf.size() / 3);       // much left unread
    if (odd == 1) in.reserve(in.capacity() + 4096);            // the window grows
    if (buf.size() - take >= in.capacity()) take = buf.size();  // never full
    last = buf.substr(0, take);
    lastat = at;
    in.consume(take);
    at += take;
    const Reader::Fill r = in.fill();
    ++fills;
    EXPECT_NE(r, Reader::error);
    EXPECT_NE(r, Reader::full);
    if (r != Reader::more) break;
  }
  EXPECT_EQ(at + in.buffer().size(), bytes.size());
  EXPECT_TRUE(in.buffer() == std::string_view(bytes).substr(at)) << "wrong end";
  return fills;
}

TEST(Reader, WindowsMappedAheadGiveEveryByteAndOutliveTheNextFill) {
  std::mt19937 rng(31);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (std::size_t windowpages : {2u, 4u, 32u}) {
    SCOPED_TRACE("window of " + std::to_string(windowpages) + " pages");
    const std::string bytes = randomlines(rng, 60 * windowpages * page + 777);
    const int fd = tempfd(bytes);
    {
      Reader in(fd, windowpages * page, Way::windows);
      ASSERT_TRUE(in.mapped());
      const std::size_t fills = readbylines(in, bytes, rng);
      if (manycpus()) {
        // Only the fills that reserve more or carry much over miss, and
        // the first, which has nothing mapped ahead yet.
        EXPECT_GT(in.mappedahead(), fills * 3 / 4) << "of " << fills << " fills";
      }
    }
    // On one CPU there is no thread to map ahead, and the bytes are the same.
    std::thread([&] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(sched_getcpu(), &one);
      if (sched_setaffinity(0, sizeof one, &one) != 0) return;
      Reader in(fd, windowpages * page, Way::windows);
      readbylines(in, bytes, rng);
      EXPECT_EQ(in.mappedahead(), 0u);
    }).join();
    close(fd);
  }
}

TEST(Reader, LinesTakenByNextHaveNearlyEveryWindowMappedAhead) {
  // Lines of a nodelist's lengths, read as the scan reads them: a window
  // end falls in a line longer than the head reserved about every other
  // time, and the fill carries that line over all the same.
  if (!manycpus()) GTEST_SKIP() << "one CPU: no window is mapped ahead";
  std::mt19937 rng(23);
  std::string bytes;
  while (bytes.size() < (24u << 20)) bytes += std::string(60 + rng() % 90, 'x') + "\r\n";
  const int fd = tempfd(bytes);
  Reader in(fd, 0, Way::windows);
  in.reserve(80);
  // Every fill tells what holds the reader's bytes: here, that counts them.
  struct Fills : Holder {
    std::size_t n = 0;
    void letgo(bool) override { ++n; }
  } fills;
  const Reader::Hold held(in, fills);
  std::size_t at = 0;
  for (;;) {
    std::string_view line;
    const Reader::Next got = in.next(line);
    if (got == Reader::Next::end) break;
    ASSERT_EQ(got, Reader::Next::line);
    ASSERT_TRUE(line == std::string_view(bytes).substr(at, line.size()));
    at += line.size();
    in.consume(line.size());
  }
  EXPECT_EQ(at, bytes.size());
  // All but the first few, before the thread has a window ready.
  EXPECT_GE(in.mappedahead() + 3, fills.n) << "of " << fills.n << " fills";
  close(fd);
}

// A file mapped whole, or a window at a time with the next one mapped
// ahead, is read past the end it had when it was mapped.
TEST(Reader, AFileThatGrowsIsReadToItsNewEndWhenMappedAhead) {
  for (const Way layout : {Way::whole, Way::windows}) {
  SCOPED_TRACE(layout == Way::whole ? "mapped whole" : "windows");
  std::mt19937 rng(5);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::string bytes = randomlines(rng, 100 * 2 * page + 10);
  const int fd = tempfd(bytes);
  Reader in(fd, 2 * page, layout);
  // Up to the last window, which was guessed with the file as it was.
  std::string got;
  while (got.size() + in.buffer().size() < bytes.size()) {
    got.append(in.buffer());
    in.consume(in.buffer().size());
    ASSERT_EQ(in.fill(), Reader::more);
  }
  const std::string more = randomlines(rng, 3 * page);
  ASSERT_EQ(pwrite(fd, more.data(), more.size(), static_cast<off_t>(bytes.size())), static_cast<ssize_t>(more.size()));
  for (Reader::Fill r = Reader::more; r == Reader::more; r = in.fill()) {
    got.append(in.buffer());
    in.consume(in.buffer().size());
  }
  EXPECT_TRUE(got == bytes + more) << got.size() << " bytes of " << bytes.size() + more.size();
  if (manycpus() && layout == Way::windows) {
    EXPECT_GT(in.mappedahead(), 0u);
  }
  close(fd);
  }
}

#ifdef __linux__
// The bytes of the mapping that holds p that are resident now, as the
// kernel counts them (not the process's: a sanitizer's shadow of what was
// read would count there).
std::size_t resident(const void* p) {
  std::FILE* f = std::fopen("/proc/self/smaps", "r");
  if (!f) return 0;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  char line[512];
  bool in = false;
  unsigned long kb = 0;
  std::size_t found = 0;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2 && std::strchr(line, '-') < std::strchr(line, ' ')) {
      in = at >= from && at < to;
    } else if (in && std::sscanf(line, "Rss: %lu kB", &kb) == 1) {
      found = kb * 1024;
      in = false;
    }
  }
  std::fclose(f);
  return found;
}

// A large file is mapped whole and read as the scan reads it: every byte in
// order, and the pages before each window are let go, so that what is
// resident stays near a window's worth, not the file's. (A 32-bit system
// maps it a window at a time, which holds as little.)
TEST(Reader, AFileMappedWholeGivesEveryByteAndLetsGoOfWhatWasRead) {
  std::mt19937 rng(41);
  const std::string bytes = randomlines(rng, 48u << 20);
  const int fd = tempfd(bytes);
  {
    Reader in(fd);
    ASSERT_TRUE(in.mapped());
    std::size_t most = 0, at = 0;
    for (Reader::Fill r = Reader::more; r == Reader::more; r = in.fill()) {
      const std::string_view buf = in.buffer();
      const std::size_t lf = buf.rfind('\n');
      const std::size_t take = lf == std::string_view::npos ? buf.size() : lf + 1;
      ASSERT_TRUE(buf.substr(0, take) == std::string_view(bytes).substr(at, take)) << "wrong bytes at " << at;
      // Every page of what was taken is touched, as the scan touches them.
      in.consume(take);
      at += take;
      if (!in.buffer().empty()) most = std::max(most, resident(in.buffer().data()));
    }
    at += in.buffer().size();
    EXPECT_EQ(at, bytes.size());
    EXPECT_GT(most, 0u) << "no mapping found";
    EXPECT_LT(most, std::size_t{12} << 20) << "of a file of " << bytes.size() << " bytes";
  }
  close(fd);
}
#endif

TEST(Reader, AFileThatCannotBeMappedIsReadInstead) {
  // sysfs files are regular files with a size, yet refuse to be mapped.
  const char* const candidates[] = {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/profiling",
                                    "/sys/power/state", "/sys/devices/system/cpu/online"};
  for (const char* path : candidates) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) continue;
    std::string want;
    char buf[8192];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) want.append(buf, static_cast<std::size_t>(n));
    lseek(fd, 0, SEEK_SET);
    Reader in(fd);
    const bool triedmap = in.mapped();
    std::mt19937 rng(1);
    EXPECT_EQ(drain(in, rng), want) << path;
    close(fd);
    if (!triedmap) GTEST_SKIP() << path << " reports no size, so no map was tried";
    return;
  }
  GTEST_SKIP() << "no sysfs file to read";
}
#endif

TEST(Reader, ADescriptorNotAtItsStartIsReadFromWhereItStands) {
  const int fd = tempfd("first\nsecond\n");
  ASSERT_TRUE(seekto(fd, 6));
  Reader in(fd);
  EXPECT_FALSE(in.mapped());
  std::mt19937 rng(2);
  EXPECT_EQ(drain(in, rng), "second\n");
  closefile(fd);
}

TEST(Reader, AFileThatGrowsIsReadToItsNewEnd) {
  const int fd = tempfd("12345");
  Reader in(fd, 8192);
  ASSERT_EQ(in.fill(), Reader::more);
  in.consume(5);
  ASSERT_EQ(writeat(fd, "678", 3, 5), 3);
  ASSERT_EQ(in.fill(), Reader::more);
  EXPECT_EQ(in.buffer(), "678");
  closefile(fd);
}

}  // namespace
