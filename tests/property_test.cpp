// Properties of every extract, over many small nodelists made up at random
// with random criteria. The generator is seeded, so a failure repeats; set
// SEGRAKER_PROPERTY_SEED to try other seeds.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"

namespace {

// A source line as the extract must hold it: its trailing run of CR and LF
// (or nothing, on a last line) becomes one CR LF; all else is kept.
std::string ascrlf(const std::string& line) {
  std::size_t k = line.size();
  while (k > 0 && (line[k - 1] == '\r' || line[k - 1] == '\n')) --k;
  return line.substr(0, k) + "\r\n";
}

struct Criterion {
  std::string key;   // what a line must start with to open a segment
  std::string zone;  // zone it is restricted to; "" when unrestricted
};

struct Case {
  std::string source;
  std::vector<std::string> args;  // criteria and switches, without -s and -d
  std::vector<Criterion> keys;    // the keys that the criteria make
  std::size_t entries = 0;        // lines the criteria take in the info block
  bool includeall = false;
  bool quiet = false;
};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  Case make() {
    Case c;
    makesource(c);
    makecriteria(c);
    return c;
  }

 private:
  std::size_t pick(std::size_t n) { return rng_() % n; }
  bool chance(unsigned percent) { return rng_() % 100 < percent; }
  template <class T, std::size_t N>
  const T& oneof(const T (&items)[N]) {
    return items[pick(N)];
  }

  // Numbers are drawn from small sets so that zones, regions and nets share
  // numbers, and zone 2 meets zone 21.
  std::string zonenum() { return oneof({"1", "2", "3", "21"}); }
  std::string regnum() { return oneof({"10", "11", "21", "2"}); }
  std::string netnum() { return oneof({"100", "101", "21", "200", "2"}); }

  std::string eol() {
    switch (style_) {
      case 0: return "\r\n";
      case 1: return "\n";
      default: return oneof({"\r\n", "\n", "\r\r\n", "\n\r"});
    }
  }

  // Every line but bare ";" lines is unique, so each line of an extract
  // tells which source line it came from.
  std::string tail() {
    std::string t = ",Name_" + std::to_string(++serial_) + ",Place,Sysop,1-2-3,300";
    if (chance(5)) {
      t += ",";
      const std::size_t n = 200 + pick(3000);
      for (std::size_t k = 0; k < n; ++k) t += static_cast<char>('A' + pick(26));
    }
    if (chance(5)) t += std::string("\0\x80\xff\x1a\r", 5) + "x";
    return t;
  }

  std::string comment() {
    if (chance(40)) return ";";
    return oneof({";S ", ";A ", ";E ", ";U "}) + std::string("Note_") + std::to_string(++serial_);
  }

  void line(Case& c, const std::string& text) { c.source += text + eol(); }

  void makenet(Case& c, const std::string& keyword) {
    line(c, keyword + "," + netnum() + tail());
    for (std::size_t n = pick(5); n > 0; --n) {
      if (chance(15)) {
        line(c, comment());
      } else {
        line(c, oneof({"", "", "", "Hub", "Pvt", "Hold", "Down"}) + std::string(",") + std::to_string(pick(99)) +
                    tail());
      }
    }
  }

  void makesource(Case& c) {
    style_ = pick(3);
    serial_ = 0;
    const std::size_t shape = pick(20);
    if (shape == 0) return;  // an empty source
    if (shape == 1) {
      c.source = "x" + eol();  // a first line too short for a CRC field
    } else if (shape == 2) {
      c.source = "\x1a" + eol();  // no first line at all
    } else {
      line(c, ";A Generated nodelist : " + std::to_string(10000 + pick(90000)));
    }
    // Now and then a source of several read blocks, so that lines also
    // straddle the refills of the reader.
    const bool big = chance(4);
    if (chance(20)) makenet(c, "Host");  // nodes before any Zone line
    for (std::size_t z = big ? 10 : 1 + pick(3); z > 0; --z) {
      if (chance(10)) {
        line(c, "Zone," + zonenum());  // a Zone line with nothing after its number
      } else {
        line(c, "Zone," + zonenum() + tail());
      }
      for (std::size_t r = big ? 5 : pick(3); r > 0; --r) {
        if (chance(70)) line(c, "Region," + regnum() + tail());
        for (std::size_t n = big ? 40 : pick(3); n > 0; --n) makenet(c, "Host");
        if (chance(15)) line(c, comment());
      }
      if (chance(30)) makenet(c, "Host");
    }
    const std::size_t end = pick(4);
    if (end == 0) {
      c.source += "\x1a";  // a distributed nodelist's end-of-file byte
      if (chance(50)) c.source += "Host,100,After_The_End" + eol();
    } else if (end == 1 && !c.source.empty()) {
      // A last line without a line end.
      while (!c.source.empty() && (c.source.back() == '\n' || c.source.back() == '\r')) c.source.pop_back();
    }
  }

  void makecriteria(Case& c) {
    auto upper = [this](char letter) { return std::string(1, chance(50) ? letter : static_cast<char>(letter + 32)); };
    const std::size_t count = 1 + pick(5);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t form = pick(8);
      const std::string zone = chance(40) ? zonenum() : "";
      const std::string qualified = zone.empty() ? "" : zone + ":";
      if (form <= 1) {
        const std::string n = netnum();
        c.args.push_back(upper('N') + qualified + n);
        c.keys.push_back({"Host," + n + ",", zone});
        c.entries += 1;
      } else if (form <= 3) {
        const std::string n = regnum();
        c.args.push_back(upper('R') + qualified + n);
        c.keys.push_back({"Region," + n + ",", zone});
        c.entries += 1;
      } else if (form == 4) {
        const std::string n = zonenum();
        c.args.push_back(upper('Z') + n);
        c.keys.push_back({"Zone," + n + ",", ""});
        c.entries += 1;
      } else if (form <= 6) {
        const std::string n = oneof({"1", "2", "21", "100", "10"});
        c.args.push_back(qualified + n);
        c.keys.push_back({"Zone," + n + ",", ""});
        c.keys.push_back({"Region," + n + ",", zone});
        c.keys.push_back({"Host," + n + ",", zone});
        c.entries += 3;
      } else {
        c.args.push_back("-i");
        c.includeall = true;
        c.entries += 1;
      }
    }
    if (chance(50)) {
      c.quiet = true;
      c.args.insert(c.args.begin() + static_cast<std::ptrdiff_t>(pick(c.args.size() + 1)), "-q");
    }
  }

  std::mt19937 rng_;
  std::size_t style_ = 0;
  unsigned serial_ = 0;
};

// The records of the source after its first line, up to a line that starts
// with the end-of-file byte.
std::vector<std::string> records(const std::string& source) {
  std::vector<std::string> lines = splitlines(source);
  if (lines.empty() || lines[0][0] == '\x1a') return {};
  lines.erase(lines.begin());
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (lines[k][0] == '\x1a') {
      lines.resize(k);
      break;
    }
  return lines;
}

// Checks one extract against its case; stops at the first property that
// fails, since the later ones build on the earlier.
void check(const Case& c, const RunResult& r, const std::string& x) {
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.err, "");
  if (c.quiet) {
    ASSERT_EQ(r.out, "");
  } else {
    ASSERT_TRUE(r.out.ends_with("\nExtraction complete.  Thank-you for using SEGRAKER.\n\n"));
  }

  // Every line ends in CR LF.
  ASSERT_FALSE(x.empty());
  ASSERT_EQ(x.back(), '\n');
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i] == '\n') {
      ASSERT_TRUE(i > 0 && x[i - 1] == '\r') << "bare line feed at byte " << i;
    }

  // Line 1 carries the CRC of the rest.
  const std::vector<std::string> lines = splitlines(x);
  const std::string& first = lines[0];
  ASSERT_GE(first.size(), 7u);
  const std::string field = first.substr(first.size() - 7, 5);
  ASSERT_EQ(field.find_first_not_of("0123456789"), std::string::npos) << "CRC field " << field;
  ASSERT_EQ(std::stoul(field), bitcrc(x.substr(first.size())));

  // The frame around the body.
  const std::size_t head = 9 + c.entries;
  ASSERT_GE(lines.size(), head + 2);
  ASSERT_EQ(lines[head - 2], ";A \r\n");
  ASSERT_EQ(lines[head - 1], ";\r\n");
  ASSERT_EQ(lines[lines.size() - 2], ";S End of extracted file.\r\n");
  ASSERT_EQ(lines.back(), ";S \r\n");

  // The body is the source's records in order, none twice, with only bare
  // ";" lines added, and no other comment taken from the source.
  const std::vector<std::string> recs = records(c.source);
  std::set<std::string> written;
  std::size_t next = 0;
  for (std::size_t k = head; k + 2 < lines.size(); ++k) {
    const std::string& b = lines[k];
    written.insert(b);
    if (b == ";\r\n") continue;
    ASSERT_NE(b[0], ';') << "body line " << k << " is a comment: " << b;
    while (next < recs.size() && ascrlf(recs[next]) != b) ++next;
    ASSERT_LT(next, recs.size()) << "body line " << k << " is no later source line: " << b;
    ++next;
  }

  // Nothing that must be there is lost: a record that starts with a key of
  // the criteria opens or continues a segment when its zone allows, and a
  // Zone record is context when -i is given or a qualifier names its zone.
  std::string curzone = "0";
  for (const std::string& rec : recs) {
    if (rec[0] == 'Z') {
      const std::size_t stop = rec.find_first_of(",\r\n", 5);
      const std::string z = rec.size() > 5 ? rec.substr(5, stop == std::string::npos ? std::string::npos : stop - 5) : "";
      if (!z.empty()) curzone = z;
    }
    bool wanted = false;
    for (const Criterion& k : c.keys)
      if (rec.starts_with(k.key) && (k.zone.empty() || k.zone == curzone)) wanted = true;
    if (rec.starts_with("Zone")) {
      if (c.includeall) wanted = true;
      for (const Criterion& k : c.keys)
        if (!k.zone.empty() && k.zone == curzone) wanted = true;
    }
    if (wanted) {
      ASSERT_TRUE(written.count(ascrlf(rec))) << "lost: " << rec;
    }
  }
}

TEST(Property, ExtractsOfGeneratedNodelists) {
  std::uint32_t seed = 355;
  if (const char* s = std::getenv("SEGRAKER_PROPERTY_SEED")) seed = static_cast<std::uint32_t>(std::stoul(s));
  Generator gen(seed);
  TempDir dir;
  for (int round = 0; round < 250; ++round) {
    const Case c = gen.make();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ": " + dir.file("nl"));
    writefile(dir.file("nl"), c.source);
    std::vector<std::string> args = {"-s", "nl", "-d", "seg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = runsegraker(dir.path(), args);
    check(c, r, readfile(dir.file("seg")));
    // The folder is kept on failure with this round's files in it.
    if (::testing::Test::HasFailure()) {
      std::string cmd;
      for (const std::string& a : args) cmd += " " + a;
      ADD_FAILURE() << "command line:" << cmd;
      return;
    }
  }
}

}  // namespace
