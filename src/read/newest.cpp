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

std::optional<ListDate> filedate(const std::string& path) {
  Source s;
  if (openfile(path, s) != Status::ok) return std::nullopt;
  std::string first;
  bool has = false;
  if (firstline(*s.reader, first, has) != Status::ok || !has) return std::nullopt;
  return listdate(first);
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

std::vector<std::string> namedlike(const std::string& path) {
  std::vector<Listfile> files = listfiles(path);
  // A first line is read where one is: its date, not the file's time,
  // says which list is newer (a checkout gives every file one time, and
  // the day number of a name wraps every hundred days).
  for (Listfile& f : files) f.date = filedate(f.name);
  preferencesort(files);
  std::vector<std::string> paths;
  for (Listfile& f : files) paths.push_back(std::move(f.name));
  return paths;
}

std::string newestlist(const std::string& path,
                       const std::function<bool(const std::string&, const FileInfo&)>& accept) {
  for (const std::string& candidate : namedlike(path)) {
    FileInfo info;
    if (pathinfo(candidate, info) && accept(candidate, info)) return candidate;
  }
  return {};
}
