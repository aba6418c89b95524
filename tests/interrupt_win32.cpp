// Control-C on Windows, sent twice to a run that waits for its source in
// the middle of writing its extract: the run must end with the status of
// a run Control-C ended, leave last week's extract as it was, and leave
// no temporary file behind.
//
//   interrupt_win32 SEGRAKER.EXE
//
// The source is a named pipe that this program feeds a first line and a
// zone and then holds open, so the run is certain to be inside its
// extract when the interrupt comes. The exit status is 0 when all holds,
// 1 when something does not, and 77 (skipped) when there is no console to
// send Control-C through.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "interrupt: %s\n", what);
    ++failures;
  }
}

BOOL WINAPI keepgoing(DWORD) {
  return TRUE;  // this program sends the interrupt; it is not meant for it
}

std::vector<std::wstring> entries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

std::string contents(const std::wstring& path) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "(cannot be read)";
  std::string s(4096, '\0');
  DWORD n = 0;
  ReadFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
  CloseHandle(h);
  s.resize(n);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: interrupt_win32 SEGRAKER.EXE\n");
    return 2;
  }
  SetConsoleCtrlHandler(keepgoing, TRUE);
  const std::wstring id = std::to_wstring(GetCurrentProcessId());
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  const std::wstring folder = std::wstring(tmp) + L"segraker-interrupt-" + id;
  if (!CreateDirectoryW(folder.c_str(), nullptr)) return 2;
  const std::wstring extract = folder + L"\\seg.txt";
  const std::string lastweek = "last week\r\n";
  {
    const HANDLE h = CreateFileW(extract.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    DWORD n = 0;
    WriteFile(h, lastweek.data(), static_cast<DWORD>(lastweek.size()), &n, nullptr);
    CloseHandle(h);
  }

  // Two instances of the pipe: one for the look the program takes at the
  // path first, one for its read. Each is fed the same start and then
  // held open, so the read waits for more.
  const std::wstring pipe = L"\\\\.\\pipe\\segraker-interrupt-" + id;
  const std::string start = ";A Test list : 00000\r\nZone,7,Lantern_Coast,Harbourmouth,Sysop,7-100-555-0100,300\r\n";
  HANDLE instance[2];
  std::thread feeders[2];
  for (int k = 0; k < 2; ++k) {
    instance[k] = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 1 << 16, 1 << 16, 0, nullptr);
    if (instance[k] == INVALID_HANDLE_VALUE) return 2;
    feeders[k] = std::thread([h = instance[k], &start] {
      if (ConnectNamedPipe(h, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
        DWORD n = 0;
        WriteFile(h, start.data(), static_cast<DWORD>(start.size()), &n, nullptr);
      }
    });
  }

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                  OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = null;
  const int n = MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, nullptr, 0);
  std::wstring program(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, program.data(), n);
  program.resize(program.size() - 1);
  std::wstring line = L"\"" + program + L"\" -s " + pipe + L" -d seg.txt Z7";
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &si, &pi)) {
    std::fprintf(stderr, "interrupt: cannot start %s\n", argv[1]);
    return 2;
  }

  // The temporary extract appears beside last week's once the run has
  // begun to write.
  bool writing = false;
  for (int waited = 0; waited < 30000 && !writing; waited += 5) {
    if (WaitForSingleObject(pi.hProcess, 5) == WAIT_OBJECT_0) break;
    writing = entries(folder).size() > 1;
  }
  check(writing, "the run never began its extract");

  bool sent = false;
  if (writing) {
    sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    // A second interrupt while the first is cleaning up changes nothing.
    if (sent) GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  }
  if (!sent) TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(null);
  // A feeder still waiting for a client is released by one that connects
  // and goes.
  for (int k = 0; k < 2; ++k) {
    const HANDLE client = CreateFileW(pipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  }
  for (std::thread& t : feeders) t.join();
  for (const HANDLE h : instance) CloseHandle(h);

  if (writing && !sent) {
    std::fprintf(stderr, "interrupt: no console to send Control-C through\n");
    failures = -1;
  } else if (writing) {
    char status[64];
    std::snprintf(status, sizeof status, "ended with status 0x%lx, not 0xc000013a", static_cast<unsigned long>(code));
    check(code == STATUS_CONTROL_C_EXIT, status);
    check(contents(extract) == lastweek, "last week's extract changed");
    const std::vector<std::wstring> left = entries(folder);
    check(left.size() == 1 && left[0] == L"seg.txt", "something besides last week's extract is left");
  }
  for (const std::wstring& name : entries(folder)) DeleteFileW((folder + L"\\" + name).c_str());
  RemoveDirectoryW(folder.c_str());
  if (failures < 0) return 77;
  return failures == 0 ? 0 : 1;
}
