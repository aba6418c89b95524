#include "select/nodecheck.h"

#include <algorithm>
#include <cstring>

#include "ascii.h"
#include "lineends.h"

namespace {

// Up to this many characters of a field are quoted in a finding, so that a
// field of a kilobyte does not make a screen of its own.
constexpr std::size_t quoted = 32;

// A field as a finding quotes it: what the screen cannot show as '?'.
std::string quote(std::string_view field) {
  std::string q = "\"";
  for (std::size_t k = 0; k < field.size() && k < quoted; ++k) {
    const auto c = static_cast<unsigned char>(field[k]);
    q += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (field.size() > quoted) q += "...";
  return q + "\"";
}

bool alldigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool sameword(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (upperascii(a[k]) != upperascii(b[k])) return false;
  return true;
}

template <std::size_t n>
bool inlist(std::string_view word, const std::string_view (&list)[n]) {
  for (std::string_view w : list)
    if (sameword(word, w)) return true;
  return false;
}

// The flags, as the standards of the nodelist authorize them. FTS-5001.001
// (27 June 1999), its first part: the operating conditions (A), the
// modems and their error correction (B), compression (C), file and update
// requests (D), gateways (E), mail periods (F), ISDN (G), Internet (H) and
// online times (I), with the older flags it converts; its second part:
// the user flags after a "U" and the registry of them. FTS-5000.001 (27
// June 1999) gives the flags field its form: any text after the seventh
// comma, "zero or more subfields, separated by commas", each "a flag,
// possibly followed by a value". INA, ICM and PING are in no revision read
// here, but every list in use carries them, so they are taken as flags too.
// Readers match the flags without regard to case: lists carry V42b beside
// V42B.
constexpr std::string_view plainflags[] = {
    // A: operating conditions, and ICM, which lists use beside them
    "CM", "MO", "LO", "ICM",
    // B: modems, and their error correction
    "V21", "V22", "V29", "V32", "V32B", "V32T", "V33", "V34", "HST", "H14", "H16", "H96", "MAX", "PEP", "CSP",
    "ZYX", "VFC", "Z19", "V90C", "V90S", "X2C", "X2S", "MNP", "V42",
    // C: compression
    "MN", "V42B",
    // D: file and update requests
    "XA", "XB", "XC", "XP", "XR", "XW", "XX",
    // G: ISDN
    "V110L", "V110H", "V120L", "V120H", "X75", "ISDN",
    // PING, which lists use
    "PING",
};

// H: the Internet flags, which may carry a value after a colon. Those of a
// protocol on a port take a port, a host, or a host and then the port
// ("ITN:60177", "ITN:farsi.dynip.com:60177"); the others an address, in
// the older use FTS-5001.001 still has readers take ("ITX:r10_tx@..."). INA
// takes a host.
constexpr std::string_view portflags[] = {"IBN", "IFC", "ITN", "IVM", "IFT"};
constexpr std::string_view addressflags[] = {"ITX", "IUC", "IMI", "ISE", "IP", "IEM", "INA"};

// H: "the flag, colon, and address combined cannot exceed 32 characters".
constexpr std::size_t longestinternet = 32;

// G and H: the older flags and what FTS-5001.001 converts them to.
struct Older {
  std::string_view flag, now;
};
constexpr Older olderflags[] = {{"ISDNA", "V110L"}, {"ISDNB", "V110H"}, {"ISDNC", "X75"}, {"BND", "IBN"},
                                {"TEL", "ITN"},     {"TELNET", "ITN"},  {"VMD", "IVM"},  {"TCP", "IP"}};

// The second part's registry: the user flags, which go after the "U".
constexpr std::string_view userflags[] = {"ZEC", "REC", "NEC", "SDS", "SMH", "NC"};

// A user flag is "one to thirty-two characters".
constexpr std::size_t longestuser = 32;

// I: Tyz, online from y to z, A to X on the hour, a to x at half past.
bool onlineletter(char c) {
  return (c >= 'A' && c <= 'X') || (c >= 'a' && c <= 'x');
}

// F: #nn or !nn, nn the UTC hour 00 to 23; "may be strung together with no
// intervening commas, eg. #02#09".
bool mailhours(std::string_view flag) {
  if (flag.empty() || flag.size() % 3 != 0) return false;
  for (std::size_t k = 0; k < flag.size(); k += 3) {
    if (flag[k] != '#' && flag[k] != '!') return false;
    if (!alldigits(flag.substr(k + 1, 2)) || (flag[k + 1] - '0') * 10 + (flag[k + 2] - '0') > 23) return false;
  }
  return true;
}

// Whether a port flag's value is a host, a port, or a host and a port.
// A value that starts with a digit and holds no dot is taken for a port.
bool portvalue(std::string_view value) {
  if (value.empty()) return false;
  const std::size_t bracket = value.rfind(']');
  const std::size_t colon = value.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket))
    return colon > 0 && alldigits(value.substr(colon + 1));
  if (value.front() >= '0' && value.front() <= '9' && value.find('.') == std::string_view::npos)
    return alldigits(value);
  return true;
}

// FTS-5000.001, field 6: "at least three and usually four numeric
// subfields separated by dashes"; an IP node's address under "the country
// code of 000" is of the same form.
bool phonenumber(std::string_view phone) {
  std::size_t parts = 0;
  std::size_t at = 0;
  for (;;) {
    const std::size_t dash = phone.find('-', at);
    const std::string_view part = phone.substr(at, dash == std::string_view::npos ? std::string_view::npos : dash - at);
    if (!alldigits(part)) return false;
    ++parts;
    if (dash == std::string_view::npos) break;
    at = dash + 1;
  }
  return parts >= 3;
}

// The next field of fields from at on, which moves past it and its comma.
std::string_view nextfield(std::string_view fields, std::size_t& at) {
  const std::size_t comma = fields.find(',', at);
  const std::size_t end = comma == std::string_view::npos ? fields.size() : comma;
  const std::string_view field = fields.substr(at, end - at);
  at = comma == std::string_view::npos ? std::string_view::npos : comma + 1;
  return field;
}

constexpr std::string_view keywords[] = {"", "Zone", "Region", "Host", "Hub", "Pvt", "Hold", "Down"};

std::string plural(std::uint64_t n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

}  // namespace

void NodeCheck::find(Kind kind, std::uint64_t at, std::string what) {
  if (count_[kind]++ < listed) listed_.push_back({kind, at, std::move(what)});
}

std::uint64_t NodeCheck::errors() const {
  std::uint64_t n = 0;
  for (unsigned k = 0; k < kinds; ++k)
    if (iserror(static_cast<Kind>(k))) n += count_[k];
  return n;
}

std::uint64_t NodeCheck::warnings() const {
  std::uint64_t n = 0;
  for (unsigned k = 0; k < kinds; ++k)
    if (!iserror(static_cast<Kind>(k))) n += count_[k];
  return n;
}

void NodeCheck::zone(std::string_view text) {
  text = linebody(text);
  std::size_t at = 0;
  nextfield(text, at);
  const std::string_view number = at == std::string_view::npos ? std::string_view() : nextfield(text, at);
  if (!alldigits(number) || number.size() > 5 || std::stoul(std::string(number)) > 32767) return;
  zone_ = static_cast<unsigned>(std::stoul(std::string(number)));
  inzone_ = true;
  placed_ = false;
  nets_.reset();
  nodes_.reset();
  innet_ = false;
}

void NodeCheck::place(std::string_view key, unsigned value, std::uint64_t at) {
  const std::string zonename = inzone_ ? std::to_string(zone_) : std::string();
  if (key == "Zone") {
    if (zones_[value]) find(twicezone, at, "zone " + std::to_string(value) + " appears twice");
    zones_.set(value);
    zone_ = value;
    inzone_ = placed_ = true;
    nets_.reset();
    nodes_.reset();
    nodes_.set(0);
    net_ = value;
    innet_ = true;
    return;
  }
  if (!placed_) {
    placed_ = true;
    find(nozone, at,
         inzone_ ? "no Zone line in the extract places this in zone " + zonename + " (-i or a zone qualifier adds one)"
                 : std::string("no Zone line places this in a zone"));
  }
  if (key == "Region" || key == "Host") {
    if (nets_[value])
      find(twicenet, at,
           std::string(key == "Host" ? "net " : "region ") + std::to_string(value) + " appears twice" +
               (inzone_ ? " in zone " + zonename : std::string()));
    nets_.set(value);
    net_ = value;
    innet_ = true;
    nodes_.reset();
    nodes_.set(0);
    return;
  }
  if (nodes_[value]) {
    std::string where;
    if (innet_) where = " in net " + (inzone_ ? zonename + ":" : std::string()) + std::to_string(net_);
    find(twicenode, at, "node " + std::to_string(value) + " appears twice" + where);
  }
  nodes_.set(value);
}

void NodeCheck::flags(std::string_view fields, std::uint64_t at) {
  bool user = false;  // after the U, every flag is a user flag
  std::size_t pos = 0;
  while (pos != std::string_view::npos) {
    const std::string_view flag = nextfield(fields, pos);
    if (flag.empty()) {
      find(emptyflag, at, "empty flag");
      continue;
    }
    if (user) {
      // "The character U must not be repeated"; what follows it is the
      // node's own, of up to 32 characters.
      if (flag == "U") {
        find(userflag, at, "a second U");
      } else if (flag.size() > longestuser) {
        find(userflag, at, "user flag " + quote(flag) + " over 32 characters");
      }
      continue;
    }
    if (flag[0] == 'U') {
      // "U,x..x"; the older "Ux..x", with no comma, is to be read still, but
      // "new implementations must place a comma after the initial U".
      user = true;
      if (flag.size() > 1) find(userflag, at, "user flag " + quote(flag) + " with no comma after its U");
      continue;
    }
    const std::size_t colon = flag.find(':');
    const std::string_view name = flag.substr(0, colon);
    if (colon != std::string_view::npos) {
      const std::string_view value = flag.substr(colon + 1);
      const bool port = inlist(name, portflags);
      if (port || inlist(name, addressflags)) {
        if (port ? !portvalue(value) : value.empty())
          find(badflag, at, "flag " + quote(flag) + (port ? " has no host or port number" : " has nothing after its colon"));
        else if (flag.size() > longestinternet)
          find(badflag, at, "flag " + quote(flag) + " over 32 characters");
      } else if (inlist(name, plainflags)) {
        find(badflag, at, "flag " + quote(flag) + " takes no value");
      } else {
        find(unknownflag, at, "unknown flag " + quote(flag));
      }
      continue;
    }
    if (inlist(flag, plainflags) || inlist(flag, portflags) || inlist(flag, addressflags)) continue;
    if (const auto old = std::find_if(std::begin(olderflags), std::end(olderflags),
                                      [flag](const Older& o) { return sameword(flag, o.flag); });
        old != std::end(olderflags)) {
      find(oldflag, at, "flag " + quote(flag) + " is the older form of " + std::string(old->now));
      continue;
    }
    if (inlist(flag, userflags)) {
      find(userflag, at, "user flag " + quote(flag) + " before the U");
      continue;
    }
    if (flag[0] == '#' || flag[0] == '!') {
      if (!mailhours(flag)) find(badflag, at, "flag " + quote(flag) + " is no mail hour from 00 to 23");
      continue;
    }
    if (flag[0] == 'T' && flag.size() == 3) {
      if (!onlineletter(flag[1]) || !onlineletter(flag[2]))
        find(badflag, at, "flag " + quote(flag) + " is no online time from A to X");
      continue;
    }
    if (flag[0] == 'G' && flag.size() > 1) continue;  // E: a gateway
    find(unknownflag, at, "unknown flag " + quote(flag));
  }
}

void NodeCheck::line(std::string_view text, std::uint64_t at) {
  const std::string_view body = linebody(text);
  if (body.empty() || body[0] == ';') return;
  ++checked_;
  for (const char ch : body) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) {
      static const char hex[] = "0123456789ABCDEF";
      find(oddbyte, at, std::string("byte 0x") + hex[c >> 4] + hex[c & 15] + " is not printable ASCII");
      break;
    }
  }

  std::size_t pos = 0;
  std::string_view field[7];
  std::size_t nfields = 0;
  std::size_t spaced = 0;  // the first field with a space, counted from 1
  while (pos != std::string_view::npos && nfields < 7) {
    field[nfields] = nextfield(body, pos);
    if (!spaced && field[nfields].find(' ') != std::string_view::npos) spaced = nfields + 1;
    ++nfields;
  }
  const std::string_view rest = pos == std::string_view::npos ? std::string_view() : body.substr(pos);
  std::size_t nflags = 0;
  if (!rest.empty()) {
    nflags = 1 + static_cast<std::size_t>(std::count(rest.begin(), rest.end(), ','));
    if (!spaced && rest.find(' ') != std::string_view::npos) {
      std::size_t p = 0, k = 8;
      while (nextfield(rest, p).find(' ') == std::string_view::npos) ++k;
      spaced = k;
    }
  }
  if (spaced) find(space, at, "space in field " + std::to_string(spaced));

  const std::string_view key = field[0];
  const bool known = std::find(std::begin(keywords), std::end(keywords), key) != std::end(keywords);
  if (!known) find(keyword, at, "unknown keyword " + quote(key));
  if (nfields + nflags < 7) find(fewfields, at, "a node line of " + std::to_string(nfields + nflags) + " fields, not 7 or more");
  if (nfields >= 2) {
    // "a number in the range of 1 to 32767"; of a Zone, Region or Host
    // line, "the use of a 0 in this field is strictly forbidden".
    const std::string_view num = field[1];
    if (!alldigits(num) || num.size() > 5 || std::stoul(std::string(num)) > 32767 || std::stoul(std::string(num)) == 0) {
      find(number, at, "number " + quote(num) + " is not a decimal number from 1 to 32767");
    } else if (known) {
      place(key, static_cast<unsigned>(std::stoul(std::string(num))), at);
    }
  }
  if (nfields < 7) return;

  const std::string_view phonefield = field[5];
  const bool unpublished = phonefield == "-Unpublished-";
  if (!unpublished && !phonenumber(phonefield))
    find(phone, at, "phone " + quote(phonefield) + " is neither -Unpublished- nor three or more numbers between dashes");
  // "-Unpublished- in the case of a private node. In this case, the
  // keyword Pvt must appear on the line"; a Pvt node is one "with unlisted
  // number".
  if (unpublished && key != "Pvt") find(unpublishedphone, at, "-Unpublished- on a line that is not Pvt");
  if (!unpublished && key == "Pvt") find(pvtphone, at, "a Pvt node with a phone number");
  if (!alldigits(field[6])) find(speed, at, "speed " + quote(field[6]) + " is not a number");

  if (!rest.empty()) flags(rest, at);
}

std::string NodeCheck::report() const {
  std::string out;
  std::uint64_t shown[kinds] = {};
  for (const Finding& f : listed_) {
    out += "Line " + std::to_string(f.line) + (iserror(f.kind) ? ": error: " : ": warning: ") + f.text + "\n";
    if (++shown[f.kind] == listed && count_[f.kind] > listed)
      out += "... and " + std::to_string(count_[f.kind] - listed) + " more findings like the last.\n";
  }
  out += "Checked " + plural(checked_, "line") + ": ";
  if (errors() + warnings() == 0) return out + "no findings.\n";
  return out + plural(errors(), "error") + ", " + plural(warnings(), "warning") + ".\n";
}
