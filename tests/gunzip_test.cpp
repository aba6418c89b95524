// Gunzip on its own: gzip files made here byte by byte (stored deflate
// blocks, so that no compressor is needed and every byte of the trailer is
// ours to spoil), read through sources that hand out their bytes in pieces
// of every size and into buffers of every size.
#include "read/gunzip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::uint32_t crc32of(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void le(std::string& s, std::uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// One gzip member holding text in stored blocks of at most 65535 bytes.
std::string member(const std::string& text) {
  std::string s("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  std::size_t at = 0;
  do {
    const std::size_t len = std::min<std::size_t>(text.size() - at, 65535);
    s += static_cast<char>(at + len == text.size() ? 1 : 0);
    le(s, static_cast<std::uint32_t>(len), 2);
    le(s, static_cast<std::uint32_t>(~len & 0xFFFF), 2);
    s.append(text, at, len);
    at += len;
  } while (at < text.size());
  le(s, crc32of(text), 4);
  le(s, static_cast<std::uint32_t>(text.size()), 4);
  return s;
}

// The bytes of a file, at most `piece` a read; a read error once `failat`
// bytes are out.
struct Bytes : ByteSource {
  Bytes(std::string b, std::size_t p, std::size_t f = std::string::npos) : bytes(std::move(b)), piece(p), failat(f) {}
  long read(char* buf, std::size_t n) override {
    if (at >= failat) return -1;
    const std::size_t k = std::min({n, piece, bytes.size() - at, failat - at});
    std::memcpy(buf, bytes.data() + at, k);
    at += k;
    return static_cast<long>(k);
  }
  std::string bytes;
  std::size_t piece, failat, at = 0;
};

struct Outcome {
  bool ok = false;
  std::string text;
  bool notgzip = false;
  std::string reason;
};

Outcome gunzip(const std::string& file, std::size_t piece, std::size_t room, std::size_t failat = std::string::npos) {
  Bytes in(file, piece, failat);
  Gunzip g(in);
  Outcome o;
  std::string buf(room, '\0');
  for (;;) {
    const long n = g.read(buf.data(), buf.size());
    if (n < 0) {
      o.notgzip = g.notgzip();
      o.reason = g.reason() ? g.reason() : "(the source's read)";
      EXPECT_EQ(g.read(buf.data(), buf.size()), -1) << "a failure lasts";
      return o;
    }
    if (n == 0) break;
    o.text.append(buf.data(), static_cast<std::size_t>(n));
  }
  o.ok = true;
  EXPECT_EQ(g.read(buf.data(), buf.size()), 0) << "the end lasts";
  return o;
}

TEST(Gunzip, GoodFilesAndDamagedOnesWhereverTheReadsFall) {
  if (!Gunzip::available()) GTEST_SKIP() << "no zlib";
  std::string big;
  for (int k = 0; big.size() < 200000; ++k) big += ",Node_" + std::to_string(k) + ",Somewhere\r\n";
  const std::string a = "first member\r\n", b = "second member\r\n";
  std::string badcrc = member(a), badlength = member(a), cut = member(big);
  badcrc[badcrc.size() - 8] ^= 1;
  badlength[badlength.size() - 4] ^= 1;
  cut.resize(cut.size() - 3);
  struct Case {
    const char* what;
    std::string file;
    bool ok;
    std::string text;       // when ok
    bool notgzip;           // when not
    const char* reason;     // when not
  };
  const Case cases[] = {
      {"one member", member(a), true, a, false, ""},
      {"one large member of many blocks", member(big), true, big, false, ""},
      {"an empty member", member(""), true, "", false, ""},
      {"two members, read as one text", member(a) + member(b), true, a + b, false, ""},
      {"three members, the middle one empty", member(a) + member("") + member(b), true, a + b, false, ""},
      {"NUL padding after the last member", member(a) + std::string(700, '\0'), true, a, false, ""},
      {"padding between members", member(a) + std::string(5, '\0') + member(b), true, a + b, false, ""},
      {"a CRC-32 that does not match", badcrc, false, "", false, "incorrect data check"},
      {"a length that does not match", badlength, false, "", false, "incorrect length check"},
      {"the trailer cut short", cut, false, "", false, "cut short"},
      {"only a header", member(a).substr(0, 10), false, "", false, "cut short"},
      {"bytes after the last member", member(a) + "trailing text", false, "", false, "bytes after its end"},
      {"no gzip file at all", "Zone,1,Some_Zone\r\n", false, "", true, "incorrect header check"},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
      for (const std::size_t room : {std::size_t{1}, std::size_t{13}, std::size_t{65536}}) {
        if (piece == 1 && c.file.size() > 5000 && room == 1) continue;  // the same path, only slower
        SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece) + ", reads of " +
                     std::to_string(room));
        const Outcome o = gunzip(c.file, piece, room);
        ASSERT_EQ(o.ok, c.ok) << o.reason;
        if (c.ok) {
          EXPECT_TRUE(o.text == c.text) << o.text.size() << " bytes of " << c.text.size();
        } else {
          EXPECT_EQ(o.notgzip, c.notgzip);
          EXPECT_EQ(o.reason, c.reason);
        }
      }
    }
  }
}

TEST(Gunzip, AReadErrorOfItsSourceIsAFailureWithoutAReason) {
  if (!Gunzip::available()) GTEST_SKIP() << "no zlib";
  const std::string file = member("text\r\n") + member("more\r\n");
  for (const std::size_t failat : {std::size_t{0}, std::size_t{12}, file.size() / 2 + 3}) {
    SCOPED_TRACE(failat);
    const Outcome o = gunzip(file, 5, 64, failat);
    EXPECT_FALSE(o.ok);
    EXPECT_FALSE(o.notgzip);
    EXPECT_EQ(o.reason, "(the source's read)");
  }
}

}  // namespace
