#include "read/sourcecrc.h"
#include "select/scan.h"
#include "select/skip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crc.h"
#include "helperthread.h"
#include "listbytes.h"
#include "platform/platform.h"
#include "runner.h"
#include "sources.h"

namespace {

// What the scan writes from in with the criteria of args; with crc, also
// the extract's CRC of it.
std::string scanned(Reader& in, std::vector<std::string> args, bool quiet = true, std::uint16_t* crc = nullptr) {
  const Criteria c = criteria(std::move(args));
  Selector sel(c);
  return sunk(
      [&](Sink& out) {
        std::uint16_t sourcecrc;
        Screen screen;
        EXPECT_EQ(scansource(in, sel, out, quiet ? nullptr : &screen, sourcecrc), Status::ok);
      },
      crc);
}

std::string scanned(const std::string& source, std::vector<std::string> args, std::size_t most = 1 << 20,
                    std::uint16_t* crc = nullptr) {
  StringSource src(source, most);
  Reader in(src, 16);
  return scanned(in, std::move(args), true, crc);
}

// A stop set as the plain path sees it: bytes that stop every line, and
// keys, which stop a line that starts with their first eight bytes (or
// fewer, for a shorter key), or any line that starts with their first byte
// when fewer than eight bytes are left to tell.
struct PlainStops {
  std::string always;
  std::vector<std::string> keys;

  bool stopsat(std::string_view bytes, std::size_t p) const {
    if (always.find(bytes[p]) != std::string::npos) return true;
    for (const std::string& k : keys) {
      if (k[0] != bytes[p]) continue;
      if (bytes.size() - p < 8) return true;
      const std::size_t n = std::min<std::size_t>(k.size(), 8);
      if (bytes.substr(p, n) == std::string_view(k).substr(0, n)) return true;
    }
    return false;
  }

  StopSet made() const {
    StopSet s;
    for (char c : always) s.add(static_cast<unsigned char>(c));
    for (const std::string& k : keys) s.addkey(k);
    return s;
  }
};

// The plain way: every line on its own, tested byte by byte.
std::size_t plainskip(std::string_view bytes, const PlainStops& stops, bool asis, std::size_t most) {
  std::size_t p = 0;
  while (p < bytes.size() && !stops.stopsat(bytes, p) && p < most) {
    std::size_t lf = p;
    while (lf < bytes.size() && bytes[lf] != '\n') ++lf;
    if (lf == bytes.size()) break;
    const std::string_view line = bytes.substr(p, lf + 1 - p);
    if (asis && !(line.size() >= 2 && line[line.size() - 2] == '\r' && (line.size() == 2 || line[line.size() - 3] != '\r')))
      break;
    p = lf + 1;
  }
  return p;
}

TEST(Skiplines, EveryBodyAgreesWithThePlainLineByLinePath) {
  std::mt19937 rng(4242);
  const std::string alphabet = "ZRH;,1x\r\n\n\n\x1a";
  for (int round = 0; round < 30000; ++round) {
    // Long enough for several of the widest blocks, and the carries
    // between them; with words that start like keys, or are them.
    static const char* const words[] = {"Host,1,", "Host,12345,", "Host,123", "Region,2,", "Zone,3,", "HZ"};
    const std::size_t length = rng() % (round % 2 ? 120 : 400);
    std::string bytes;
    while (bytes.size() < length) {
      if (rng() % 6 == 0) {
        bytes += words[rng() % 6];
      } else {
        bytes += rng() % 8 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
      }
    }
    PlainStops plain;
    plain.always = "\x1a";
    for (int k = rng() % 4; k > 0; --k) plain.always += alphabet[rng() % 6];
    // Any byte at all, those with the top bit set among them.
    for (int k = rng() % 3; k > 0; --k) plain.always += static_cast<char>(rng());
    // Keys as the selection gives them, some of them sharing a first byte
    // with each other or with a byte that stops every line.
    static const char* const keys[] = {"Host,1,", "Host,12345,", "HZ", "Region,2,", "Zone,3,", ";x", "H"};
    for (int k = rng() % 4; k > 0; --k) plain.keys.push_back(keys[rng() % 7]);
    const StopSet stops = plain.made();
    const bool asis = rng() % 2;
    const std::size_t most = rng() % 3 ? static_cast<std::size_t>(-1) : rng() % 100;
    // From an odd start too, so that the sixteen-byte blocks fall anywhere.
    const std::size_t from = rng() % 3 == 0 && !bytes.empty() ? rng() % bytes.size() : 0;
    const std::string_view view = std::string_view(bytes).substr(from);
    const std::size_t want = plainskip(view, plain, asis, static_cast<std::size_t>(-1));
    const std::size_t got[] = {skiplines(view, stops, asis, most), skiplinesportable(view, stops, asis, most),
                               skiplineswith(SkipBody::sse2, view, stops, asis, most),
                               skiplineswith(SkipBody::avx2, view, stops, asis, most)};
    const auto trace = [&] { return ::testing::PrintToString(std::string(view)) + " asis " + std::to_string(asis); };
    if (most == static_cast<std::size_t>(-1)) {
      for (std::size_t g : got) ASSERT_EQ(g, want) << trace();
    } else {
      // With a budget, each stops at a line start no later than the plain
      // path, and early only where the budget ends inside the next line.
      for (std::size_t g : got) {
        ASSERT_LE(g, want) << trace();
        ASSERT_EQ(plainskip(view, plain, asis, g), g) << trace();
        if (g < want) {
          ASSERT_TRUE(g >= most || view.find('\n', g) >= most) << trace() << " most " << most;
        }
      }
    }
  }
}

// The lines a skip shows, whole, as they come.
struct Shown : ProgressSink {
  std::vector<std::string> lines;
  bool cut = false;  // a line came without its line feed at hand
  void line(const char* p, std::size_t n) override {
    const void* lf = std::memchr(p, '\n', n);
    if (!lf) cut = true;
    lines.emplace_back(p, lf ? static_cast<const char*>(lf) + 1 - p : n);
  }
};

// The lines of bytes before passed that the display shows.
std::vector<std::string> shownlines(std::string_view bytes, std::size_t passed) {
  std::vector<std::string> lines;
  for (std::size_t p = 0; p < passed;) {
    const std::size_t lf = bytes.find('\n', p);
    const std::string_view line = bytes.substr(p, lf + 1 - p);
    if (displayed(line)) lines.emplace_back(line);
    p = lf + 1;
  }
  return lines;
}

TEST(Skiplines, EveryBodyShowsThePassedLinesThatTheDisplayShows) {
  // The lines of a set that shows are passed as any other that it does not
  // stop, and each that is passed goes to the display once, in order, and
  // none that is not; without a display, the set stops at them. Lines that
  // start like the shown ones but are not (Hub, Hold, "Hs"), and sets that
  // stop at Host lines of a key, at every Region line, or at none.
  std::mt19937 rng(4343);
  const std::string alphabet = "ZRH;,1xs\r\n\n\n\x1a";
  static const char* const words[] = {"Host,1,", "Host,12345,", "Hub,2,", "Hold,3,", "Region,2,", "Zone,3,", "Hs", "Hos"};
  for (int round = 0; round < 30000; ++round) {
    const std::size_t length = rng() % (round % 2 ? 150 : 500);
    std::string bytes;
    while (bytes.size() < length) {
      if (rng() % 5 == 0) {
        if (!bytes.empty() && rng() % 2) bytes += '\n';
        bytes += words[rng() % 8];
      } else {
        bytes += rng() % 8 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
      }
    }
    PlainStops plain;
    plain.always = "\x1a";
    if (rng() % 2) plain.always += 'Z';
    if (rng() % 4 == 0) plain.always += 'R';
    if (rng() % 4 == 0) plain.always += ';';
    static const char* const keys[] = {"Host,1,", "Host,12345,", "Region,2,", "Zone,3,", "Hub,2,"};
    for (int k = rng() % 3; k > 0; --k) plain.keys.push_back(keys[rng() % 5]);
    StopSet stops = plain.made();
    stops.show();
    const bool asis = rng() % 2;
    const std::size_t most = rng() % 3 ? static_cast<std::size_t>(-1) : rng() % 200;
    const std::size_t from = rng() % 3 == 0 && !bytes.empty() ? rng() % bytes.size() : 0;
    const std::string_view view = std::string_view(bytes).substr(from);
    const std::size_t want = plainskip(view, plain, asis, static_cast<std::size_t>(-1));
    const auto trace = [&] {
      return ::testing::PrintToString(std::string(view)) + " asis " + std::to_string(asis) + " most " +
             std::to_string(static_cast<long long>(most));
    };
    // Without a display: as far as the first line shown, or the first stop.
    std::size_t unshown = 0;
    while (unshown < want) {
      const std::size_t lf = view.find('\n', unshown);
      if (displayed(view.substr(unshown, lf + 1 - unshown))) break;
      unshown = lf + 1;
    }
    for (const SkipBody body : {SkipBody::portable, SkipBody::sse2, SkipBody::avx2}) {
      SCOPED_TRACE(static_cast<int>(body));
      Shown shown;
      const std::size_t got = skiplineswith(body, view, stops, asis, most, &shown);
      ASSERT_FALSE(shown.cut) << trace();
      if (most == static_cast<std::size_t>(-1)) {
        ASSERT_EQ(got, want) << trace();
        ASSERT_EQ(skiplineswith(body, view, stops, asis, most), unshown) << trace();
      } else {
        ASSERT_LE(got, want) << trace();
        ASSERT_EQ(plainskip(view, plain, asis, got), got) << trace();
        if (got < want) {
          ASSERT_TRUE(got >= most || view.find('\n', got) >= most) << trace();
        }
      }
      ASSERT_EQ(shown.lines, shownlines(view, got)) << trace();
    }
  }
}

// A line end of CR CR LF, or a stop byte, that falls on either side of a
// block boundary of any body, with the bytes before it in the block before.
TEST(Skiplines, FindsWhatItStopsAtWhereverTheBlocksFall) {
  StopSet stops;
  stops.add(0x1A);
  stops.add('Z');
  stops.add(0xE9);
  for (std::size_t pad = 0; pad < 140; ++pad) {
    const std::string first = std::string(pad, 'x') + "\r\n";
    for (const std::string& next : {std::string("y\r\r\n"), std::string("\r\r\n"), std::string("\r\r\r\n"),
                                    std::string("Zone\r\n"), std::string("\xE9t\xE9\r\n")}) {
      const std::string bytes = first + next + std::string(100, 'w') + "\r\n";
      for (const SkipBody body : {SkipBody::portable, SkipBody::sse2, SkipBody::avx2}) {
        EXPECT_EQ(skiplineswith(body, bytes, stops, true), first.size())
            << pad << " " << ::testing::PrintToString(next) << " body " << static_cast<int>(body);
      }
    }
  }
}

// Near the end of the bytes at hand a line may be too short to tell from
// a key, and is stopped at as one (the scan then reads more of it): the
// same with every body, wherever its blocks fall. A line that starts like
// the key's first byte only, as a Hub line does for a Host key, is passed
// over where there is room to tell.
TEST(Skiplines, StopsAtALineTooShortToTellFromAKey) {
  StopSet stops;
  stops.add(0x1A);
  stops.addkey("Host,1,");
  for (std::size_t pad = 0; pad < 140; ++pad) {
    const std::string first = std::string(pad, 'x') + "\n";
    for (const std::string& rest : {std::string("Hub\nxx"), std::string("Ho\n\n"), std::string("H\n")}) {
      const std::string bytes = first + rest;
      const std::string roomy = first + "Hub,2,Foo\n" + std::string(100, 'w') + "\n\x1a";
      for (const SkipBody body : {SkipBody::portable, SkipBody::sse2, SkipBody::avx2}) {
        EXPECT_EQ(skiplineswith(body, bytes, stops, false), first.size())
            << pad << " " << ::testing::PrintToString(rest) << " body " << static_cast<int>(body);
        EXPECT_EQ(skiplineswith(body, roomy, stops, false), roomy.size() - 1) << pad << " body " << static_cast<int>(body);
      }
    }
  }
}

// Windows as a mapped reader keeps them: two buffers in turn, the one
// before the last overwritten right after letgo(false), as a new window
// would take its place. The thread must be done with it by then.
TEST(SourceCrc, LettingGoWaitsForTheWindowBeforeTheLast) {
  std::mt19937 rng(17);
  constexpr std::size_t window = 256 * 1024;
  // Windows are copied from here, lines with LF ends that the thread makes
  // CR LF one by one: far quicker to copy than to count, so that a window
  // overwritten too early shows in the CRC.
  std::string pool;
  while (pool.size() < 4 * window) {
    for (int k = 0; k < 63; ++k) pool += static_cast<char>('a' + rng() % 26);
    pool += '\n';
  }
  std::string windows[2];
  SourceCrc source;
  std::vector<std::size_t> taken;  // where each window came from
  for (std::size_t k = 0; k * window < SourceCrc::threadfrom * 8; ++k) {
    source.letgo(false);
    std::string& w = windows[k % 2];
    taken.push_back(rng() % (3 * window / 64) * 64);
    w.assign(pool, taken.back(), window);
    for (std::size_t at = 0; at < window; at += 4096) source.lines(std::string_view(w).substr(at, 4096));
  }
  std::uint16_t want = 0;
  for (const std::size_t from : taken)
    for (std::size_t at = from; at < from + window; at += 64) {
      const std::string line = pool.substr(at, 63) + "\r\n";
      want = updcrc(want, reinterpret_cast<const unsigned char*>(line.data()), line.size());
    }
  EXPECT_EQ(source.value(), want);
}

TEST(SourceCrc, CountsEveryPieceInOrderOnEitherSideOfTheThread) {
  // Runs as they lie in a buffer, one after the other or not, lines to be
  // made CR LF, and runs whose CRC comes from elsewhere: below the size at
  // which a thread takes over, and well above it, with fences between.
  std::mt19937 rng(99);
  for (const std::size_t total : {std::size_t{100000}, SourceCrc::threadfrom * 3 / 2}) {
    std::string buffer(total + 4096, '\0');
    for (char& c : buffer) c = static_cast<char>(rng() % 3 ? 'a' + rng() % 26 : rng());
    // Whole lines with every kind of line end, for lines(); the starts of
    // its lines, to take a few at a time.
    std::string linebuf;
    std::vector<std::size_t> starts;
    while (linebuf.size() < total / 4) {
      starts.push_back(linebuf.size());
      // Now and then a line longer than the counting's own buffer.
      linebuf += std::string(rng() % 60 ? rng() % 120 : 16000 + rng() % 20000, static_cast<char>('a' + rng() % 26));
      const char* const ends[] = {"\r\n", "\n", "\r\r\n", "\r\n", "\r\n"};
      linebuf += ends[rng() % 5];
    }
    starts.push_back(linebuf.size());
    std::size_t nextline = 0;
    SourceCrc source;
    std::string counted;  // what the CRC must be of
    for (std::size_t at = 0; at < total;) {
      const std::size_t n = 1 + rng() % 9000;
      const std::string_view piece = std::string_view(buffer).substr(at, n);
      if (rng() % 7 == 0 && nextline + 1 < starts.size()) {
        // A run of whole lines, their ends made CR LF by the count.
        const std::size_t last = std::min(starts.size() - 1, nextline + 1 + rng() % 300);
        const std::string_view run = std::string_view(linebuf).substr(starts[nextline], starts[last] - starts[nextline]);
        source.lines(run);
        for (std::size_t k = nextline; k < last; ++k) {
          std::string line = linebuf.substr(starts[k], starts[k + 1] - starts[k]);
          while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
          counted += line + "\r\n";
        }
        nextline = last;
        continue;
      }
      switch (rng() % 6) {
        case 0: {  // a line with LF only
          std::string body(piece);
          for (char& c : body)
            if (c == '\r' || c == '\n') c = '-';
          const std::string line = body + "\n";
          source.line(line);
          source.letgo(true);  // the line lives here only
          counted += body + "\r\n";
          break;
        }
        case 1: {  // a run written elsewhere, known by its CRC
          source.combine(static_cast<std::uint16_t>(bitcrc(std::string(piece))), piece.size());
          counted += piece;
          break;
        }
        case 2:
          source.letgo(true);
          [[fallthrough]];
        default:  // bytes as they lie, mostly right behind the last ones
          source.run(piece);
          counted += piece;
      }
      at += n + (rng() % 5 == 0 ? rng() % 50 : 0);
    }
    EXPECT_EQ(source.value(), bitcrc(counted)) << total;
    // And on after the value was asked for, from a value set.
    source.reset(0x1234);
    source.run(std::string_view(buffer).substr(0, 5000));
    EXPECT_EQ(source.value(), updcrc(0x1234, reinterpret_cast<const unsigned char*>(buffer.data()), 5000)) << total;
  }
}

TEST(SourceCrc, OneLineEndNotAsItStandsIsFoundAnywhereInARun) {
  // A run of CR LF lines with one line that ends otherwise, its end at
  // every position around the 64-byte blocks of the quick check.
  for (const std::string odd : {"\n", "\r\r\n", "\r\r\r\n"}) {
    for (std::size_t len = 0; len < 140; ++len) {
      const std::string run = "ab\r\n" + std::string(len, 'x') + odd + "Host,1\r\n\r\n" + std::string(30, 'y') + "\r\n";
      std::string normal = run;
      normal.replace(4 + len, odd.size(), "\r\n");
      SourceCrc source;
      source.lines(run);
      EXPECT_EQ(source.value(), bitcrc(normal)) << ::testing::PrintToString(odd) << " after " << len;
    }
  }
}

// The source's CRC by the plain rule: every line up to one that starts
// with the end-of-file byte, its end made one CR LF, a last line without a
// line feed as it stands.
unsigned plainsourcecrc(const std::string& source) {
  std::string counted;
  for (std::size_t at = 0; at < source.size() && source[at] != '\x1a';) {
    const std::size_t lf = source.find('\n', at);
    if (lf == std::string::npos) {
      counted += source.substr(at);
      break;
    }
    std::string line = source.substr(at, lf - at);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    counted += line + "\r\n";
    at = lf + 1;
  }
  return bitcrc(counted);
}

TEST(Scan, CountsTheSourceAsThePlainRuleDoesHoweverItIsRead) {
  // Generated lists, mostly of lines the scan passes over between the ones
  // it stops at, with lines longer than the 64-byte blocks of the pass and
  // CRs that fall on their edges; now and then one line end that is not CR
  // LF, anywhere, late or early; read through buffers of every size, in
  // reads of every size, so that fills fall anywhere. Criteria that open
  // and close segments switch the scan between passing over and copying.
  std::mt19937 rng(2026);
  const char* const keys[] = {"", "", "", "", "Host,", "Zone,", "Region,", "Hub,", "Pvt,", ";S ", ";"};
  for (int round = 0; round < 400; ++round) {
    std::string source;
    const int lines = 1 + static_cast<int>(rng() % 400);
    const int odd = rng() % 3 == 0 ? static_cast<int>(rng() % lines) : -1;
    for (int k = 0; k < lines; ++k) {
      source += keys[rng() % std::size(keys)];
      source += std::to_string(rng() % 4) + ",";
      const std::size_t len = rng() % 10 ? rng() % 70 : 64 + rng() % 400;
      for (std::size_t i = 0; i < len; ++i) source += static_cast<char>(rng() % 9 ? 'a' + rng() % 26 : '\r');
      const char* const ends[] = {"\n", "\r\r\n", "\r\r\r\n"};
      source += k == odd ? ends[rng() % 3] : "\r\n";
    }
    switch (rng() % 4) {
      case 0: source += "\x1a"; break;
      case 1: source += "\x1aHost,1,after the end\r\n"; break;
      case 2: source += "Host,1,no line end"; break;
      default: break;
    }
    const unsigned want = plainsourcecrc(source);
    const std::vector<std::string> args = rng() % 2 ? std::vector<std::string>{"N1"} : std::vector<std::string>{"R2", "N3"};
    for (const std::size_t block : {std::size_t{16}, std::size_t{300}, std::size_t{4096}, std::size_t{1} << 16}) {
      const std::size_t most = rng() % 2 ? 1 + rng() % 5000 : static_cast<std::size_t>(-1);
      StringSource src(source, most);
      Reader in(src, block);
      const Criteria c = criteria(args);
      Selector sel(c);
      std::uint16_t got = 0;
      sunk([&](Sink& out) { EXPECT_EQ(scansource(in, sel, out, nullptr, got), Status::ok); });
      ASSERT_EQ(got, want) << "round " << round << ", buffer " << block << ", reads of " << most;
    }
  }
}

TEST(Scan, ALargeMappedSourceWithEveryThreadGivesWhatOneThreadGives) {
  // 64 MiB, mapped: its windows are mapped ahead, the extract of zone 1 is
  // large enough for the writer's thread and the 56 MiB passed over after
  // it for the source CRC's. The same bytes read through a buffer take no
  // thread at all; extract and CRC must come out the same. (With the
  // thread sanitizer this is the test of the three hand-offs at once.)
  std::string source = ";A Large list : 00000\r\n";
  for (int zone = 1; source.size() < (64u << 20); ++zone) {
    source.append("Zone,").append(std::to_string(zone)).append(",Z,Place,Sysop,1-1,300\r\n");
    for (int net = 1; net <= 600; ++net) {
      source.append("Host,").append(std::to_string(net)).append(",Net_Name,Place,Sysop,1-1-1,300,CM\r\n");
      for (int node = 1; node <= 50; ++node)
        source.append(",").append(std::to_string(node)).append(",A_Node_Name,Some_Place,A_Sysop,1-2-3-4,33600,CM,XA,IBN\r\n");
    }
  }
  source += "\x1a";
  const std::string body = source.substr(source.find('\n') + 1);
  const int fd = tempfd(body);
  Reader mapped(fd);
  ASSERT_EQ(mapped.mapped(), pagesize() > 0) << "a file is mapped where files map";
  const Criteria c = criteria({"Z1", "N7"});
  std::uint16_t crc = 0, sourcecrc = 0;
  bool threaded = false;
  Selector sel(c);
  const std::string got = sunk(
      [&](Sink& out) {
        EXPECT_EQ(scansource(mapped, sel, out, nullptr, sourcecrc), Status::ok);
        threaded = out.threaded();
      },
      &crc);
  closefile(fd);
  EXPECT_EQ(threaded, manycpus()) << "the extract is large enough for the writer's thread";
  StringSource piped(body, 100000);
  Reader buffered(piped);
  std::uint16_t wantcrc = 0, wantsourcecrc = 0;
  Selector one(c);
  const std::string want = sunk(
      [&](Sink& out) { EXPECT_EQ(scansource(buffered, one, out, nullptr, wantsourcecrc), Status::ok); }, &wantcrc);
  EXPECT_GT(want.size(), 1u << 20);
  EXPECT_TRUE(got == want);
  EXPECT_EQ(crc, wantcrc);
  EXPECT_EQ(sourcecrc, plainsourcecrc(body));
  EXPECT_EQ(wantsourcecrc, sourcecrc);
  // Through a buffer again, but as fast as a file: the source's CRC takes
  // its thread, which counts one buffer while the scan fills the other.
  StringSource fast(body, 100000, true);
  Reader fastbuffered(fast);
  std::uint16_t fastcrc = 0, fastsourcecrc = 0;
  Selector two(c);
  const std::string fastgot = sunk(
      [&](Sink& out) { EXPECT_EQ(scansource(fastbuffered, two, out, nullptr, fastsourcecrc), Status::ok); }, &fastcrc);
  EXPECT_TRUE(fastgot == want);
  EXPECT_EQ(fastcrc, wantcrc);
  EXPECT_EQ(fastsourcecrc, sourcecrc);
}

TEST(Scan, AnEndlessLineDoesNotGrowMemory) {
  // /dev/zero as a source: a line that never ends. 64 MiB of it pass
  // through a buffer that stays as it was made.
  MadeSource src(64ull << 20, [](unsigned long long) { return '\0'; });
  Reader in(src);
  const std::size_t capacity = in.capacity();
  EXPECT_EQ(scanned(in, {"Z1"}, false), "");
  EXPECT_LE(src.largest, capacity);
  EXPECT_EQ(in.capacity(), capacity);
}

TEST(Scan, ALongLineIsCopiedInPiecesWithItsLineEndMadeOne) {
  // A MiB of node text in a line, with CRs before its line feed that fall
  // across the edges of the reads whatever their size.
  const std::string big(1u << 20, 'x');
  for (const std::string& end : {std::string("\r\r\n"), std::string("\n"), std::string("\r\r\r"), std::string("")}) {
    for (std::size_t most : {1u, 7u, 4096u, 1u << 20}) {
      SCOPED_TRACE(::testing::PrintToString(end) + " reads of " + std::to_string(most));
      const std::string tail = end.ends_with('\n') ? ",2,after\r\nHost,2,next\r\n" : "";
      std::uint16_t crc = 0;
      const std::string got = scanned("Host,1,one\r\n,1," + big + "\r" + "y" + end + tail, {"N1"}, most, &crc);
      const std::string want = "Host,1,one\r\n,1," + big + "\ry\r\n" + (tail.empty() ? "" : ",2,after\r\n;\r\n");
      ASSERT_EQ(got.size(), want.size());
      ASSERT_TRUE(got == want);
      EXPECT_EQ(crc, updcrc(0, reinterpret_cast<const unsigned char*>(want.data()), want.size()));
    }
  }
}

TEST(Scan, LongLinesAreJudgedByTheirStart) {
  const std::string big(100000, 'b');
  struct Case {
    std::string source;
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      // A long Host line opens its net; a long comment with a key far in is
      // dropped; a long node line that follows is copied.
      {"Host,1," + big + "\n;S " + big + "Host,1,\n,1," + big + "\nHost,2,x\n", {"N1"},
       "Host,1," + big + "\r\n,1," + big + "\r\n;\r\n"},
      // A long Zone line sets the zone and is context.
      {"Zone,3," + big + "\nHost,5," + big + "\n", {"n3:5"}, "Zone,3," + big + "\r\n;\r\nHost,5," + big + "\r\n"},
      // A Zone number longer than any qualifier matches none, however it
      // starts; a Zone line without a number keeps it.
      {"Zone,3" + big + ",x\nHost,5,a\nZone,\nHost,5,b\nZone,3,y\nHost,5,c\n", {"n3:5"},
       "Zone,3,y\r\n;\r\nHost,5,c\r\n"},
      {"Zone,33,x\nHost,5,a\n", {"n3:5"}, ""},
      // ... but -i still writes it as context.
      {"Zone," + big + "\nHost,1,x\n", {"-i"}, "Zone," + big + "\r\n;\r\n"},
  };
  for (const Case& c : cases) {
    for (std::size_t most : {5u, 4096u, 1u << 20}) {
      const std::string got = scanned(c.source, c.args, most);
      EXPECT_TRUE(got == c.want) << ::testing::PrintToString(c.args) << " reads of " << most << ": "
                                 << ::testing::PrintToString(got.substr(0, 200));
    }
  }
}

TEST(Scan, AKeyLongerThanTheBufferIsMatchedWhole) {
  // One argument may be 128 KiB; the key is matched in full, not by the
  // part that fits a buffer.
  const std::string number(300000, '7');
  const std::string source = "Host," + number + "8,longer\n,1,a\nHost," + number + ",exact\n,1,b\nHost,2,x\n";
  const std::string want = "Host," + number + ",exact\r\n,1,b\r\n;\r\n";
  for (bool pipe : {false, true}) {
    std::string got;
    if (pipe) {
      got = scanned(source, {"N" + number}, 4096);
    } else {
      std::FILE* f = tempstream();
      std::fwrite(source.data(), 1, source.size(), f);
      std::fflush(f);
      seekto(fileno(f), 0);
      Reader in(fileno(f), 8192);
      got = scanned(in, {"N" + number});
      std::fclose(f);
    }
    EXPECT_TRUE(got == want) << (pipe ? "buffered" : "mapped") << ": " << ::testing::PrintToString(got.substr(0, 100));
  }
}

}  // namespace
