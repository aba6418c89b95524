#include "criteria.h"

#include "ascii.h"

namespace {

// Splits "zone:number" from position p on. Only a colon with a character
// before it (since the start or the last colon) separates; with several, the
// text between the last two is the zone.
void numsplit(const std::string& a, std::size_t p, std::string& number, std::string& zone) {
  zone.assign(1, '0');
  std::size_t start = p;  // where the text after the last separating colon begins
  std::size_t r = p;
  while (r < a.size()) {
    ++r;  // taken whatever it is, so a colon right after a separator is text
    if (r < a.size() && a[r] == ':') {
      zone.assign(a, start, r - start);
      start = ++r;
    }
  }
  if (r > start) {
    number.assign(a, start, r - start);
  } else {
    number.assign(1, '0');
  }
}

// A criterion less the blanks and line ends that a list read from a file
// (with CR LF ends, say) leaves at its end.
std::string trimmed(std::string a) {
  while (!a.empty() && (a.back() == '\r' || a.back() == '\n' || a.back() == ' ' || a.back() == '\t')) a.pop_back();
  return a;
}

std::string zonesuffix(const std::string& zone) {
  return restricted(zone) ? "  (Zone " + zone + ")" : std::string();
}

}  // namespace

int min(int one, int two) {
  return one < two ? one : two;
}

bool restricted(const std::string& zone) {
  return zone.empty() || zone[0] != '0';
}

int scanargs(int argc, char* argv[], Criteria& c) {
  auto add = [&c](std::string key, std::string zone, std::string label, Kind kind) {
    const int from = kind == Kind::allzones ? -1 : static_cast<int>(c.typed.size()) - 1;
    c.entries.push_back({std::move(key), std::move(zone), std::move(label), kind, from});
  };
  // The entry of row for number, in zone when the row takes one, as kind.
  auto addrow = [&add](const KindRow& row, const std::string& number, const std::string& zone, Kind kind) {
    const std::string z = row.qualified ? zone : "0";
    add(std::string(row.word) + "," + number + ",", z, std::string(row.label) + " " + number + zonesuffix(z), kind);
  };
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    const char a1 = a.size() > 1 ? lowerascii(a[1]) : '\0';
    const char a2 = a.size() > 2 ? lowerascii(a[2]) : '\0';
    if (!a.empty() && a[0] == '-') {
      // Only the option letter counts ("-src" is -s); the value is always the
      // next argument, or the option word itself when it is the last one.
      if (a1 == 's') {
        k = min(k + 1, argc - 1);
        c.sfilename = argv[k];
        continue;
      }
      if (a1 == 'd') {
        k = min(k + 1, argc - 1);
        c.dfilename = argv[k];
        continue;
      }
      if (a1 == 'u') {
        k = min(k + 1, argc - 1);
        c.ufilename = argv[k];
        c.update = true;
        continue;
      }
      if (a1 == 'w') {
        k = min(k + 1, argc - 1);
        c.wfilename = argv[k];
        c.writelist = true;
        continue;
      }
      if (a1 == 'o') {
        k = min(k + 1, argc - 1);
        c.ofilenames.push_back(argv[k]);
        continue;
      }
      if (a1 == 'i') {
        add("I,", "0", "Include all ZONE entries.", Kind::allzones);
        c.zoneflag = true;
        continue;
      }
      if (a1 == 'q') {
        c.quiet = true;
        continue;
      }
      if (a1 == 'c') {
        c.check = true;
        continue;
      }
      if (a1 == 'v') {
        c.verify = true;
        continue;
      }
      if ((a1 == '-' && a2 == 'h') || a1 == '?') return -1;
    }
    // Anything else is a criterion; "-h" and "-x" are bare numbers. An
    // argument of nothing but line ends and blanks (a blank line of a list
    // of criteria read with $(cat list)) is none; an empty one is.
    const std::string crit = trimmed(a);
    if (crit.empty() && !a.empty()) continue;
    c.typed.push_back(crit);
    const char form = crit.empty() ? '\0' : upperascii(crit[0]);
    const KindRow* named = nullptr;
    for (const KindRow& row : kinds)
      if (row.lettered && static_cast<char>(row.kind) == form) named = &row;
    std::string number, zone = "0";
    if (named) {
      if (named->qualified) {
        numsplit(crit, 1, number, zone);
      } else {
        number = crit.substr(1);
      }
      addrow(*named, number, zone, named->kind);
    } else {
      // Its zone, its region and its net, in this order.
      numsplit(crit, 0, number, zone);
      for (const KindRow& row : kinds)
        if (row.lettered) addrow(row, number, zone, Kind::bare);
    }
  }
  return 0;
}
