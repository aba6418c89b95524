#include "write/sink.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "crc.h"
#include "helperthread.h"
#include "lineends.h"
#include "platform/platform.h"
#include "runner.h"

namespace {

std::uint16_t crcof(std::uint16_t start, const std::string& s) {
  return updcrc(start, reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

TEST(Crc, MatchesTheXmodemCheckValueAndTable) {
  EXPECT_EQ(crcof(0, "123456789"), 0x31C3);
  EXPECT_EQ(crctab[0], 0x0000);
  EXPECT_EQ(crctab[1], 0x1021);
  EXPECT_EQ(crctab[255], 0x1EF0);
}

TEST(Crc, AgreesWithABitwiseCrcForEveryLengthAndSplit) {
  // The sliced fast path must give the byte-at-a-time result whatever the
  // length, the alignment and the way a text is cut into pieces.
  std::mt19937 rng(7);
  std::string data(300, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  for (std::size_t len = 0; len <= data.size(); len += 7) {
    const std::string piece = data.substr(0, len);
    const std::uint16_t whole = crcof(0, piece);
    EXPECT_EQ(whole, bitcrc(piece)) << "length " << len;
    const std::size_t cut = len / 3;
    EXPECT_EQ(crcof(crcof(0, piece.substr(0, cut)), piece.substr(cut)), whole) << "length " << len;
  }
  // Long runs take the folding path on machines that have it.
  std::string longer(100000, '\0');
  for (char& c : longer) c = static_cast<char>(rng());
  for (std::size_t len : {255u, 256u, 257u, 319u, 320u, 383u, 384u, 385u, 527u, 1000u, 4111u, 100000u}) {
    const std::string piece = longer.substr(0, len);
    EXPECT_EQ(crcof(0xBEEF, piece), crcof(crcof(0xBEEF, piece.substr(0, 1)), piece.substr(1))) << len;
    EXPECT_EQ(crcof(0, piece), bitcrc(piece)) << "length " << len;
  }
  // Bytes of 0x80 and above count as their unsigned value.
  EXPECT_EQ(crcof(0, "\x80\xff\xfe"), bitcrc("\x80\xff\xfe"));
}

TEST(Crc, CombinesTheCrcsOfTwoPieces) {
  std::mt19937 rng(11);
  std::string data(5000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  for (int round = 0; round < 200; ++round) {
    const std::size_t cut = rng() % data.size(), len = rng() % (data.size() - cut + 1);
    const std::string a = data.substr(0, cut), b = data.substr(cut, len);
    EXPECT_EQ(crc16combine(crcof(0, a), crcof(0, b), b.size()), crcof(0, a + b)) << cut << " " << len;
  }
  EXPECT_EQ(crc16combine(0x1234, 0, 0), 0x1234);
  EXPECT_EQ(crc16combine(0, crcof(0, "123456789"), 9), 0x31C3);
  // B of n zero bytes has CRC 0, so combining gives the CRC after n zeros:
  // a length far beyond memory takes no more than a long one.
  const std::string zeros(3u << 20, '\0');
  EXPECT_EQ(crc16combine(0xBEEF, 0, zeros.size()), crcof(0xBEEF, zeros));
  const std::uint16_t half = crc16combine(0xBEEF, 0, 1ull << 39);
  EXPECT_EQ(crc16combine(half, 0, 1ull << 39), crc16combine(0xBEEF, 0, 1ull << 40));
}

// Whole lines of every length, through the table and both foldings, with
// now and then a line end that is not one CR LF, anywhere in the blocks.
TEST(Crc, CountsLinesAsTheyStandOnlyWhenEachEndsInOneCrLf) {
  std::mt19937 rng(31);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t length = rng() % (round % 3 ? 700 : 5000);
    const bool spoil = rng() % 2;
    while (text.size() < length) {
      text += std::string(rng() % 90, static_cast<char>('a' + rng() % 26));
      const char* const ends[] = {"\n", "\r\r\n", "\r\n\n"};
      text += spoil && rng() % 20 == 0 ? ends[rng() % 3] : "\r\n";
    }
    bool whole = true;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n' && (i < 1 || text[i - 1] != '\r' || (i >= 2 && text[i - 2] == '\r'))) whole = false;
    std::uint16_t got = 0x5A5A;
    EXPECT_EQ(updcrcverbatim(got, reinterpret_cast<const unsigned char*>(text.data()), text.size()), whole) << round;
    EXPECT_EQ(got, whole ? crcof(0x5A5A, text) : 0x5A5A) << round;
  }
}

TEST(LfToCrlf, EveryRunOfLineEndsBecomesOneCrLf) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\r\r\nb", "a\r\nb"},
      {"a\n\nb", "a\r\nb"},
      {"a\nb", "a\r\nb"},
      {"a\rb", "a\r\nb"},
      {"a\n\r\n\rb\n", "a\r\nb\r\n"},
      {" Version ", " Version "},
      {"\n;A \n;\n", "\r\n;A \r\n;\r\n"},
      {"", ""},
      {"\r", "\r\n"},
  };
  for (const auto& [in, want] : cases) {
    std::string s = in;
    lf_to_crlf(s);
    EXPECT_EQ(s, want) << ::testing::PrintToString(in);
  }
}

TEST(Writer, MyfputsReturnsTheLastCharacterOrZero) {
  std::uint16_t crc = 0;
  const std::string text = sunk(
      [](Sink& out) {
        EXPECT_EQ(myfputs("ab", out), 'b');
        EXPECT_EQ(myfputs("\xe9", out), 0xE9) << "the code is taken as an unsigned byte";
        EXPECT_EQ(myfputs("", out), 0);
      },
      &crc);
  EXPECT_EQ(text, "ab\xe9");
  EXPECT_EQ(crc, 0) << "myfputs writes outside the CRC";
}

TEST(Writer, CfputsNormalisesAndCountsWhatItWrites) {
  std::uint16_t crc = 0;
  const std::string text = sunk(
      [](Sink& out) {
        EXPECT_EQ(myfputs("line 1\r\n", out), '\n');
        out.startcrc();
        EXPECT_EQ(cfputs("\n;A \n;\n", out), '\n');
        EXPECT_EQ(cfputs(" Version ", out), ' ');
        const std::uint16_t before = out.crc();
        EXPECT_EQ(cfputs("", out), 0);
        EXPECT_EQ(out.crc(), before) << "an empty piece leaves the CRC alone";
      },
      &crc);
  EXPECT_EQ(text, "line 1\r\n\r\n;A \r\n;\r\n Version ");
  EXPECT_EQ(crc, bitcrc("\r\n;A \r\n;\r\n Version "));
}

TEST(Writer, CfputlineEndsEachLineWithExactlyOneCrLf) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Host,1,x\r\n", "Host,1,x\r\n"},
      {"Host,1,x\n", "Host,1,x\r\n"},
      {"Host,1,x\r\r\n", "Host,1,x\r\n"},
      {"Host,1,x", "Host,1,x\r\n"},       // a last line without a line end gets one
      {"\n", "\r\n"},                     // an empty line stays a line
      {"a\rb\n", "a\rb\r\n"},             // a lone CR inside a line is data
      {std::string("a\0b\x80\xff\n", 6), std::string("a\0b\x80\xff\r\n", 7)},
  };
  for (const auto& [in, want] : cases) {
    std::uint16_t crc = 0;
    EXPECT_EQ(sunk([&in](Sink& out) { EXPECT_NE(cfputline(in, out), -1); }, &crc), want)
        << ::testing::PrintToString(in);
    EXPECT_EQ(crc, bitcrc(want)) << ::testing::PrintToString(in);
  }
}

TEST(Writer, ALineInPiecesIsWrittenAsTheWholeLineWouldBe) {
  // Every way of cutting a line into pieces gives what cfputline gives the
  // whole line, in bytes and in the CRC; line 1 goes outside the CRC.
  const std::vector<std::string> lines = {"Host,1,x\r\n", "a\r\r\r\n", "a\rb\r\rc\n", "\r\r\n", "\n",
                                          "ab\r\r", "\r", "", "x\ry"};
  for (const std::string& line : lines) {
    std::uint16_t wholecrc = 0;
    const std::string whole = sunk([&line](Sink& out) { cfputline(line, out); }, &wholecrc);
    for (std::size_t i = 0; i <= line.size(); ++i)
      for (std::size_t j = i; j <= line.size(); ++j) {
        std::uint16_t crc = 0;
        const std::string text = sunk(
            [&](Sink& out) {
              LinePieces piece([&out](std::string_view bytes) { return out.put(bytes); });
              for (const std::string& part : {line.substr(0, i), line.substr(i, j - i), line.substr(j)})
                EXPECT_TRUE(piece.put(part));
              EXPECT_TRUE(piece.end());
            },
            &crc);
        EXPECT_EQ(text, whole) << ::testing::PrintToString(line) << " cut at " << i << ", " << j;
        EXPECT_EQ(crc, wholecrc);
      }
    std::uint16_t crc = 0;
    const std::string first = sunk(
        [&line](Sink& out) {
          LinePieces uncounted([&out](std::string_view bytes) { return out.raw(bytes); });
          uncounted.put(line);
          uncounted.end();
        },
        &crc);
    EXPECT_EQ(first, whole);
    EXPECT_EQ(crc, 0) << "line 1 is outside the CRC";
  }
}

TEST(Writer, VerbatimIsExactlyOneCrLfAtTheEnd) {
  for (const char* line : {"a\r\n", "\r\n", "a\rb\r\n"}) EXPECT_TRUE(verbatim(line)) << line;
  for (const char* line : {"a\n", "a\r\r\n", "\r\r\n", "a", "a\r", "\n", ""}) EXPECT_FALSE(verbatim(line)) << line;
}

// A device that is always full: /dev/full, which Windows has no match for.
#ifndef _WIN32
TEST(Writer, AFailedWriteFailsThisOneOrTheNextAndEveryOneAfter) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  Sink out(full);
  // Writes are collected: the first one to fail is the one that reaches
  // the device, at the latest the flush.
  EXPECT_NE(myfputs("abc", out), -1);
  EXPECT_FALSE(out.flush());
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(myfputs("abc", out), -1);
  EXPECT_EQ(cfputs("abc\n", out), -1);
  EXPECT_EQ(cfputline("abc\n", out), -1);
  EXPECT_EQ(cfputline("abc\r\n", out), -1);
  EXPECT_FALSE(out.close());
}
#endif

}  // namespace

namespace {

// What goes through a Sink reaches the file whole and in its order, with
// the CRC of exactly what was written after startcrc(), whether it fills
// one block or takes the writer thread, and the CRC patch lands where the
// sink counted it.
TEST(Sink, WritesArriveWholeInOrderWithTheirCrc) {
  std::mt19937 rng(5);
  for (const std::size_t total : {std::size_t{1000}, std::size_t{3} << 20}) {
    SCOPED_TRACE(total);
    std::string want = "before\r\n";
    std::uint16_t counted = 0;
    bool threaded = false;
    std::uint16_t crc = 0;
    const std::string text = sunk(
        [&](Sink& out) {
          ASSERT_EQ(myfputs(want, out), '\n');
          out.startcrc();
          while (want.size() < total) {
            std::string run(rng() % 70000, '\0');
            for (char& c : run) c = static_cast<char>('a' + rng() % 26);
            run += "\r\n";
            std::uint16_t runcrc = 1;
            ASSERT_TRUE(out.put(run, &runcrc));
            EXPECT_EQ(runcrc, bitcrc(run));
            counted = crcof(counted, run);
            ASSERT_NE(cfputs(";\n", out), -1);
            counted = crcof(counted, ";\r\n");
            ASSERT_NE(myfputs("x", out), -1);
            want += run + ";\r\nx";
            EXPECT_EQ(out.offset(), static_cast<Offset>(want.size()));
          }
          threaded = out.threaded();
          ASSERT_TRUE(out.flush());
          ASSERT_TRUE(out.patch(2, "FORE"));
          ASSERT_NE(myfputs("after", out), -1);
          want += "after";
        },
        &crc);
    want.replace(2, 4, "FORE");
    EXPECT_TRUE(text == want);
    EXPECT_EQ(crc, counted);
    EXPECT_EQ(threaded, total > (1u << 20) && manycpus()) << "the thread is for a large extract";
  }
}

// A stream's CRC field is laid over its bytes as they pass, wherever the
// pieces and the blocks begin and end, and a Sink that only counts gives
// the CRC and the length that writing gives.
TEST(Sink, AnOverlayLandsWhereItWasPlacedAndACountingSinkCountsTheSame) {
  std::string content(3u << 20, '\0');
  std::mt19937 rng(7);
  for (char& c : content) c = static_cast<char>('a' + rng() % 26);
  // Block boundaries at 64 KiB (the first block) and after it, the end.
  const std::size_t places[] = {0, 1, 65534, 65536 - 2, 65536, (1u << 20) + 3, content.size() - 5};
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{100003}}) {
    for (const std::size_t at : places) {
      if (piece == 1 && at > 70000) continue;  // a byte at a time: only the first blocks
      SCOPED_TRACE("pieces of " + std::to_string(piece) + ", overlay at " + std::to_string(at));
      const std::size_t total = piece == 1 ? 70000 : content.size();
      const std::string_view bytes(content.data(), total);
      const auto feed = [&](Sink& out) {
        for (std::size_t k = 0; k < total; k += piece) ASSERT_TRUE(out.put(bytes.substr(k, piece)));
      };
      std::uint16_t crc = 0;
      const std::string text = sunk(
          [&](Sink& out) {
            out.overlay(at, "ABCDE");
            feed(out);
          },
          &crc);
      std::string want(bytes);
      want.replace(at, 5, "ABCDE");
      EXPECT_TRUE(text == want);
      EXPECT_EQ(crc, bitcrc(want)) << "the CRC is of what was written";

      Sink counting;
      counting.overlay(at, "ABCDE");
      feed(counting);
      EXPECT_EQ(counting.crc(), crc);
      EXPECT_EQ(counting.offset(), static_cast<Offset>(total));
      EXPECT_TRUE(counting.close());
    }
  }
}

#ifndef _WIN32
TEST(Sink, AFailedWriteStopsTheWriting) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  Sink out(full);
  const std::string run(100000, 'n');
  bool failed = false;
  for (int k = 0; k < 100 && !failed; ++k) failed = !out.put(run);
  EXPECT_TRUE(failed) << "10 MB went to a full device without a failure";
  EXPECT_FALSE(out.flush());
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(out.close());
}
#endif

TEST(Sink, APipeOrAnAppendingFileCannotBePatched) {
  int fds[2];
  ASSERT_EQ(makepipe(fds), 0);
  {
    Sink out(fds[1]);
    EXPECT_EQ(out.offset(), -1);
    ASSERT_NE(myfputs("abcde", out), -1);
    ASSERT_TRUE(out.flush());
    EXPECT_FALSE(out.patch(0, "x"));
  }
  char got[8] = {};
  EXPECT_EQ(readfrom(fds[0], got, sizeof got), 5);
  closefile(fds[0]);

  // Windows has no appending descriptor to hand the program.
#ifndef _WIN32
  TempDir dir;
  writefile(dir.file("log"), "LOG\n");
  Sink out(open(dir.file("log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  EXPECT_EQ(out.offset(), -1) << "every write of an appending file goes to its end";
  ASSERT_NE(myfputs("abcde", out), -1);
  ASSERT_TRUE(out.flush());
  EXPECT_FALSE(out.patch(0, "x"));
  EXPECT_TRUE(out.close());
  EXPECT_EQ(readfile(dir.file("log")), "LOG\nabcde");
#endif
}

}  // namespace
