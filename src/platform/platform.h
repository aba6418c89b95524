// What differs between the systems SEGRAKER runs on, and nothing else:
// files opened in binary mode and read or written at an offset, what a path
// or a descriptor is (its kind, identity, times, owner and mode), how a path
// splits, libraries loaded when a source needs them, the CPUs a thread may
// use, mapping a file, and the temporary file that a publication makes,
// puts on the disk and puts in place. platform_posix.cpp and platform_win32.cpp implement it;
// the build takes the one for its system. The interrupts have a unit of
// their own (signals.h), likewise in two files.
//
// Paths are UTF-8 everywhere. A failing call sets errno as the C library
// would.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A file offset, 64 bits on every system.
using Offset = long long;

// A time, in seconds and nanoseconds since 1970; the later compares
// greater.
struct FileTime {
  long long tv_sec = 0;
  long tv_nsec = 0;
  auto operator<=>(const FileTime&) const = default;
};

// What a path or a descriptor is.
struct FileInfo {
  enum Kind { none, regular, folder, other };  // other: a pipe, FIFO, terminal or device
  Kind kind = none;
  // Its identity: device and inode number, or volume serial and file index.
  unsigned long long volume = 0, index = 0;
  Offset size = 0;
  FileTime modified;
  unsigned mode = 0;  // permission bits (07777), where the system has them
  unsigned owner = 0, group = 0;
};

// Whether a and b are one file.
inline bool samefile(const FileInfo& a, const FileInfo& b) {
  return a.kind != FileInfo::none && b.kind != FileInfo::none && a.volume == b.volume && a.index == b.index;
}

// What path names, following links; false (errno ENOENT when it names
// nothing) when it cannot be told.
bool pathinfo(const std::string& path, FileInfo& info);

// What the open descriptor fd is.
bool descinfo(int fd, FileInfo& info);

// When path is a symbolic link, sets target to what it holds.
bool linktarget(const std::string& path, std::string& target);

// The descriptor of this process that path names as one (/dev/stdout,
// /dev/fd/3 and the like), or -1; none where the system has no such names.
int descriptorname(const std::string& path);

// Opens path for reading; -1 when that fails.
int openread(const std::string& path);

// Opens path for writing only, making it (0666 less the umask) when it is
// not there; -1 when that fails. A FIFO waits here for its reader.
int openwrite(const std::string& path);

bool closefile(int fd);
int duplicate(int fd);
bool truncatefile(int fd);

// A read or write at the descriptor's offset, retried when interrupted:
// the count, 0 at the end, -1 on an error.
long readfrom(int fd, void* buf, std::size_t n);
long writeto(int fd, const void* buf, std::size_t n);

// Writes all n bytes at buf, however many writes that takes: 0, or the
// errno of the write that failed (EIO for one that wrote nothing).
int writeall(int fd, const void* buf, std::size_t n);

// The same at offset at, the descriptor's own offset left as it is; -1
// with errno ESPIPE where the descriptor cannot be read or written so.
long readat(int fd, void* buf, std::size_t n, Offset at);
long writeat(int fd, const void* buf, std::size_t n, Offset at);

// The descriptor's offset, -1 where it has none; and setting it.
Offset position(int fd);
bool seekto(int fd, Offset at);

// Whether every write to fd goes to the end of its file, wherever its
// offset stands; whether it is open for writing at all.
bool appends(int fd);
bool writable(int fd);

// Sets names to the names in folder ("" for the working folder), "." and
// ".." left out; false (errno saying why) when it cannot be read.
bool folderentries(const std::string& folder, std::vector<std::string>& names);

// Whether c ends a path's folder part: '/', and on Windows '\' and the ':'
// of a drive as well.
bool isseparator(char c);

// A library, loaded once for the whole process (a versioned soname, or a
// DLL); null when the system has none. The address of its function name.
void* openlibrary(const char* name);
void* librarysymbol(void* lib, const char* name);

// The CPU the calling thread runs on, -1 where that cannot be told; moves
// the calling thread off cpu to any other it may use; how many the process
// may use (at least 1), and whether that is more than one.
int currentcpu();
void leavecpu(int cpu);
unsigned usablecpus();
inline bool manycpus() {
  return usablecpus() > 1;
}

// Waits until a no longer holds old (returning at once if it does not),
// and wakes one thread waiting on a: std::atomic's wait and notify where
// the C++ library builds them on the kernel's own (a futex), the system's
// WaitOnAddress on Windows, where the library of mingw-w64's GCC 12 can
// miss a wake-up and leave a waiter asleep for good.
void waitchange(const std::atomic<std::uint32_t>& a, std::uint32_t old);
void wakeone(std::atomic<std::uint32_t>& a);

// Maps len bytes of fd from offset (a multiple of pagesize()) for reading,
// its pages put in place at once, to be read from start to end; null where
// the file or the system does not map. Unmaps a view.
std::size_t pagesize();
const char* mapview(int fd, Offset offset, std::size_t len);
void unmapview(const void* view, std::size_t len);

// Maps the first len bytes of fd for reading with no page put in place:
// each comes in when first touched. Lets the pages of part of such a view
// go, to be read in again should they be touched after. Null and false
// where the system does neither.
const char* mapfile(int fd, std::size_t len);
bool dropview(const void* view, std::size_t len);

// A new file for writing beside others in folder (with its separator, or
// empty), named ".base.XXXXXX" with the X made unique; sets name to its
// path. -1 when no file can be made there.
int createtemp(const std::string& folder, const std::string& base, std::string& name);

// The longest name a file in folder may have.
std::size_t namemax(const std::string& folder);

// Gives the new file fd the owner (where allowed) and mode of old, or the
// mode a new file gets.
void takeattributes(int fd, const FileInfo& old);
void newattributes(int fd);

// Sets the modification time of the file open as fd; false when that fails.
bool setmodified(int fd, const FileTime& when);

// A new file for reading and writing in the system's folder of temporary
// files that no name leads to: it is gone once closed, however the process
// ends. -1 when none can be made.
int anonymoustemp();

// The calling process's local date as year, month (1-12) and day of the
// month.
struct CalendarDay {
  int year = 0, month = 0, day = 0;
};
CalendarDay localtoday();

// Puts the file from in place of to, in one step; removes a file.
bool replacefile(const std::string& from, const std::string& to);
bool removefile(const std::string& path);

// Waits until what was written through fd is on the disk, where a crash or
// a power cut cannot take it back (fsync, FlushFileBuffers).
bool syncfile(int fd);

// Waits until the names in folder (with its separator, or empty for the
// working folder), a rename among them, are on the disk; true at once where
// the system keeps a folder's names without being asked (Windows).
bool syncfolder(const std::string& folder);

// A closed standard descriptor would be handed to the next file opened,
// and the screen output would then land in it: each is opened on the null
// device first.
void guardstandardfiles();
