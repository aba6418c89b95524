// Running the program on Windows: CreateProcessW, with the standard
// handles on files and the null device, and a command line quoted as the
// program's CommandLineToArgvW splits it again.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "runner.h"

const char* const bannersystem = "Windows";
const char* const nulldevice = "NUL";

namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument as CommandLineToArgvW reads it back: quoted, a quote
// escaped, and the backslashes before a quote (or the closing one)
// doubled; nothing else is special.
std::wstring quoted(const std::wstring& arg) {
  std::wstring q = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++slashes;
      ++i;
    }
    if (i == arg.size()) {
      q.append(slashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      q.append(slashes * 2 + 1, L'\\');
    } else {
      q.append(slashes, L'\\');
    }
    q += arg[i];
  }
  return q + L"\"";
}

HANDLE inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const HANDLE h = CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  return h;
}

// The environment of this process with the settings of env in place of
// its own, as CreateProcessW takes it: NAME=VALUE strings, each ended by a
// NUL, and one more NUL at the end.
std::wstring environmentwith(const std::vector<std::string>& env) {
  std::wstring block;
  wchar_t* const all = GetEnvironmentStringsW();
  for (const wchar_t* e = all; *e; e += wcslen(e) + 1) {
    const std::wstring_view inherited = e;
    bool replaced = false;
    for (const std::string& mine : env) {
      const std::wstring w = widen(mine);
      if (inherited.substr(0, inherited.find(L'=', 1) + 1) == std::wstring_view(w).substr(0, w.find(L'=') + 1))
        replaced = true;
    }
    if (!replaced) block.append(inherited) += L'\0';
  }
  FreeEnvironmentStringsW(all);
  for (const std::string& mine : env) block.append(widen(mine)) += L'\0';
  return block += L'\0';
}

}  // namespace

void setmodified(const std::string& path, long long sec, long nsec) {
  const unsigned long long ticks = static_cast<unsigned long long>(sec) * 10000000ULL +
                                   static_cast<unsigned long long>(nsec) / 100 + 116444736000000000ULL;
  const FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const HANDLE h = CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                               FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool set = h != INVALID_HANDLE_VALUE && SetFileTime(h, nullptr, &t, &t);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!set) throw std::runtime_error("cannot set the time of " + path);
}

void setenvironment(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

std::FILE* tempstream() {
  std::random_device seed;
  std::mt19937_64 rng(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = (base / ("segraker-" + std::to_string(rng()) + ".tmp")).wstring();
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    std::FILE* f = fd < 0 ? nullptr : _fdopen(fd, "w+b");
    if (f) return f;
    if (fd >= 0) _close(fd); else CloseHandle(h);
  }
  throw std::runtime_error("cannot make a temporary file");
}

int makepipe(int fds[2]) {
  return _pipe(fds, 1 << 20, _O_BINARY);
}

std::string screentext(const std::string& written) {
  std::string text;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\r' && i + 1 < written.size() && written[i + 1] == '\n') continue;
    if (written[i] == '\n' && (i == 0 || written[i - 1] != '\r'))
      ADD_FAILURE() << "a screen line ends in LF alone at byte " << i;
    text += written[i];
  }
  return text;
}

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 rng(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path p = base / ("segraker-test-" + std::to_string(rng() % 1000000000));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) {
      const std::u8string u = p.u8string();
      path_.assign(u.begin(), u.end());
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

RunResult runsegraker(const std::string& dir, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& binary) {
  const std::string outpath = dir + "/.stdout";
  const std::string errpath = dir + "/.stderr";
  std::wstring line = quoted(widen(binary));
  for (const std::string& a : args) line += L" " + quoted(widen(a));
  std::wstring block = environmentwith(env);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inheritable(nulldevice, GENERIC_READ, OPEN_EXISTING);
  si.hStdOutput = inheritable(outpath, GENERIC_WRITE, CREATE_ALWAYS);
  si.hStdError = inheritable(errpath, GENERIC_WRITE, CREATE_ALWAYS);
  PROCESS_INFORMATION pi{};
  // wine, busy with many tests at once, now and then fails a start that
  // succeeds a moment later; a start that keeps failing fails the test.
  BOOL started = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(200 * attempt);
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                             widen(dir).c_str(), &si, &pi);
    if (!started) error = GetLastError();
  }
  CloseHandle(si.hStdInput);
  CloseHandle(si.hStdOutput);
  CloseHandle(si.hStdError);
  if (!started) throw std::runtime_error("cannot start " + binary + ": error " + std::to_string(error));
  if (error != 0) std::fprintf(stderr, "started %s after a failed start (error %lu)\n", binary.c_str(), error);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  RunResult r;
  r.status = static_cast<int>(code);
  r.out = screentext(readfile(outpath));
  r.err = screentext(readfile(errpath));
  DeleteFileW(widen(outpath).c_str());
  DeleteFileW(widen(errpath).c_str());
  return r;
}
