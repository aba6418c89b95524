// The files of a week's folders as the tables of whole runs make them: a
// list or a diff, maybe zipped as the hub ships it, maybe cut short as a
// mailer leaves a file it is still receiving, with the time it arrived.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "runner.h"

// A file of the week: its path, its bytes and its time (seconds after the
// table's base time); zip names the archive it is moved into (with
// zipflags for zip), cut how many bytes of that archive are kept (0: all).
struct WeekFile {
  std::string path;
  std::string bytes;
  long time = 0;
  std::string zip = {};
  std::string zipflags = {};
  std::size_t cut = 0;
};

// Makes f in dir, its time basetime + f.time.
inline void putweekfile(const TempDir& dir, const WeekFile& f, long long basetime) {
  std::filesystem::create_directories(std::filesystem::path(dir.file(f.path)).parent_path());
  writefile(dir.file(f.path), f.bytes);
  std::string path = f.path;
  if (!f.zip.empty()) {
    const std::string folder = std::filesystem::path(f.path).parent_path().string();
    const std::string name = std::filesystem::path(f.path).filename().string();
    ASSERT_EQ(std::system(("cd '" + dir.file(folder) + "' && zip -q -m " + f.zipflags + " " + f.zip + " " + name).c_str()), 0);
    path = folder + "/" + f.zip;
    if (f.cut) {
      const std::string whole = readfile(dir.file(path));
      ASSERT_LT(f.cut, whole.size()) << "the archive is too small to be cut there";
      writefile(dir.file(path), whole.substr(0, f.cut));
    }
  }
  setmodified(dir.file(path), basetime + f.time, 0);
}
