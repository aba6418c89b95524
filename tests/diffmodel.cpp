// A plain model of applying a nodediff and a seeded maker of nodelists and
// nodediffs. The model is meant to be checked by reading: it splits both
// inputs into lines and walks the commands, with no buffering or streaming.
#include "diffmodel.h"

#include <algorithm>
#include <cstdio>

// The line without its trailing run of CR and LF: the first lines of a list
// and of its diff are compared this way, so `X\r\n` follows `X\n`.
static std::string trimends(const std::string& line) {
  std::size_t n = line.size();
  while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) --n;
  return line.substr(0, n);
}

// The line without its line end: its LF and the CRs right before it, as
// for every line of a list. A last line without LF stands as it is.
static std::string content(const std::string& line) {
  std::size_t n = line.size();
  if (n > 0 && line[n - 1] == '\n') {
    --n;
    while (n > 0 && line[n - 1] == '\r') --n;
  }
  return line.substr(0, n);
}

// One of A, C, D, then one or more digits, then the line end or nothing.
// Counts stop growing at cap: anything past cap is past every end anyway,
// and a count of twenty digits must not wrap round to a small one.
static bool parsecommand(const std::string& line, std::size_t cap, char& op, std::size_t& count) {
  const std::string body = content(line);
  if (body.size() < 2 || (body[0] != 'A' && body[0] != 'C' && body[0] != 'D')) return false;
  count = 0;
  for (std::size_t i = 1; i < body.size(); ++i) {
    if (body[i] < '0' || body[i] > '9') return false;
    count = std::min<std::size_t>(count * 10 + static_cast<std::size_t>(body[i] - '0'), cap);
  }
  op = body[0];
  return true;
}

std::vector<std::string> textlines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::vector<std::string> listlines(const std::string& text) {
  std::vector<std::string> lines = textlines(text);
  const auto eof = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l[0] == '\x1a'; });
  lines.erase(eof, lines.end());
  return lines;
}

std::string uptoeof(const std::string& text) {
  std::string out;
  for (const std::string& line : listlines(text)) out += line;
  return out;
}

Applied applydiff(const std::string& oldlist, const std::string& diff) {
  const std::vector<std::string> old = listlines(oldlist);
  const std::vector<std::string> cmds = listlines(diff);
  if (cmds.empty()) return {11, ""};
  // A list with no lines has no first line for the diff to follow.
  if (old.empty() || trimends(old[0]) != trimends(cmds[0])) return {10, ""};
  if (cmds.size() == 1) return {11, ""};
  const std::size_t cap = old.size() + cmds.size() + 1;
  std::string out;
  std::size_t o = 0;  // next line of the old list; its first line is line 0
  std::size_t d = 1;  // next line of the diff
  while (d < cmds.size()) {
    char op = 0;
    std::size_t n = 0;
    if (!parsecommand(cmds[d++], cap, op, n)) return {11, ""};
    if (op == 'A') {
      if (n > cmds.size() - d) return {11, ""};
      for (std::size_t k = 0; k < n; ++k) out += cmds[d++];
    } else {
      if (n > old.size() - o) return {11, ""};
      if (op == 'C')
        for (std::size_t k = 0; k < n; ++k) out += old[o + k];
      o += n;
    }
  }
  // Every old line copied or deleted, or the diff was cut short.
  if (o != old.size()) return {11, ""};
  // The new list holds what its first line states: its last five
  // characters, line end aside, as a number.
  const std::vector<std::string> fresh = textlines(out);
  if (fresh.empty()) return {11, ""};
  const std::string first = trimends(fresh[0]);
  if (first.size() < 5) return {11, ""};
  const std::string field = first.substr(first.size() - 5);
  if (!std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; })) return {11, ""};
  if (std::stoul(field) != listcrc(out)) return {11, ""};
  return {0, out};
}

static std::uint16_t crc16(const std::string& bytes, std::uint16_t crc) {
  for (unsigned char c : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (c << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// A last line without LF has no line end to count, so it adds none.
std::uint16_t listcrc(const std::string& list) {
  const std::vector<std::string> lines = listlines(list);
  std::uint16_t crc = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const bool ended = lines[i].back() == '\n';
    crc = crc16(content(lines[i]) + (ended ? "\r\n" : ""), crc);
  }
  return crc;
}

std::string stampcrc(const std::string& list) {
  const std::size_t lf = list.find('\n');
  std::size_t end = lf == std::string::npos ? list.size() : lf;
  while (end > 0 && (list[end - 1] == '\r' || list[end - 1] == '\n')) --end;
  if (end < 5) return list;
  char field[8];
  std::snprintf(field, sizeof field, "%05u", static_cast<unsigned>(listcrc(list)));
  std::string out = list;
  out.replace(end - 5, 5, field);
  return out;
}

// splitmix64: small, and the same numbers on every compiler and library,
// which std::uniform_int_distribution does not promise.
static std::uint32_t draw(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
}

// 0 to n - 1 (n > 0). The slight bias of a multiply-shift does not matter for test data.
static std::uint32_t range(std::uint64_t& state, std::uint32_t n) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(draw(state)) * n) >> 32);
}

static bool chance(std::uint64_t& state, double p) { return draw(state) < p * 4294967296.0; }

template <std::size_t N>
static const char* oneof(std::uint64_t& state, const char* const (&items)[N]) {
  return items[range(state, N)];
}

static const char* const kAdjectives[] = {"Amber", "Brass", "Cobalt", "Dusty", "Foggy", "Granite", "Hazel",
                                          "Ivory", "Jolly", "Mellow", "Olive", "Pebble", "Rusty", "Sable"};
static const char* const kNouns[] = {"Anchor", "Barn",   "Cove",  "Dock",   "Ember", "Ferry", "Grove",
                                     "Kettle", "Ledger", "Mill",  "Quarry", "Reef",  "Sluice", "Wharf"};
static const char* const kPlaces[] = {"Aldermoor", "Brightwick", "Cindervale", "Dunmere", "Eastholm",
                                      "Fallowby",  "Greystead",  "Hollowmere", "Kestrel_Bay", "Lowmarsh"};
static const char* const kFirst[] = {"Ada", "Bram", "Cleo", "Dag", "Edda", "Finn", "Greta", "Hugo", "Ines", "Jory"};
static const char* const kLast[] = {"Ashdown", "Birchley", "Corrow", "Dellin", "Emberly", "Fenwick", "Gorse", "Harlan"};
static const char* const kFlags[] = {"CM", "XA", "XX", "MO", "V34", "V42B", "V32B", "ZYX", "IBN", "INA:bbs.example.net"};
static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
static const char* const kWeekdays[] = {"Thursday", "Friday", "Saturday", "Sunday", "Monday", "Tuesday", "Wednesday"};

// The first line for a day of 2026 (which starts on a Thursday), with a
// CRC field of zeros for stampcrc to fill in. Days past 365 wrap round in
// the date only.
static std::string headline(int day) {
  static const int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int rest = ((day - 1) % 365 + 365) % 365;
  const char* weekday = kWeekdays[rest % 7];
  int month = 0;
  while (rest >= kLengths[month]) rest -= kLengths[month++];
  return std::string(";A Testnet Nodelist for ") + weekday + ", " + kMonths[month] + " " + std::to_string(rest + 1) +
         ", 2026 -- Day number " + std::to_string(day) + " : 00000";
}

static std::string phone(std::uint64_t& s) {
  if (chance(s, 0.3)) return "-Unpublished-";
  return std::to_string(1 + range(s, 99)) + "-" + std::to_string(10 + range(s, 990)) + "-555-" +
         std::to_string(1000 + range(s, 9000));
}

// Everything of a data line after its number, without the line end.
static std::string entry(std::uint64_t& s, const std::string& name) {
  std::string flags = oneof(s, kFlags);
  for (std::uint32_t n = range(s, 4); n > 0; --n) flags += std::string(",") + oneof(s, kFlags);
  static const char* const kSpeeds[] = {"300", "9600", "33600"};
  return "," + name + "," + oneof(s, kPlaces) + "," + oneof(s, kFirst) + "_" + oneof(s, kLast) + "," + phone(s) + "," +
         oneof(s, kSpeeds) + "," + flags;
}

static std::string bbsname(std::uint64_t& s) { return std::string(oneof(s, kAdjectives)) + "_" + oneof(s, kNouns) + "_BBS"; }

static std::string nodeline(std::uint64_t& s, int number) {
  static const char* const kKinds[] = {"", "", "", "", "", "", "Pvt", "Hold", "Down"};
  // Appended piece by piece: g++ 12 warns, wrongly, of an overlap in a
  // string concatenation that starts from a literal.
  std::string line = oneof(s, kKinds);
  line.append(",").append(std::to_string(number));
  return line.append(entry(s, bbsname(s)));
}

std::string makelist(std::uint32_t seed, int day, std::size_t nets, bool crlf, bool eof) {
  std::uint64_t s = seed;
  const std::string nl = crlf ? "\r\n" : "\n";
  std::vector<std::string> lines = {headline(day), ";A", ";A  Testnet, a made-up list for nodediff tests, seed " +
                                    std::to_string(seed) + ".", ";A", ";S", ";S  Every name in it is invented.", ";S"};
  auto nodes = [&](int count) {
    for (int number = 1 + static_cast<int>(range(s, 3)); count > 0; --count, number += 1 + static_cast<int>(range(s, 3)))
      lines.push_back(nodeline(s, number));
  };
  const std::size_t zones = std::clamp<std::size_t>((nets + 7) / 8, 1, 4);
  std::size_t net = 0;
  for (std::size_t z = 0; z < zones; ++z) {
    const int zone = static_cast<int>(z) + 1;
    lines.push_back(";S");
    lines.push_back(";S  Zone " + std::to_string(zone) + " follows.");
    lines.push_back(";S");
    lines.push_back("Zone," + std::to_string(zone) + entry(s, "Zone_" + std::to_string(zone) + "_Coordinator"));
    nodes(1 + static_cast<int>(range(s, 3)));
    const std::size_t last = nets * (z + 1) / zones;
    const std::size_t regions = std::clamp<std::size_t>((last - net + 3) / 4, 1, 3);
    const std::size_t first = net;
    int hostnumber = 100 + static_cast<int>(range(s, 50));
    for (std::size_t r = 0; r < regions; ++r) {
      lines.push_back("Region," + std::to_string(10 * zone + static_cast<int>(r)) +
                      entry(s, std::string(oneof(s, kPlaces)) + "_Region"));
      nodes(static_cast<int>(range(s, 3)));
      for (const std::size_t end = first + (last - first) * (r + 1) / regions; net < end; ++net) {
        // Blank comment lines repeat all over the list, as in a real one, so
        // a diff has to choose between equal lines.
        if (chance(s, 0.2)) {
          lines.push_back(";S");
          lines.push_back(";S  Net notes: " + bbsname(s) + " takes the mail.");
          lines.push_back(";S");
        }
        lines.push_back("Host," + std::to_string(hostnumber) + entry(s, std::string(oneof(s, kPlaces)) + "_Net"));
        hostnumber += 1 + static_cast<int>(range(s, 4));
        nodes(2 + static_cast<int>(range(s, 9)));
        if (chance(s, 0.3)) {
          const int hub = 100 + static_cast<int>(range(s, 100));
          lines.push_back("Hub," + std::to_string(hub) + entry(s, bbsname(s)));
          nodes(1 + static_cast<int>(range(s, 4)));
        }
      }
    }
  }
  lines.push_back(";S");
  lines.push_back(";S  End of the Testnet nodelist.");
  lines.push_back(";S");
  std::string list;
  for (const std::string& line : lines) list += line + nl;
  if (eof) list += '\x1a';
  return stampcrc(list);
}

// The line with another phone number, or with a word added when it has no
// phone field; never the same as before. Its line end stays.
static std::string changed(std::uint64_t& s, const std::string& line) {
  const std::string body = content(line);
  const std::string end = line.substr(body.size());
  std::vector<std::string> fields;
  for (std::size_t start = 0;;) {
    const std::size_t comma = body.find(',', start);
    fields.push_back(body.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (fields.size() < 7) return body + " (revised)" + end;
  fields[5] = phone(s);
  std::string out = fields[0];
  for (std::size_t i = 1; i < fields.size(); ++i) out += "," + fields[i];
  if (out == body) out += ",XX";
  return out + end;
}

static std::string flipend(const std::string& line) {
  const std::string body = content(line);
  if (body.size() == line.size()) return line + "\r\n";
  return body + (line.size() - body.size() == 2 ? "\n" : "\r\n");
}

std::string editlist(const std::string& list, std::uint32_t seed, int newday, double share) {
  std::uint64_t s = 0x5eed000000000000ull ^ seed;
  const std::vector<std::string> lines = listlines(list);
  const bool eof = lines.size() < textlines(list).size();
  const bool lf = !lines.empty() && lines[0].back() == '\n' && content(lines[0]).size() + 1 == lines[0].size();
  const std::string nl = lf ? "\n" : "\r\n";
  std::vector<std::string> out = {headline(newday) + nl};
  auto addnew = [&](std::uint32_t count) {
    for (; count > 0; --count) {
      if (chance(s, 0.15))
        out.push_back(";S  " + bbsname(s) + " joins." + nl);
      else
        out.push_back(nodeline(s, 1 + static_cast<int>(range(s, 900))) + nl);
    }
  };
  // An edit starts before line i (i == lines.size() is the end of the list)
  // and touches 1 to 3 lines, 2 on average: so share / 2 of the places.
  const double p = std::min(share / 2, 0.9);  // below 1, or adds at one place would never end
  for (std::size_t i = 1; i <= lines.size();) {
    if (!chance(s, p)) {
      if (i < lines.size()) out.push_back(lines[i]);
      ++i;
      continue;
    }
    const std::size_t k = std::min<std::size_t>(1 + range(s, 3), lines.size() - i);
    switch (range(s, 6)) {
      case 0:  // delete
        i += k;
        break;
      case 1:  // change
        for (std::size_t j = 0; j < k; ++j) out.push_back(changed(s, lines[i++]));
        break;
      case 2:  // replace with others
        i += k;
        addnew(1 + range(s, 3));
        break;
      case 3:  // add
        addnew(1 + range(s, 3));
        break;
      case 4:  // add a copy of a neighbour, so that equal lines sit near each other
        if (i > 1) out.push_back(lines[i - 1]);
        break;
      default:  // only the line end changes: a diff must carry it all the same
        if (k > 0) out.push_back(flipend(lines[i++]));
        break;
    }
  }
  std::string edited;
  for (std::size_t j = 0; j < out.size(); ++j) {
    edited += out[j];
    // A last old line without LF that now has lines after it gets one,
    // rather than being joined with the next.
    if (j + 1 < out.size() && out[j].back() != '\n') edited += nl;
  }
  if (eof) edited += '\x1a';
  return stampcrc(edited);
}

std::string makediff(const std::string& oldlist, const std::string& newlist) {
  const std::vector<std::string> a = listlines(oldlist);
  const std::vector<std::string> b = listlines(newlist);
  if (a.empty()) return "";
  const std::size_t n = a.size(), m = b.size();
  // common[i][j]: length of a longest common subsequence of a[i..] and b[j..].
  std::vector<std::uint32_t> common((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return common[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));

  // The first line is the old one's bytes; if it is the whole old list with
  // no line end, it gets one so that the first command starts a line.
  std::string diff = a[0];
  if (diff.back() != '\n') diff += "\r\n";
  std::size_t copies = 0, deletes = 0;
  std::vector<std::size_t> adds;
  // Deletes go before adds: then an added last line without LF, the only
  // kind there is, comes last in the diff, with no command after it.
  auto flush = [&] {
    if (copies > 0) diff.append("C").append(std::to_string(copies)).append("\r\n");
    if (deletes > 0) diff.append("D").append(std::to_string(deletes)).append("\r\n");
    if (!adds.empty()) diff.append("A").append(std::to_string(adds.size())).append("\r\n");
    for (std::size_t j : adds) diff += b[j];
    copies = deletes = 0;
    adds.clear();
  };
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      if (deletes > 0 || !adds.empty()) flush();
      ++copies, ++i, ++j;
    } else {
      if (copies > 0) flush();
      if (j == m || (i < n && at(i + 1, j) >= at(i, j + 1)))
        ++deletes, ++i;
      else
        adds.push_back(j++);
    }
  }
  flush();
  return diff;
}

std::string hublist(const std::string& text, bool eof) {
  std::string out;
  std::size_t at = 0;
  bool ended = false;
  while (at < text.size()) {
    if (text[at] == '\x1A') {
      ended = true;
      break;
    }
    const std::size_t lf = text.find('\n', at);
    if (lf == std::string::npos) {
      out += text.substr(at);
      break;
    }
    std::size_t body = lf;
    while (body > at && text[body - 1] == '\r') --body;
    out += text.substr(at, body - at) + "\r\n";
    at = lf + 1;
  }
  if (ended || eof) out += '\x1A';
  return out;
}
