#include "write/nodelines.h"

#include <cstdint>
#include <cstring>

#include "ascii.h"
#include "listbytes.h"
#include "paths.h"
#include "read/newest.h"
#include "read/statedcrc.h"

namespace {

// The characters of code page 437 from byte 0x80 on, the code page of the
// PCs FidoNet began on and of most lists that are not UTF-8. Bytes below
// 0x80 are ASCII: the control characters stay what they are, not the
// symbols the PC's screen drew for them.
constexpr std::uint16_t cp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Whether any byte of bytes is above 127, eight at a time.
bool highbytes(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ull) return true;
  }
  for (; n > 0; ++p, --n)
    if (static_cast<unsigned char>(*p) >= 0x80) return true;
  return false;
}

// The next field of rest, up to its comma; rest moves past it.
std::string_view field(std::string_view& rest) {
  const std::size_t comma = rest.find(',');
  const std::string_view f = rest.substr(0, comma);
  rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  return f;
}

}  // namespace

long fieldnumber(std::string_view f) {
  if (f.empty() || f.size() > 9) return -1;
  long n = 0;
  for (const char c : f) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool NodeLines::read(std::string_view line, NodeLine& row) {
  if (line.empty() || line[0] == ';') return false;
  std::string_view rest = line;
  row.keyword = field(rest);
  const long number = fieldnumber(field(rest));
  row.name = field(rest);
  row.location = field(rest);
  row.sysop = field(rest);
  row.phone = field(rest);
  row.speed = field(rest);
  row.flags = rest;
  row.speedvalue = fieldnumber(row.speed);
  // A Zone line is node 0 of net zone:zone, a Region line of net
  // zone:region and a Host line of its own net; a Hub is the hub of the
  // nodes up to the next Hub or Host.
  if (row.keyword == zoneword) {
    place_ = {number, 0, number, 0};
  } else if (row.keyword == regionword) {
    place_ = {place_.zone, number, number, 0};
  } else if (row.keyword == hostword) {
    place_.net = number;
    place_.hub = 0;
  } else if (row.keyword == "Hub") {
    place_.hub = number;
  }
  const bool head = row.keyword == zoneword || row.keyword == regionword || row.keyword == hostword;
  row.node = head ? 0 : number;
  row.zone = place_.zone;
  row.region = place_.region;
  row.net = place_.net;
  row.hub = place_.hub;
  return true;
}

bool isutf8(std::string_view bytes) {
  if (!highbytes(bytes)) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const e = p + bytes.size();
  while (p < e) {
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // The length the lead byte gives, and the smallest value of that
    // length (an overlong form is no UTF-8); no surrogates, nothing past
    // U+10FFFF.
    int more;
    std::uint32_t cp, least;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1, cp = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, cp = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, cp = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (e - p <= more) return false;
    for (int k = 1; k <= more; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += more + 1;
  }
  return true;
}

void appendtext(std::string& out, std::string_view bytes, bool utf8, bool spaces) {
  const bool plain = utf8 || !highbytes(bytes);
  if (plain && (!spaces || bytes.find('_') == std::string_view::npos)) {
    out.append(bytes);
    return;
  }
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '_' && spaces) {
      out.push_back(' ');
    } else if (c < 0x80 || plain) {
      out.push_back(ch);
    } else {
      const std::uint16_t u = cp437[c - 0x80];
      if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      } else {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      }
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
}

ListHead listhead(std::string_view first, std::string_view sourcename) {
  ListHead h;
  const bool utf8 = isutf8(first);
  appendtext(h.header, first, utf8);
  if (first.substr(0, 2) == ";A") {
    std::size_t p = 2;
    while (p < first.size() && (first[p] == ' ' || first[p] == '\t')) ++p;
    std::size_t q = p;
    while (q < first.size() && first[q] != ' ' && first[q] != '\t') ++q;
    appendtext(h.network, first.substr(p, q - p), utf8);
  }
  if (h.network.empty()) {
    const std::string_view name = lastpart(sourcename);
    const std::size_t dot = name.rfind('.');
    appendtext(h.network, name.substr(0, dot == 0 ? name.size() : dot), isutf8(name));
  }
  for (char& c : h.network) c = lowerascii(c);
  if (const auto date = listdate(first)) {
    h.day = date->day;
    h.year = date->year;
  }
  h.crc = statedcrc(first);
  return h;
}
