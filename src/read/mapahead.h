// A thread that maps the next window of a file while the scan reads this
// one: mapping a window and taking it down again is a large part of the
// scan of a large file, whose pages all go into the page table and out
// again (measured: see BENCHMARKS.md, "Windows mapped and taken down").
#pragma once

#include <cstddef>
#include <thread>

#include "handoff.h"

// One job at a time, through a Handoff: unmap `drop` (nothing reads it any
// more), then map len bytes of the file at off, populated. The thread never
// touches a mapped byte: populating a window of a file that has shrunk maps
// what there is and raises no SIGBUS; the scan meets the missing pages.
class MapAhead {
 public:
  explicit MapAhead(int fd);
  ~MapAhead();
  MapAhead(const MapAhead&) = delete;
  MapAhead& operator=(const MapAhead&) = delete;

  // Asks for the window at off of len bytes (none when len is 0), after
  // drop of droplen bytes is unmapped; the job before must have been taken.
  void ask(const char* drop, std::size_t droplen, long long off, std::size_t len);

  // The window asked for, once mapped, if it is the one at off of len
  // bytes; else null, and whatever was mapped is unmapped.
  const char* take(long long off, std::size_t len);

 private:
  void run();

  const int fd_;
  // The job and its result: the maker's until it publishes, the thread's
  // until it says it is done.
  const char* drop_ = nullptr;
  std::size_t droplen_ = 0;
  long long off_ = 0;
  std::size_t len_ = 0;
  const char* map_ = nullptr;
  bool stop_ = false;
  bool asked_ = false;  // the maker's: a job is out that take() has not had
  Handoff handoff_;
  std::thread thread_;  // last: it starts once the rest is there
};
