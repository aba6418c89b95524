// The newest nodelist of a folder, for a -s that names the list without its
// day number: -s /fido/NODELIST finds NODELIST.122 or NODELIST.Z29 there.
// Newest means by the date the list's first line states; the file's time
// counts only where a first line states none.
#pragma once

#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// The date a list's first line states: the year and the day of the year.
struct ListDate {
  int year = 0;
  int day = 0;
  auto operator<=>(const ListDate&) const = default;
};

// The date that firstline states, as FTS-5000 has it: the day number (1 to
// 366) stands before the line's last colon, and the year is the last number
// of four digits before it ("Friday, August 21, 2026 -- Day number 233 :
// 12345"); none unless both are there.
std::optional<ListDate> listdate(std::string_view firstline);

// The date the first line of the file at path states, an archive's list
// looked into; none when it states none or cannot be read.
std::optional<ListDate> filedate(const std::string& path);

// One candidate of the folder: its path (its name in listfiles' folder),
// when it was last modified and the date its first line states.
struct Listfile {
  std::string name;
  FileTime mtime;
  std::optional<ListDate> date = std::nullopt;
};

// Whether name is stem, in any letter case, followed by a dot and a digit or
// letter and two digits.
bool islistname(std::string_view stem, std::string_view name);

// The day number in a list's name: its all-digit extension, or else the
// extension's last two digits.
int daynumber(std::string_view name);

// Whether a is to be read rather than b: the later stated date, where both
// state one; else the newer file, else the higher day number, else the
// unpacked (all-digit) one, else the greater name.
bool preferred(const Listfile& a, const Listfile& b);

// Puts files in order of preference. A file whose first line states no date
// keeps the place its time gives it among all; the dated ones fill the
// other places in the order of their dates, so the order is one whatever
// the mix.
void preferencesort(std::vector<Listfile>& files);

// The regular files named like path's last component in path's folder,
// each named by its path, in no order and with no date; none when there is
// no such folder. With readable, also whether the folder could be read.
std::vector<Listfile> listfiles(const std::string& path, bool* readable = nullptr);

// The paths of the regular files named like path's last component in
// path's folder, the preferred first (see preferencesort); none when there
// is no such folder.
std::vector<std::string> namedlike(const std::string& path);

// The path of the preferred regular file named like path's last component
// in path's folder that accept takes (it is given the path and the file's
// status, in order of preference, until it takes one); empty when there is
// none, or no such folder.
std::string newestlist(const std::string& path,
                       const std::function<bool(const std::string&, const FileInfo&)>& accept);
