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

// The days of the year (of the Gregorian calendar): 365, or 366.
int daysin(int year);

// The days from 1970-01-01 to the date d (of the proleptic Gregorian
// calendar), for dates a number of days apart.
long long daysfromepoch(const ListDate& d);

// How far ahead of the clock's today a list may be dated: a hub a few time
// zones east, or one that issues early, is believed; a year typed wrong is
// not.
constexpr int aheaddays = 14;

// Why the date that firstline states is not to be believed, today being
// today: a date more than aheaddays after it, a day number past the end of
// its year, or a date text ("Friday, July 17, 2026") that is another day
// than the day number, or another weekday than its own; empty when it is
// believed, or when the line states no date (no year: nothing to check).
std::string doubt(std::string_view firstline, const ListDate& today);

// The clock's today as a ListDate.
ListDate clocktoday();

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
