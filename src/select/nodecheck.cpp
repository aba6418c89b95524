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

// The flags that stand alone, as the flag list authorizes them. Readers
// match them without regard to case: lists carry V42b beside V42B.
constexpr std::string_view plainflags[] = {
    // operating conditions
    "CM", "MO", "LO", "ICM",
    // modems
    "V21", "V22", "V29", "V32", "V32B", "V32T", "V33", "V34", "HST", "H14", "H16", "H96", "MAX", "PEP", "CSP",
    "ZYX", "VFC", "Z19", "V90C", "V90S", "X2C", "X2S",
    // error correction and compression
    "MNP", "V42", "V42B", "MN",
    // file and update requests
    "XA", "XB", "XC", "XP", "XR", "XW", "XX",
    // ISDN
    "V110L", "V110H", "V120L", "V120H", "X75", "ISDN",
    // robots
    "PING",
};

// The Internet flags, which may also carry a value after a colon: those
// of a protocol on a port take a host, a port or both; INA takes a host;
// the mail ones an address.
constexpr std::string_view portflags[] = {"IBN", "IFC", "ITN", "IVM", "IFT"};
constexpr std::string_view mailflags[] = {"ITX", "IUC", "IMI", "ISE", "IEM"};
constexpr std::string_view hostflags[] = {"INA", "IP"};

bool internetflag(std::string_view name) {
  return inlist(name, portflags) || inlist(name, mailflags) || inlist(name, hostflags);
}

// Txy: online from hour x to hour y, A to X on the hour, a to x at half past.
bool onlineletter(char c) {
  return (c >= 'A' && c <= 'X') || (c >= 'a' && c <= 'x');
}

// #nn or !nn: the mail hour, 00 to 23.
bool mailhour(std::string_view flag) {
  return flag.size() == 3 && alldigits(flag.substr(1)) && (flag[1] - '0') * 10 + (flag[2] - '0') <= 23;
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

void NodeCheck::flags(std::string_view fields, bool& internet, std::uint64_t at) {
  bool user = false;  // after a U flag, every flag is a user flag
  std::size_t pos = 0;
  while (pos != std::string_view::npos) {
    const std::size_t start = pos;
    const std::string_view flag = nextfield(fields, pos);
    if (flag.empty()) {
      find(emptyflag, at, "empty flag");
      continue;
    }
    // Repeated: the same text earlier on the line.
    bool twice = false;
    for (std::size_t p = 0; p != std::string_view::npos && p < start;)
      if (nextfield(fields, p) == flag) {
        twice = true;
        break;
      }
    if (twice) {
      find(twiceflag, at, "flag " + quote(flag) + " given twice");
      continue;
    }
    const std::string_view name = flag.substr(0, flag.find(':'));
    if (user) {
      // Not checked, but an Internet flag among them still reaches the node.
      if (internetflag(name)) internet = true;
      continue;
    }
    if (flag[0] == 'U') {
      // "U" opens the user flags, and so does one of the older form
      // ("UWIN,SDS"), which lists write before flags of their own.
      user = true;
      continue;
    }
    const std::size_t colon = flag.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view value = flag.substr(colon + 1);
      if (inlist(name, portflags)) {
        internet = true;
        if (!portvalue(value)) find(badflag, at, "flag " + quote(flag) + " has no host or port number");
      } else if (inlist(name, mailflags) || inlist(name, hostflags)) {
        internet = true;
        if (value.empty()) find(badflag, at, "flag " + quote(flag) + " has nothing after its colon");
      } else if (inlist(name, plainflags)) {
        find(badflag, at, "flag " + quote(flag) + " takes no value");
      } else {
        // An address to mail to reaches the node, whatever the flag's name.
        if (value.find('@') != std::string_view::npos) internet = true;
        find(unknownflag, at, "unknown flag " + quote(flag));
      }
      continue;
    }
    if (internetflag(flag)) {
      internet = true;
      continue;
    }
    if (inlist(flag, plainflags)) continue;
    if (flag[0] == '#' || flag[0] == '!') {
      if (!mailhour(flag)) find(badflag, at, "flag " + quote(flag) + " is no mail hour from 00 to 23");
      continue;
    }
    if (flag[0] == 'T' && flag.size() == 3) {
      if (!onlineletter(flag[1]) || !onlineletter(flag[2]))
        find(badflag, at, "flag " + quote(flag) + " is no online time from A to X");
      continue;
    }
    if (flag[0] == 'G' && flag.size() > 1) continue;  // a gateway
    find(unknownflag, at, "unknown flag " + quote(flag));
  }
}

void NodeCheck::line(std::string_view text, std::uint64_t at, std::size_t length) {
  const std::string_view body = linebody(text);
  if (body.empty() || body[0] == ';') return;
  ++checked_;
  const std::size_t size = std::max(length, body.size());
  if (size > longest) find(longline, at, "line of " + std::to_string(size) + " characters, over " + std::to_string(longest));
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
  if (pos != std::string_view::npos) {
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
    const std::string_view num = field[1];
    if (!alldigits(num) || num.size() > 5 || std::stoul(std::string(num)) > 32767) {
      find(number, at, "number " + quote(num) + " is not a decimal number from 0 to 32767");
    } else if (known) {
      place(key, static_cast<unsigned>(std::stoul(std::string(num))), at);
    }
  }
  if (nfields < 7) return;

  const std::string_view phonefield = field[5];
  const bool digitsanddashes =
      !phonefield.empty() && phonefield.front() >= '0' && phonefield.front() <= '9' && phonefield.back() != '-' &&
      std::all_of(phonefield.begin(), phonefield.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
  const bool internetonly = phonefield.starts_with("000-") && phonefield.size() > 4;
  if (phonefield != "-Unpublished-" && !digitsanddashes && !internetonly)
    find(phone, at, "phone " + quote(phonefield) + " is neither -Unpublished-, digits and dashes, nor 000- and an address");
  const bool dialable = digitsanddashes && !phonefield.starts_with("000-");
  if (key == "Pvt" && dialable) find(pvtphone, at, "a Pvt node with a phone number");
  if (!alldigits(field[6])) find(speed, at, "speed " + quote(field[6]) + " is not a number");

  bool internet = false;
  if (pos != std::string_view::npos) flags(rest, internet, at);
  if (known && key != "Pvt" && key != "Hold" && key != "Down" && !dialable && !internet)
    find(unreachable, at, "a node neither dialable nor with an Internet flag");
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
