// A path's folder and last component, split where the system splits them.
#pragma once

#include <string_view>

// The last component of path, as it is spelled: everything after its last
// separator; the whole path when it has none; empty when it ends in one.
std::string_view lastpart(std::string_view path);

// The folder part of path with its separator ("dir/" for "dir/x"); empty
// for a bare name.
std::string_view folderpart(std::string_view path);
