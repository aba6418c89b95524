// The platform layer on Windows (built with mingw-w64). Paths come in as
// UTF-8 and go to the system as UTF-16; files are opened in binary mode and
// with delete sharing, so that a file being read or written can still be
// replaced or removed; nothing is mapped.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string_view>

#include "platform/platform.h"

namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// errno from the last Windows error, as near as the C library has one.
void seterrno() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    default:
      errno = EIO;
  }
}

FileTime timeof(const FILETIME& t) {
  // 100 ns ticks since 1601.
  const unsigned long long ticks = (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  const unsigned long long since1970 = ticks - 116444736000000000ULL;
  return {static_cast<long long>(since1970 / 10000000ULL), static_cast<long>((since1970 % 10000000ULL) * 100)};
}

bool handleinfo(HANDLE h, FileInfo& info) {
  info = FileInfo{};
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
      seterrno();
      return false;
    }
    // A pipe, the console or NUL: a stream, its identity the handle's own.
    info.kind = FileInfo::other;
    info.volume = ~0ULL;
    info.index = reinterpret_cast<std::uintptr_t>(h);
    return true;
  }
  BY_HANDLE_FILE_INFORMATION bh;
  if (!GetFileInformationByHandle(h, &bh)) {
    seterrno();
    return false;
  }
  info.kind = (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileInfo::folder : FileInfo::regular;
  info.volume = bh.dwVolumeSerialNumber;
  info.index = (static_cast<unsigned long long>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
  info.size = static_cast<Offset>((static_cast<unsigned long long>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow);
  info.modified = timeof(bh.ftLastWriteTime);
  return true;
}

constexpr DWORD shareall = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int descriptorof(HANDLE h, int flags) {
  if (h == INVALID_HANDLE_VALUE) {
    seterrno();
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

HANDLE handleof(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// NUL takes writes at any offset and keeps none, as /dev/null does: an
// extract sent there is a success, as it is on Linux. Windows names the
// device \Device\Null; wine, the /dev/null it stands for.
bool isnull(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_CHAR) return false;
  alignas(8) char buf[512];
  ULONG len = 0;
  if (NtQueryObject(h, ObjectNameInformation, buf, sizeof buf, &len) != 0) return false;
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buf);
  const std::wstring_view n(name->Buffer, name->Length / sizeof(wchar_t));
  return n == L"\\Device\\Null" || n.ends_with(L"\\dev\\null");
}

bool seekable(int fd) {
  const HANDLE h = handleof(fd);
  return GetFileType(h) == FILE_TYPE_DISK || isnull(h);
}

}  // namespace

bool pathinfo(const std::string& path, FileInfo& info) {
  const HANDLE h = CreateFileW(widen(path).c_str(), 0, shareall, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    seterrno();
    return false;
  }
  const bool ok = handleinfo(h, info);
  CloseHandle(h);
  return ok;
}

bool descinfo(int fd, FileInfo& info) {
  const HANDLE h = handleof(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  return handleinfo(h, info);
}

bool linktarget(const std::string&, std::string&) {
  return false;
}

int descriptorname(const std::string&) {
  return -1;
}

int openread(const std::string& path) {
  return descriptorof(CreateFileW(widen(path).c_str(), GENERIC_READ, shareall, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr),
                      _O_RDONLY);
}

int openwrite(const std::string& path) {
  return descriptorof(
      CreateFileW(widen(path).c_str(), GENERIC_WRITE, shareall, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
      _O_WRONLY);
}

bool closefile(int fd) {
  return _close(fd) == 0;
}

int duplicate(int fd) {
  return _dup(fd);
}

bool truncatefile(int fd) {
  return _chsize_s(fd, 0) == 0;
}

long readfrom(int fd, void* buf, std::size_t n) {
  return _read(fd, buf, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}

long writeto(int fd, const void* buf, std::size_t n) {
  return _write(fd, buf, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}

int writeall(int fd, const void* buf, std::size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    const long put = writeto(fd, p, n);
    if (put <= 0) return put < 0 ? errno : EIO;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return 0;
}

// A read or write at an offset that leaves the descriptor's own where it
// was: a descriptor and its duplicates share one file pointer here.
template <typename Transfer>
long atoffset(int fd, Offset at, Transfer transfer) {
  if (!seekable(fd)) {
    errno = ESPIPE;
    return -1;
  }
  const Offset was = _lseeki64(fd, 0, SEEK_CUR);
  if (was < 0 || _lseeki64(fd, at, SEEK_SET) != at) return -1;
  const long done = transfer();
  _lseeki64(fd, was, SEEK_SET);
  return done;
}

long readat(int fd, void* buf, std::size_t n, Offset at) {
  return atoffset(fd, at, [&] { return readfrom(fd, buf, n); });
}

long writeat(int fd, const void* buf, std::size_t n, Offset at) {
  return atoffset(fd, at, [&] { return writeto(fd, buf, n); });
}

Offset position(int fd) {
  if (!seekable(fd)) return -1;
  return _lseeki64(fd, 0, SEEK_CUR);
}

bool seekto(int fd, Offset at) {
  return seekable(fd) && _lseeki64(fd, at, SEEK_SET) == at;
}

bool appends(int) {
  return false;
}

bool writable(int fd) {
  return handleof(fd) != INVALID_HANDLE_VALUE;
}

bool folderentries(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  WIN32_FIND_DATAW found;
  const HANDLE h = FindFirstFileW(widen((folder.empty() ? std::string(".\\") : folder) + "*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    // A folder with nothing in it (a drive's root has no "." to find).
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    errno = EACCES;
    return false;
  }
  do {
    const std::string name = narrow(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return true;
}

bool isseparator(char c) {
  return c == '/' || c == '\\' || c == ':';
}

void* openlibrary(const char* name) {
  return reinterpret_cast<void*>(LoadLibraryW(widen(name).c_str()));
}

void* librarysymbol(void* lib, const char* name) {
  return lib ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name)) : nullptr;
}

int currentcpu() {
  return static_cast<int>(GetCurrentProcessorNumber());
}

void leavecpu(int cpu) {
  if (cpu < 0 || cpu >= 64 || currentcpu() != cpu) return;
  DWORD_PTR process, system;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return;
  const DWORD_PTR bit = DWORD_PTR{1} << cpu;
  if (!(process & bit) || (process & ~bit) == 0) return;
  // As on Linux: off that CPU, then free to use every one again.
  if (SetThreadAffinityMask(GetCurrentThread(), process & ~bit)) SetThreadAffinityMask(GetCurrentThread(), process);
}

unsigned usablecpus() {
  DWORD_PTR process, system;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 2;
  const int n = std::popcount(static_cast<std::uint64_t>(process));
  return n > 1 ? static_cast<unsigned>(n) : 1;
}

void waitchange(const std::atomic<std::uint32_t>& a, std::uint32_t old) {
  // A lock-free atomic word is the word itself.
  static_assert(sizeof a == sizeof old && std::atomic<std::uint32_t>::is_always_lock_free);
  while (a.load(std::memory_order_acquire) == old)
    WaitOnAddress(const_cast<std::atomic<std::uint32_t>*>(&a), &old, sizeof old, INFINITE);
}

void wakeone(std::atomic<std::uint32_t>& a) {
  WakeByAddressSingle(&a);
}

std::size_t pagesize() {
  return 0;  // nothing is mapped: every file is read through the buffer
}

const char* mapview(int, Offset, std::size_t) {
  return nullptr;
}

void unmapview(const void*, std::size_t) {}

const char* mapfile(int, std::size_t) {
  return nullptr;
}

bool dropview(const void*, std::size_t) {
  return false;
}

int createtemp(const std::string& folder, const std::string& base, std::string& name) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 rng(seed());
  for (int tries = 0; tries < 100; ++tries) {
    std::string path = folder + "." + base + ".";
    for (int k = 0; k < 6; ++k) path += letters[rng() % (sizeof letters - 1)];
    // Delete sharing: the file can be removed, or put in place, while it
    // is open, which an interrupted run does.
    const HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, shareall, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      seterrno();
      return -1;
    }
    const int fd = descriptorof(h, _O_RDWR);
    if (fd >= 0) name = std::move(path);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

std::size_t namemax(const std::string&) {
  return 255;
}

void takeattributes(int, const FileInfo&) {}

void newattributes(int) {}

bool setmodified(int fd, const FileTime& when) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // 100 ns since 1601, of a time since 1970.
  const unsigned long long ticks =
      static_cast<unsigned long long>(when.tv_sec + 11644473600LL) * 10000000ULL + static_cast<unsigned long long>(when.tv_nsec / 100);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  if (h != INVALID_HANDLE_VALUE && SetFileTime(h, nullptr, nullptr, &ft)) return true;
  seterrno();
  return false;
}

int anonymoustemp() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) {
    seterrno();
    return -1;
  }
  std::random_device seed;
  std::mt19937 rng(seed());
  for (int tries = 0; tries < 100; ++tries) {
    std::wstring path = std::wstring(folder) + L".segraker." + std::to_wstring(rng());
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, shareall, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      seterrno();
      return -1;
    }
    return descriptorof(h, _O_RDWR);
  }
  errno = EEXIST;
  return -1;
}

CalendarDay localtoday() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay};
}

bool replacefile(const std::string& from, const std::string& to) {
  // Full paths: MoveFileExW takes a relative one from the working folder of
  // the moment, which the run never changes, but spelled out no doubt is left.
  wchar_t fullfrom[32768], fullto[32768];
  if (!GetFullPathNameW(widen(from).c_str(), 32768, fullfrom, nullptr) ||
      !GetFullPathNameW(widen(to).c_str(), 32768, fullto, nullptr))
    return false;
  if (MoveFileExW(fullfrom, fullto, MOVEFILE_REPLACE_EXISTING)) return true;
  seterrno();
  return false;
}

bool removefile(const std::string& path) {
  if (DeleteFileW(widen(path).c_str())) return true;
  seterrno();
  return false;
}

bool syncfile(int fd) {
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  if (FlushFileBuffers(h)) return true;
  seterrno();
  return false;
}

// Windows has no documented call that flushes a folder's names as
// FlushFileBuffers flushes a file; NTFS keeps a rename in its own journal.
bool syncfolder(const std::string&) {
  return true;
}

void guardstandardfiles() {
  for (int fd = 0; fd <= 2; ++fd)
    if (_get_osfhandle(fd) == -1) {
      const int nul = _open("NUL", _O_RDWR | _O_BINARY);
      if (nul >= 0 && nul != fd) {
        _dup2(nul, fd);
        _close(nul);
      }
    }
}
