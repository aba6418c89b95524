#include "select/nodecheck.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "listbytes.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(SEGRAKER_PORTABLE)
#include <emmintrin.h>
#define SEGRAKER_NODECHECK_SSE2 1
#else
#define SEGRAKER_NODECHECK_SSE2 0
#endif
#include "lineends.h"

namespace {

// Up to this many characters of a field are quoted in a finding, so that a
// field of a kilobyte does not make a screen of its own.
constexpr std::size_t quoted = 32;

constexpr std::size_t longestline = 157;

// What readers are to keep of a line, by the later revisions of FTS-5000.
constexpr std::size_t longestread = 1024;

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

// What fills a slot of a finding's text: words as they are, a field
// quoted, a number, a byte in hex.
struct Quoted {
  std::string_view field;
};
struct Hex {
  unsigned char byte;
};
struct Slot {
  enum What : unsigned char { words, field, number, byte } what;
  std::string_view text;
  std::uint64_t value = 0;

  Slot(const char* w) : what(words), text(w) {}
  Slot(std::string_view w) : what(words), text(w) {}
  Slot(Quoted q) : what(field), text(q.field) {}
  Slot(Hex h) : what(byte), value(h.byte) {}
  template <class Integer>
    requires std::is_integral_v<Integer>
  Slot(Integer n) : what(number), value(static_cast<std::uint64_t>(n)) {}
};

std::string fill(std::string_view text, std::initializer_list<Slot> slots) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  const Slot* s = slots.begin();
  for (std::size_t at = 0;;) {
    const std::size_t open = text.find("{}", at);
    out += text.substr(at, open - at);
    if (open == std::string_view::npos) return out;
    switch (s->what) {
      case Slot::words: out += s->text; break;
      case Slot::field: out += quote(s->text); break;
      case Slot::number: out += std::to_string(s->value); break;
      case Slot::byte: out += {hex[s->value >> 4], hex[s->value & 15]}; break;
    }
    ++s;
    at = open + 2;
  }
}

// One of kind's texts in SEGRAKER_FINDINGS, with a slot for each value:
// a text of a finding that is not there, or the wrong values for it, do not
// compile.
template <NodeCheck::Kind kind, std::size_t values>
struct Text {
  std::string_view text;

  consteval Text(const char* written) : text(written) {
    bool known = false;
    for (const std::string_view t : NodeCheck::texts(kind)) known = known || t == text;
    if (!known) throw "not a text of this kind in SEGRAKER_FINDINGS";
    std::size_t slots = 0;
    for (std::size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++slots;
    if (slots != values) throw "not a value for each slot of the text";
  }
};

// A finding of kind on line at: counted, and its text made only when it is
// among those listed.
template <NodeCheck::Kind kind, class... Values>
void say(NodeCheck::Findings& f, std::uint64_t at, std::type_identity_t<Text<kind, sizeof...(Values)>> text,
         const Values&... values) {
  if (f.note(kind)) f.list(kind, at, fill(text.text, {Slot(values)...}));
}

bool alldigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number of the field that fields starts with (up to its comma or
// their end), when it is one to five digits and at most 32767; else -1.
// Read in place, without looking for the comma first: the lane that places
// every line in order reads it of each.
long leadnumber(std::string_view fields) {
  long n = 0;
  std::size_t k = 0;
  for (; k < fields.size() && k < 6 && fields[k] >= '0' && fields[k] <= '9'; ++k) n = n * 10 + (fields[k] - '0');
  return k > 0 && k <= 5 && (k == fields.size() || fields[k] == ',') && n <= 32767 ? n : -1;
}

// The flags, as the standards of the nodelist authorize them. FTS-5001.001
// (27 June 1999), its first part: the operating conditions (A), the
// modems and their error correction (B), compression (C), file and update
// requests (D), gateways (E), mail periods (F), ISDN (G), Internet (H) and
// online times (I), with the older flags it converts; its second part:
// the user flags after a "U" and the registry of them. FTS-5000.001 (27
// June 1999) gives the flags field its form: any text after the seventh
// comma, "zero or more subfields, separated by commas", each "a flag,
// possibly followed by a value". INA, ICM, PING, EMA and EVY are in no
// revision read here, but lists in use carry them, and later revisions
// have flags of email (EMA, EVY, beside ITX and ISE) and PING, so they are
// taken as flags too.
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
// takes a host, EMA and EVY an email address.
constexpr std::string_view portflags[] = {"IBN", "IFC", "ITN", "IVM", "IFT"};
constexpr std::string_view addressflags[] = {"ITX", "IUC", "IMI", "ISE", "IP", "IEM"};
constexpr std::string_view laterflags[] = {"INA", "EMA", "EVY"};

// H: "the flag, colon, and address combined cannot exceed 32 characters",
// of the flags of H. A host name is often longer, and the flags of later
// revisions that carry one (INA) are not held to it.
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

// The tables above as one, looked up by a flag's name packed, upper case,
// into a number: a few comparisons a flag, where a line has a dozen.
enum Class : std::uint8_t { plainclass, portclass, addressclass, olderclass, userclass };

constexpr std::uint64_t packed(std::string_view name) {
  if (name.empty() || name.size() > 7) return 0;
  std::uint64_t key = name.size();
  for (const char c : name) key = key << 8 | static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return key;
}

struct Entry {
  std::uint64_t key;
  Class what;
  std::uint8_t older;  // of an older flag, its place in olderflags
  bool reach;          // a way to reach the node over the Internet: a protocol, or email
  bool capped;         // with its value, at most longestinternet characters
};

template <std::size_t n>
constexpr void enter(Entry*& at, const std::string_view (&names)[n], Class what, bool reach = false,
                     bool capped = false) {
  for (const std::string_view name : names) *at++ = {packed(name), what, 0, reach, capped};
}

constexpr std::size_t entries = std::size(plainflags) + std::size(portflags) + std::size(addressflags) +
                                std::size(laterflags) + std::size(olderflags) + std::size(userflags);

constexpr std::array<Entry, entries> flagtable = [] {
  std::array<Entry, entries> table{};
  Entry* at = table.data();
  enter(at, plainflags, plainclass);
  enter(at, portflags, portclass, true, true);
  enter(at, addressflags, addressclass, true, true);
  enter(at, laterflags, addressclass, true);
  // INA names a host but no way to reach it by.
  for (Entry* e = at - std::size(laterflags); e != at; ++e) e->reach = e->key != packed("INA");
  for (std::uint8_t k = 0; k < std::size(olderflags); ++k) {
    // The older Internet flags still say how to reach the node.
    const bool internet = olderflags[k].now[0] == 'I';
    *at++ = {packed(olderflags[k].flag), olderclass, k, internet, false};
  }
  enter(at, userflags, userclass);
  return table;
}();

// The entries hashed by a multiplier that sends no two to one slot, found
// when the program is built.
constexpr unsigned hashbits = 10;
constexpr std::size_t slots = std::size_t{1} << hashbits;

constexpr std::size_t slot(std::uint64_t key, std::uint64_t multiplier) {
  return static_cast<std::size_t>((key * multiplier) >> (64 - hashbits));
}

constexpr std::uint64_t multiplier = [] {
  for (std::uint64_t m = 0x9E3779B97F4A7C15ULL;; m = (m * 6364136223846793005ULL + 1442695040888963407ULL) | 1) {
    std::array<bool, slots> taken{};
    bool clash = false;
    for (const Entry& e : flagtable) {
      bool& t = taken[slot(e.key, m)];
      clash = clash || t;
      t = true;
    }
    if (!clash) return m;
  }
}();

constexpr std::array<std::int16_t, slots> flagslots = [] {
  std::array<std::int16_t, slots> table{};
  for (std::int16_t& t : table) t = -1;
  for (std::size_t k = 0; k < flagtable.size(); ++k) table[slot(flagtable[k].key, multiplier)] = static_cast<std::int16_t>(k);
  return table;
}();

// The entry of a flag's name packed, or none.
inline const Entry* lookup(std::uint64_t key) {
  const std::int16_t k = flagslots[slot(key, multiplier)];
  return k >= 0 && flagtable[static_cast<std::size_t>(k)].key == key ? &flagtable[static_cast<std::size_t>(k)] : nullptr;
}

// The entry of a flag's name, up to any colon, or none.
const Entry* named(std::string_view flag) {
  const std::uint64_t key = packed(flag.substr(0, flag.find(':')));
  return key ? lookup(key) : nullptr;
}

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
// code of 000" is of the same form. Two are taken too: a country without
// area codes (Norway, the Czech Republic) has its numbers listed so, and
// they are right.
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
  return parts >= 2;
}

std::string plural(std::uint64_t n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

}  // namespace

using Findings = NodeCheck::Findings;

std::uint64_t Findings::errors() const {
  std::uint64_t n = 0;
  for (unsigned k = 0; k < NodeCheck::kinds; ++k)
    if (iserror(static_cast<NodeCheck::Kind>(k))) n += count_[k];
  return n;
}

std::uint64_t Findings::warnings() const {
  std::uint64_t n = 0;
  for (unsigned k = 0; k < NodeCheck::kinds; ++k)
    if (!iserror(static_cast<NodeCheck::Kind>(k))) n += count_[k];
  return n;
}

void Findings::add(Findings&& other) {
  for (unsigned k = 0; k < NodeCheck::kinds; ++k) count_[k] += other.count_[k];
  checked_ += other.checked_;
  listed_.insert(listed_.end(), std::make_move_iterator(other.listed_.begin()),
                 std::make_move_iterator(other.listed_.end()));
  other = Findings();
}

void NodeCheck::zone(std::string_view text) {
  text = linebody(text);
  const std::size_t comma = text.find(',');
  const long number = comma == std::string_view::npos ? -1 : leadnumber(text.substr(comma + 1));
  if (number < 0) return;
  zone_ = static_cast<unsigned>(number);
  inzone_ = true;
  placed_ = false;
  nets_.clear();
  nodes_.clear();
  if (zone_) nets_.set(zone_);
  innet_ = false;
  zonesnet_ = true;
}

void NodeCheck::Numbers::clear() {
  for (std::size_t k = 0; k < std::size(used_); ++k) {
    for (std::uint64_t u = used_[k]; u; u &= u - 1) words_[k * 64 + static_cast<std::size_t>(std::countr_zero(u))] = 0;
    used_[k] = 0;
  }
}

void NodeCheck::placed(std::string_view key, unsigned value, std::uint64_t at) {
  // value 0: a number that is none (reported by the rules). A Zone, Region
  // or Host line of one still opens its zone or net, so that the nodes
  // after it are not taken for those of the net before.
  if (key == zoneword) {
    if (value && zones_.test(value)) say<twicezone>(found_, at, "zone {} appears twice", value);
    if (value) zones_.set(value);
    zone_ = value;
    inzone_ = value != 0;
    placed_ = true;
    nets_.clear();
    nodes_.clear();
    // The Zone line is node 0 of the net of the zone's number.
    if (value) nets_.set(value);
    net_ = value;
    innet_ = value != 0;
    zonesnet_ = true;
    return;
  }
  if (!placed_) {
    placed_ = true;
    if (inzone_) {
      say<nozone>(found_, at, "no Zone line in the extract places this in zone {} (-i or a zone qualifier adds one)", zone_);
    } else {
      say<nozone>(found_, at, "no Zone line places this in a zone");
    }
  }
  if (key == regionword || key == hostword) {
    const bool host = key == hostword;
    const bool own = zonesnet_ && inzone_ && value != 0 && value == zone_;
    zonesnet_ = false;
    if (own) {
      // The zone's number, right under the Zone line: the region or net
      // is the zone's own net, whose nodes go on under it.
      if (host) {
        say<zonenumber>(found_, at, "net {} has its zone's number", value);
      } else {
        say<zonenumber>(found_, at, "region {} has its zone's number", value);
      }
      net_ = value;
      innet_ = true;
      return;
    }
    if (value && nets_.test(value)) {
      if (!inzone_) {
        if (host) {
          say<twicenet>(found_, at, "net {} appears twice", value);
        } else {
          say<twicenet>(found_, at, "region {} appears twice", value);
        }
      } else if (host) {
        say<twicenet>(found_, at, "net {} appears twice in zone {}", value, zone_);
      } else {
        say<twicenet>(found_, at, "region {} appears twice in zone {}", value, zone_);
      }
    }
    if (value) nets_.set(value);
    net_ = value;
    innet_ = value != 0;
    nodes_.clear();
    return;
  }
  if (value == 0) return;
  if (nodes_.test(value)) {
    if (!innet_) {
      say<twicenode>(found_, at, "node {} appears twice", value);
    } else if (inzone_) {
      say<twicenode>(found_, at, "node {} appears twice in net {}:{}", value, zone_, net_);
    } else {
      say<twicenode>(found_, at, "node {} appears twice in net {}", value, net_);
    }
  }
  nodes_.set(value);
}

namespace {

// What the flags of a line have shown so far. Made for every line: what it
// keeps of the flags seen is not set up until a flag is kept there.
struct Flags {
  bool user = false;   // after the U, every flag is a user flag
  bool reach = false;  // one says how to reach the node over the Internet
  static constexpr std::size_t kept = 32;
  struct Seen {
    std::uint64_t key;  // its name packed, as the table has it
    const char* text;
    std::size_t size;
  };
  Seen seen[kept];  // the first flags, for one given twice
  std::size_t nseen = 0;

  // Whether flag, whose name packs into key, is one of those before it, as
  // written (an online time's letters differ by case); it is kept among
  // them if not.
  bool again(std::string_view flag, std::uint64_t key) {
    for (std::size_t k = 0; k < nseen; ++k) {
      const Seen& s = seen[k];
      if (s.key == key && s.size == flag.size() && std::memcmp(s.text, flag.data(), s.size) == 0) return true;
    }
    if (nseen < kept) seen[nseen++] = {key, flag.data(), flag.size()};
    return false;
  }
};

void flag(std::string_view flag, Flags& line, std::uint64_t at, Findings& f) {
  if (flag.empty()) {
    say<NodeCheck::emptyflag>(f, at, "empty flag");
    return;
  }
  // The name up to any colon, packed as the table has it.
  std::uint64_t key = 0;
  std::size_t n = 0;
  for (; n < flag.size() && flag[n] != ':'; ++n)
    if (n < 8) key = key << 8 | static_cast<unsigned char>(flag[n] >= 'a' && flag[n] <= 'z' ? flag[n] - 'a' + 'A' : flag[n]);
  bool& user = line.user;
  // A second U is a rule of its own, below.
  if (!(user && flag == "U") && line.again(flag, key)) {
    say<NodeCheck::twiceflag>(f, at, "flag {} appears twice", Quoted{flag});
    return;
  }
  if (user) {
    // "The character U must not be repeated"; what follows it is the
    // node's own, of up to 32 characters. Lists put protocol flags there
    // too (U,ITN:host, or after a UWC), and a mailer that finds one there
    // connects by it.
    if (flag.size() == 1 && flag[0] == 'U') {
      say<NodeCheck::userflag>(f, at, "a second U");
    } else if (flag.size() > longestuser) {
      say<NodeCheck::userflag>(f, at, "user flag {} over 32 characters", Quoted{flag});
    }
    if (n <= 7) {
      const Entry* e = lookup(key | std::uint64_t{n} << (8 * n));
      line.reach = line.reach || (e && e->reach);
    }
    return;
  }
  if (flag[0] == 'U') {
    // "U,x..x"; the older "Ux..x", with no comma, is to be read still, but
    // "new implementations must place a comma after the initial U".
    user = true;
    if (flag.size() > 1) {
      say<NodeCheck::userflag>(f, at, "user flag {} with no comma after its U", Quoted{flag});
      const Entry* e = named(flag.substr(1));
      line.reach = line.reach || (e && e->reach);
    }
    return;
  }
  const bool colon = n < flag.size();
  const std::string_view name = flag.substr(0, n);
  const Entry* e = n <= 7 ? lookup(key | std::uint64_t{n} << (8 * n)) : nullptr;
  // I: an online time is "Tyz", its letters of either case: TCp is one, and
  // so is TAB. Only a name of the table as the table writes it (TCP, TEL)
  // is the flag of that name.
  if (flag.size() == 3 && flag[0] == 'T' && onlineletter(flag[1]) && onlineletter(flag[2]) &&
      (!e || flag[1] > 'Z' || flag[2] > 'Z'))
    return;
  if (e && e->reach) line.reach = true;
  if (colon) {
    const std::string_view value = flag.substr(name.size() + 1);
    if (e && (e->what == portclass || e->what == addressclass)) {
      const bool port = e->what == portclass;
      if (port ? !portvalue(value) : value.empty()) {
        if (port) {
          say<NodeCheck::badflag>(f, at, "flag {} has no host or port number", Quoted{flag});
        } else {
          say<NodeCheck::badflag>(f, at, "flag {} has nothing after its colon", Quoted{flag});
        }
      } else if (e->capped && flag.size() > longestinternet) {
        say<NodeCheck::badflag>(f, at, "flag {} over 32 characters", Quoted{flag});
      }
    } else if (e && e->what == plainclass) {
      say<NodeCheck::badflag>(f, at, "flag {} takes no value", Quoted{flag});
    } else {
      say<NodeCheck::unknownflag>(f, at, "unknown flag {}", Quoted{flag});
    }
    return;
  }
  if (e) {
    if (e->what == olderclass) {
      say<NodeCheck::oldflag>(f, at, "flag {} is the older form of {}", Quoted{flag}, olderflags[e->older].now);
    } else if (e->what == userclass) {
      say<NodeCheck::userflag>(f, at, "user flag {} before the U", Quoted{flag});
    }
    return;
  }
  if (flag[0] == '#' || flag[0] == '!') {
    if (!mailhours(flag)) say<NodeCheck::badflag>(f, at, "flag {} is no mail hour from 00 to 23", Quoted{flag});
    return;
  }
  if (flag[0] == 'T' && flag.size() == 3) {
    if (!onlineletter(flag[1]) || !onlineletter(flag[2]))
      say<NodeCheck::badflag>(f, at, "flag {} is no online time from A to X", Quoted{flag});
    return;
  }
  if (flag[0] == 'G' && flag.size() > 1) return;  // E: a gateway
  say<NodeCheck::unknownflag>(f, at, "unknown flag {}", Quoted{flag});
}

}  // namespace

namespace {

// Eight bytes at a time: a mask with the top bit of each byte of word that
// is zero, and of no other.
constexpr std::uint64_t ones = 0x0101010101010101ULL, tops = 0x8080808080808080ULL, lows = 0x7F7F7F7F7F7F7F7FULL;

inline std::uint64_t zeros(std::uint64_t word) {
  return ~(((word & lows) + lows) | word | lows);
}

// Of each byte below 0x20, or from 0x7F up: the bytes the format does not
// allow, which with the spaces ("No space characters are allowed in a
// data line") make the slow way.
inline std::uint64_t oddbytes(std::uint64_t word) {
  const std::uint64_t atleast20 = ((word & lows) + (0x80 - 0x20) * ones) & tops;  // of bytes under 0x80
  return (~atleast20 & ~word & tops) | (word & tops) | zeros(word ^ 0x7F * ones);
}

// One of the keywords a line may start with (none is one too), as they
// are written: readers take them so.
bool knownkeyword(std::string_view key) {
  switch (key.size()) {
    case 0: return true;
    case 3: return key == "Hub" || key == "Pvt";
    case 4: return key == "Zone" || key == "Host" || key == "Hold" || key == "Down";
    case 6: return key == "Region";
    default: return false;
  }
}

// The field, counted from 1, that the byte at k of body is in.
std::size_t fieldat(std::string_view body, std::size_t k) {
  return 1 + static_cast<std::size_t>(std::count(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(k), ','));
}

// The rare line with a byte out of place or a space: the first control
// byte and where it is (it cannot be seen), the first byte from 0x80 up,
// and the first field with a space.
void oddline(std::string_view body, std::uint64_t at, Findings& f) {
  std::size_t control = std::string_view::npos, high = std::string_view::npos;
  for (std::size_t k = 0; k < body.size() && (control == std::string_view::npos || high == std::string_view::npos); ++k) {
    const auto c = static_cast<unsigned char>(body[k]);
    if (c < 0x20 || c == 0x7F) {
      if (control == std::string_view::npos) control = k;
    } else if (c >= 0x80 && high == std::string_view::npos) {
      high = k;
    }
  }
  if (control != std::string_view::npos)
    say<NodeCheck::controlbyte>(f, at, "control byte 0x{} in field {}", Hex{static_cast<unsigned char>(body[control])},
                                fieldat(body, control));
  if (high != std::string_view::npos)
    say<NodeCheck::oddbyte>(f, at, "byte 0x{} is not printable ASCII", Hex{static_cast<unsigned char>(body[high])});
  const std::size_t spaceat = body.find(' ');
  if (spaceat != std::string_view::npos) say<NodeCheck::space>(f, at, "space in field {}", fieldat(body, spaceat));
}

// A decimal number of one to five digits, or -1.
long decimal(std::string_view s) {
  if (s.empty() || s.size() > 5) return -1;
  long n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::string_view NodeCheck::nodebody(std::string_view text) {
  const std::string_view body = linebody(text);
  if (body.empty()) return text.substr(0, 0);  // not null: an empty line is reported
  return body[0] == ';' ? std::string_view() : body;
}

void NodeCheck::place(std::string_view body, std::uint64_t at) {
  // The keyword and the number as the rules read them, the node line's
  // (no keyword) first: the lane that places every line in order must not
  // fall behind the scan.
  if (body.empty()) return;
  std::size_t comma = 0;
  if (body[0] != ',') {
    comma = body.find(',');
    if (comma == std::string_view::npos) return;
  }
  const std::string_view key = body.substr(0, comma);
  if (comma > 0 && !knownkeyword(key)) return;
  const long num = leadnumber(body.substr(comma + 1));
  placed(key, num >= 1 ? static_cast<unsigned>(num) : 0, at);
}

// body is the line as the scan hands it over: of one longer than the
// reader's buffer, what Condensed (scan.cpp) kept of it, each field's first
// 1,024 bytes with the commas, spaces and bytes out of printable ASCII of
// the rest, and length its own length. Rules of a field's length or of the
// bytes of a field past its first 1,024 see no more than that.
void NodeCheck::rules(std::string_view body, std::uint64_t at, Findings& f, std::size_t length) {
  if (body.empty()) {
    // Between node lines: readers skip it.
    say<emptyline>(f, at, "empty line");
    return;
  }
  f.countline();
  // A line of the list is at most 157 characters, line end not counted, by
  // the lists' older rules; readers are to keep 1,024.
  if (length > longestread) {
    say<overlong>(f, at, "line of {} characters, over 1024", length);
  } else if (length > longestline) {
    say<longline>(f, at, "line of {} characters, over 157", length);
  }

  // One pass over the line: where its fields end, and whether a byte or a
  // space is out of place anywhere. Of a line with more commas than
  // noted, the rest of its flags are split as they come.
  constexpr std::size_t most = 128;
  std::uint32_t ends[most];
  std::size_t nends = 0;
  bool odd = false;
  const char* p = body.data();
  const std::size_t size = body.size() < UINT32_MAX ? body.size() : UINT32_MAX;
  std::size_t k = 0;
  const auto commasat = [&](std::uint64_t commas, std::size_t base, unsigned width) {
    for (; commas && nends < most; commas &= commas - 1)
      ends[nends++] = static_cast<std::uint32_t>(base + static_cast<std::size_t>(__builtin_ctzll(commas)) / width);
  };
#if SEGRAKER_NODECHECK_SSE2
  const __m128i comma = _mm_set1_epi8(','), notabove = _mm_set1_epi8(0x21), del = _mm_set1_epi8(0x7F);
  for (; k + 16 <= size && nends < most; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    // Signed, the bytes from 0x80 up are below 0x21 too.
    odd |= _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, notabove), _mm_cmpeq_epi8(v, del))) != 0;
    commasat(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma))), k, 1);
  }
#endif
  for (; k + 8 <= size && nends < most; k += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + k, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    odd |= (oddbytes(word) | zeros(word ^ ' ' * ones)) != 0;
    commasat(zeros(word ^ ',' * ones), k, 8);
  }
  for (; k < size && nends < most; ++k) {
    const auto c = static_cast<unsigned char>(p[k]);
    odd |= c <= 0x20 || c >= 0x7F;
    if (c == ',') ends[nends++] = static_cast<std::uint32_t>(k);
  }
  // Ends past the most noted are found as the flags are read; the bytes
  // are checked all the same.
  if (!odd && k < body.size()) {
    for (std::size_t j = k; j < body.size(); ++j) {
      const auto c = static_cast<unsigned char>(p[j]);
      if (c <= 0x20 || c >= 0x7F) {
        odd = true;
        break;
      }
    }
  }
  if (odd) oddline(body, at, f);

  std::string_view field[7];
  std::size_t from = 0;
  const std::size_t first = nends < 7 ? nends : 7;
  for (std::size_t e = 0; e < first; ++e) {
    field[e] = body.substr(from, ends[e] - from);
    from = ends[e] + 1;
  }
  const std::size_t nfields = first < 7 ? first + 1 : 7;
  if (first < 7) field[first] = body.substr(from);
  const std::string_view rest = first == 7 ? body.substr(from) : std::string_view();
  const std::size_t nflags = first == 7 && !rest.empty() ? 1 : 0;

  const std::string_view key = field[0];
  if (!knownkeyword(key)) say<keyword>(f, at, "unknown keyword {}", Quoted{key});
  if (nfields + nflags < 7) say<fewfields>(f, at, "a node line of {} fields, not 7 or more", nfields);
  if (nfields >= 2) {
    // "a number in the range of 1 to 32767"; of a Zone, Region or Host
    // line, "the use of a 0 in this field is strictly forbidden".
    const long num = decimal(field[1]);
    if (num < 1 || num > 32767) say<number>(f, at, "number {} is not a decimal number from 1 to 32767", Quoted{field[1]});
  }
  if (nfields < 7) return;

  const std::string_view phonefield = field[5];
  const bool unpublished = phonefield == "-Unpublished-";
  if (!unpublished && !phonenumber(phonefield))
    say<phone>(f, at, "phone {} is neither -Unpublished- nor numbers between dashes", Quoted{phonefield});
  // A Pvt node is one "with unlisted number": its phone is -Unpublished-.
  const bool pvt = key == "Pvt";
  if (!unpublished && pvt) say<pvtphone>(f, at, "a Pvt node with a phone number");
  if (decimal(field[6]) < 0 && !alldigits(field[6])) say<speed>(f, at, "speed {} is not a number", Quoted{field[6]});

  // The flags, between the ends noted, then any past them.
  Flags flags;
  if (!rest.empty()) {
    for (std::size_t e = 7; e < nends; ++e) {
      flag(body.substr(from, ends[e] - from), flags, at, f);
      from = ends[e] + 1;
    }
    std::string_view left = body.substr(from);
    for (;;) {
      const char* c = nends == most ? static_cast<const char*>(std::memchr(left.data(), ',', left.size())) : nullptr;
      const std::size_t n = c ? static_cast<std::size_t>(c - left.data()) : left.size();
      flag(left.substr(0, n), flags, at, f);
      if (!c) break;
      left.remove_prefix(n + 1);
    }
  }
  // -Unpublished- is "in the case of a private node", whose mail goes by
  // its host; a node of the Internet only lists it too, and is reached by
  // its flags. One that is neither is reached by no one. A node on Hold or
  // Down is not reached now, by the keyword's own meaning.
  if (unpublished && !flags.reach && !pvt && key != "Hold" && key != "Down")
    say<unreachable>(f, at, "-Unpublished-, and no Internet flag to reach the node by");
}

std::string Findings::report() const {
  // Each stretch lists its findings in order, so one stable sort puts
  // stretches added in any order in the order of the list.
  std::vector<const Finding*> order;
  order.reserve(listed_.size());
  for (const Finding& f : listed_) order.push_back(&f);
  std::stable_sort(order.begin(), order.end(), [](const Finding* a, const Finding* b) {
    // Of one line, the findings of each part, wherever each was made, as
    // one check of the line in order finds them.
    return a->line != b->line ? a->line < b->line : part(a->kind) < part(b->kind);
  });
  std::string out;
  std::uint64_t shown[kinds] = {};
  for (const Finding* p : order) {
    const Finding& f = *p;
    if (shown[f.kind] >= listed) continue;
    out += "Line " + std::to_string(f.line) + (iserror(f.kind) ? ": error: " : ": warning: ") + f.text + "\n";
    if (++shown[f.kind] == listed && count_[f.kind] > listed)
      out += "... and " + std::to_string(count_[f.kind] - listed) + " more findings like the last.\n";
  }
  out += "Checked " + plural(checked_, "line") + ": ";
  if (errors() + warnings() == 0) return out + "no findings.\n";
  return out + plural(errors(), "error") + ", " + plural(warnings(), "warning") + ".\n";
}
