#include "newest.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "ascii.h"
#include "paths.h"
#include "platform.h"

namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}

bool alldigits(std::string_view name) {
  const std::size_t n = name.size();
  return digit(name[n - 3]) && digit(name[n - 2]) && digit(name[n - 1]);
}

}  // namespace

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
  if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
  if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec > b.mtime.tv_nsec;
  // Files copied together carry one time; the day number then tells.
  if (daynumber(a.name) != daynumber(b.name)) return daynumber(a.name) > daynumber(b.name);
  if (alldigits(a.name) != alldigits(b.name)) return alldigits(a.name);
  return a.name > b.name;
}

std::vector<std::string> namedlike(const std::string& path) {
  const std::string prefix(folderpart(path));
  const std::string stem(lastpart(path));
  if (stem.empty()) return {};
  std::vector<Listfile> files;
  for (const std::string& name : folderentries(prefix)) {
    if (!islistname(stem, name)) continue;
    // Only what can be read as a list counts: a link counts as what it
    // points to, a folder or a device not at all.
    FileInfo info;
    if (!pathinfo(prefix + name, info) || info.kind != FileInfo::regular) continue;
    files.push_back({name, info.modified});
  }
  std::sort(files.begin(), files.end(), preferred);
  std::vector<std::string> paths;
  for (const Listfile& f : files) paths.push_back(prefix + f.name);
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
