// The signal policy on Windows, where an interrupt is a console event
// (Control-C, Control-Break, the console window closed) that the system
// hands to a thread of its own: that thread removes the files not yet
// published and ends the process at once, with the status Windows gives a
// run that Control-C ended. Holding the interrupts is holding that thread
// off the files while they change hands. Nothing is mapped, so there is no fault
// to guard against.
#include <windows.h>

#include <mutex>
#include <string>

#include "signals.h"

namespace {

std::recursive_mutex& held() {
  static std::recursive_mutex m;
  return m;
}

const char* files[droppable] = {};

BOOL WINAPI onconsole(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
      event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
    return FALSE;
  held().lock();
  for (const char*& f : files)
    if (f) {
      // Opened with delete sharing: the file goes even while still open.
      const std::string name = f;
      const int n = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
      std::wstring w(static_cast<std::size_t>(n), L'\0');
      MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, w.data(), n);
      DeleteFileW(w.c_str());
      f = nullptr;
    }
  // Not ExitProcess: that runs the C library's exit handlers, which could
  // wait for a lock the interrupted thread holds. A run that a signal ends
  // flushes nothing either.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

void ignorewritesignals() {}

// No file is mapped on Windows: no fault has a message.
void faultmessagesto(int) {}

HoldInterrupts::HoldInterrupts() {
  held().lock();
}

HoldInterrupts::~HoldInterrupts() {
  held().unlock();
}

// The console thread reads the list: it changes only while that thread is
// held off.
int droponsignal(const char* path) {
  const std::lock_guard<std::recursive_mutex> hold(held());
  static bool caught = false;
  if (!caught) {
    caught = true;
    SetConsoleCtrlHandler(onconsole, TRUE);
  }
  for (int slot = 0; slot < droppable; ++slot)
    if (!files[slot]) {
      files[slot] = path;
      return slot;
    }
  return -1;
}

void forgetdrop(int slot) {
  const std::lock_guard<std::recursive_mutex> hold(held());
  if (slot >= 0) files[slot] = nullptr;
}

SourceFaultGuard::SourceFaultGuard(bool) {}

SourceFaultGuard::~SourceFaultGuard() {}
