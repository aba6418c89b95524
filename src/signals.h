// The run's whole policy on signals, written in one place (signals_posix.cpp; on
// Windows, where interrupts are console events, signals_win32.cpp):
// - SIGPIPE and SIGXFSZ are ignored, so that a closed pipe or a file-size
//   limit is a write that fails, for the screen and the extract alike, and
//   the run ends as its status says.
// - SIGINT, SIGTERM and SIGHUP remove the files a run has not yet published
//   and then end the process by the same signal, so that a shell sees
//   128 + n and a supervisor a process killed. One that the caller ignores
//   stays ignored. Helper threads start with the three blocked (see
//   HoldInterrupts), so the handler runs on the run's own thread, and while
//   it runs the other two are held: a second signal waits until the files
//   are gone.
// - SIGBUS while a mapped source is read (SourceFaultGuard): the file
//   shrank under the map. Whichever threads fault, the message of
//   Status::read is written once, the files are removed and the process ends
//   with that status.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

// Called first in a run: the write signals become failing writes.
void ignorewritesignals();

// Where the message of a source that shrinks under its map goes: standard
// output (fd 1) unless the screen says otherwise, as it does when the
// extract is standard output. Before any SourceFaultGuard is made.
void faultmessagesto(int fd);

// While it lives, the calling thread holds back SIGINT, SIGTERM and SIGHUP:
// around a change of the files to remove, and around the start of a helper
// thread, which keeps them blocked for its whole life.
class HoldInterrupts {
 public:
  HoldInterrupts();
  ~HoldInterrupts();
  HoldInterrupts(const HoldInterrupts&) = delete;
  HoldInterrupts& operator=(const HoldInterrupts&) = delete;

 private:
#ifndef _WIN32
  sigset_t old_;
#endif
};

// How many files can wait for removal at once: the extract, the kept
// list and JSON Lines files of -o.
constexpr int droppable = 8;

// Names path, a file that the run has not yet published, as one that a
// signal which ends the run removes first; path must stay as it is until
// it is forgotten. The first call catches the interrupts. Returns the
// slot to forget it by, or -1 when every slot is taken. Call with the
// interrupts held, so that no signal sees the file made but not named.
int droponsignal(const char* path);

// The file of slot is published or removed: no signal removes it now.
// Also with the interrupts held. A slot of -1 is no slot.
void forgetdrop(int slot);

// While one lives, a mapped source that shrinks under the reader (SIGBUS)
// ends the run as described above instead of killing it; when the last one
// ends, the handler that was there before is back. Does nothing unless
// mapped. Each mapped Reader holds one for its life, so that guards come
// and go with readers in any order (a list's reader is replaced while the
// next one lives); made and ended on the run's own thread only.
// Only write(2), unlink(2) and _exit are used in the handler, so what the
// screen's stream still held may be lost then.
class SourceFaultGuard {
 public:
  explicit SourceFaultGuard(bool mapped);
  ~SourceFaultGuard();
  SourceFaultGuard(const SourceFaultGuard&) = delete;
  SourceFaultGuard& operator=(const SourceFaultGuard&) = delete;

 private:
  bool counted_ = false;
};
