#include "read/newest.h"

#include <algorithm>
#include <vector>

#include "ascii.h"
#include "paths.h"
#include "platform/platform.h"
#include "read/nodediff.h"
#include "read/source.h"

namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}

bool alldigits(std::string_view name) {
  const std::size_t n = name.size();
  return digit(name[n - 3]) && digit(name[n - 2]) && digit(name[n - 1]);
}

// The order of files by time alone, as when no first line states a date.
bool bytime(const Listfile& a, const Listfile& b) {
  if (a.mtime != b.mtime) return a.mtime > b.mtime;
  // Files copied together carry one time; the day number then tells.
  if (daynumber(a.name) != daynumber(b.name)) return daynumber(a.name) > daynumber(b.name);
  if (alldigits(a.name) != alldigits(b.name)) return alldigits(a.name);
  return a.name > b.name;
}

}  // namespace

std::optional<ListDate> listdate(std::string_view line) {
  const std::size_t colon = line.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::size_t end = colon;
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  std::size_t start = end;
  while (start > 0 && digit(line[start - 1])) --start;
  // A day of the year has at most three digits; more is some other number.
  if (start == end || end - start > 3) return std::nullopt;
  int day = 0;
  for (std::size_t p = start; p < end; ++p) day = day * 10 + (line[p] - '0');
  if (day < 1 || day > 366) return std::nullopt;
  // The year: the last number of four digits in the date before it.
  int year = 0;
  for (std::size_t p = 0; p < start;) {
    if (!digit(line[p])) {
      ++p;
      continue;
    }
    std::size_t q = p;
    while (q < start && digit(line[q])) ++q;
    if (q - p == 4) year = std::stoi(std::string(line.substr(p, 4)));
    p = q;
  }
  if (year == 0) return std::nullopt;
  return ListDate{year, day};
}

namespace {

bool leapyear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The day of the year of a date given by its month and day.
int dayofyear(int year, int month, int day) {
  static constexpr int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return before[month - 1] + day + (month > 2 && leapyear(year) ? 1 : 0);
}

// The days from 1970-01-01 to year-month-day (H. Hinnant's days_from_civil).
long long civil(int year, int month, int day) {
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long yoe = year - era * 400;
  const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr std::string_view months[12] = {"january", "february", "march",     "april",   "may",      "june",
                                         "july",    "august",   "september", "october", "november", "december"};
constexpr std::string_view weekdays[7] = {"thursday", "friday",   "saturday", "sunday",
                                          "monday",   "tuesday", "wednesday"};  // 1970-01-01 was a Thursday

// The word of text at p, letters only, lower-cased.
std::string wordat(std::string_view text, std::size_t p) {
  std::string word;
  while (p < text.size() && ((text[p] >= 'a' && text[p] <= 'z') || (text[p] >= 'A' && text[p] <= 'Z')))
    word += lowerascii(text[p++]);
  return word;
}

// Whether word names entry: in full, or by its first three letters at least.
bool names(std::string_view word, std::string_view entry) {
  return word.size() >= 3 && word.size() <= entry.size() && entry.substr(0, word.size()) == word;
}

// The number of one or two digits that stands next to the word at
// [from, to) of text, after it ("July 17") or before it ("17 July"); 0 for
// none.
int dayby(std::string_view text, std::size_t from, std::size_t to) {
  std::size_t p = to;
  while (p < text.size() && (text[p] == ' ' || text[p] == '.')) ++p;
  std::size_t q = p;
  while (q < text.size() && digit(text[q])) ++q;
  if (q > p && q - p <= 2) return std::stoi(std::string(text.substr(p, q - p)));
  q = from;
  while (q > 0 && (text[q - 1] == ' ' || text[q - 1] == '.')) --q;
  p = q;
  while (p > 0 && digit(text[p - 1])) --p;
  if (p < q && q - p <= 2) return std::stoi(std::string(text.substr(p, q - p)));
  return 0;
}

std::string monthname(int month) {
  std::string name(months[month - 1]);
  name[0] = upperascii(name[0]);
  return name;
}

}  // namespace

int daysin(int year) {
  return leapyear(year) ? 366 : 365;
}

long long daysfromepoch(const ListDate& d) {
  return civil(d.year, 1, 1) + d.day - 1;
}

ListDate clocktoday() {
  const CalendarDay now = localtoday();
  if (now.year == 0) return {};
  return {now.year, dayofyear(now.year, now.month, now.day)};
}

std::string doubt(std::string_view line, const ListDate& today) {
  const std::optional<ListDate> d = listdate(line);
  if (!d) return {};
  const std::string stated = "day " + std::to_string(d->day) + " of " + std::to_string(d->year);
  if (d->day > daysin(d->year)) return "it states " + stated + ", and " + std::to_string(d->year) + " has 365 days";
  // The date text stands before the day number, which stands before the
  // line's last colon: "Friday, July 17, 2026 -- Day number 198 : 12345".
  const std::string_view text = line.substr(0, line.rfind(':'));
  int month = 0, dom = 0, weekday = -1;
  for (std::size_t p = 0; p < text.size();) {
    const char c = text[p];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      ++p;
      continue;
    }
    const std::string word = wordat(text, p);
    for (int m = 0; m < 12 && month == 0; ++m) {
      if (!names(word, months[m])) continue;
      if (const int n = dayby(text, p, p + word.size()); n >= 1) {
        month = m + 1;
        dom = n;
      }
    }
    for (int w = 0; w < 7; ++w)
      if (weekday < 0 && names(word, weekdays[w])) weekday = w;
    p += word.size();
  }
  if (month != 0) {
    static constexpr int lengths[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const std::string date = monthname(month) + " " + std::to_string(dom) + ", " + std::to_string(d->year);
    if (dom > lengths[month - 1] || (month == 2 && dom == 29 && !leapyear(d->year)))
      return "it states " + date + ", a day that is not";
    if (const int doy = dayofyear(d->year, month, dom); doy != d->day)
      return "it states day " + std::to_string(d->day) + " for " + date + ", which is day " + std::to_string(doy);
    if (weekday >= 0) {
      const long long since = civil(d->year, month, dom);
      const int actual = static_cast<int>(((since % 7) + 7) % 7);
      if (actual != weekday) {
        std::string said(weekdays[weekday]), is(weekdays[actual]);
        said[0] = upperascii(said[0]);
        is[0] = upperascii(is[0]);
        return "it states " + said + ", " + date + ", which is a " + is;
      }
    }
  }
  if (today.year != 0 && daysfromepoch(*d) > daysfromepoch(today) + aheaddays)
    return "it states " + (month != 0 ? monthname(month) + " " + std::to_string(dom) + ", " + std::to_string(d->year)
                                      : stated) +
           ", more than " + std::to_string(aheaddays) + " days after today";
  return {};
}

bool islistname(std::string_view stem, std::string_view name) {
  if (stem.empty() || name.size() != stem.size() + 4 || name[stem.size()] != '.') return false;
  if (!sameascii(stem, name.substr(0, stem.size()))) return false;
  const char first = lowerascii(name[stem.size() + 1]);
  return (digit(first) || (first >= 'a' && first <= 'z')) && digit(name[stem.size() + 2]) &&
         digit(name[stem.size() + 3]);
}

int daynumber(std::string_view name) {
  const std::size_t n = name.size();
  const int tens = (name[n - 2] - '0') * 10 + (name[n - 1] - '0');
  return alldigits(name) ? (name[n - 3] - '0') * 100 + tens : tens;
}

bool preferred(const Listfile& a, const Listfile& b) {
  if (a.date && b.date && *a.date != *b.date) return *a.date > *b.date;
  return bytime(a, b);
}

void preferencesort(std::vector<Listfile>& files) {
  std::sort(files.begin(), files.end(), bytime);
  // Dates and times together need not be one order (a dated list may be
  // newer than an undated one by time and older than another by date):
  // the dated files are put in order among the places they hold.
  std::vector<std::size_t> places;
  std::vector<Listfile> dated;
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (!files[k].date) continue;
    places.push_back(k);
    dated.push_back(std::move(files[k]));
  }
  std::stable_sort(dated.begin(), dated.end(), [](const Listfile& a, const Listfile& b) { return *a.date > *b.date; });
  for (std::size_t k = 0; k < places.size(); ++k) files[places[k]] = std::move(dated[k]);
}

std::vector<Listfile> listfiles(const std::string& path, bool* readable) {
  const std::string prefix(folderpart(path));
  const std::string stem(lastpart(path));
  std::vector<std::string> names;
  const bool listed = folderentries(prefix, names);
  if (readable) *readable = listed;
  if (stem.empty()) return {};
  std::vector<Listfile> files;
  for (const std::string& name : names) {
    if (!islistname(stem, name)) continue;
    // Only what can be read as a list counts: a link counts as what it
    // points to, a folder or a device not at all.
    FileInfo info;
    if (!pathinfo(prefix + name, info) || info.kind != FileInfo::regular) continue;
    files.push_back({prefix + name, info.modified});
  }
  return files;
}
