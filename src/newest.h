// The newest nodelist of a folder, for a -s that names the list without its
// day number: -s /fido/NODELIST finds NODELIST.122 or NODELIST.Z29 there.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

// One candidate of the folder: its name and when it was last modified.
struct Listfile {
  std::string name;
  FileTime mtime;
};

// Whether name is stem, in any letter case, followed by a dot and a digit or
// letter and two digits.
bool islistname(std::string_view stem, std::string_view name);

// The day number in a list's name: its all-digit extension, or else the
// extension's last two digits.
int daynumber(std::string_view name);

// Whether a is to be read rather than b: the newer one, else the higher day
// number, else the unpacked (all-digit) one, else the greater name.
bool preferred(const Listfile& a, const Listfile& b);

// The paths of the regular files named like path's last component in
// path's folder, the preferred first (see preferred); none when there is no
// such folder.
std::vector<std::string> namedlike(const std::string& path);

// The path of the preferred regular file named like path's last component
// in path's folder that accept takes (it is given the path and the file's
// status, in order of preference, until it takes one); empty when there is
// none, or no such folder.
std::string newestlist(const std::string& path,
                       const std::function<bool(const std::string&, const FileInfo&)>& accept);
