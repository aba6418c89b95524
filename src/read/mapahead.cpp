/*
 * Maps file windows on a helper thread: ask() fills in a job and publishes it, run() carries it
 * out, and take() waits before reading the result.
 */
#include "read/mapahead.h"

#include "helperthread.h"
#include "platform/platform.h"

MapAhead::MapAhead(int fd) : fd_(fd), thread_(startapart([this] { run(); })) {}

MapAhead::~MapAhead() {
  handoff_.waitdone();
  if (map_) unmapview(map_, len_);
  stop_ = true;
  handoff_.publish();
  thread_.join();
}

void MapAhead::ask(const char* drop, std::size_t droplen, long long off, std::size_t len) {
  drop_ = drop;
  droplen_ = droplen;
  off_ = off;
  len_ = len;
  asked_ = true;
  handoff_.publish();
}

const char* MapAhead::take(long long off, std::size_t len) {
  if (!asked_) return nullptr;
  asked_ = false;
  handoff_.waitdone();
  const char* const m = map_;
  // The window is now the caller's to unmap; the destructor must not find it here.
  map_ = nullptr;
  if (m && (off_ != off || len_ != len)) {
    unmapview(m, len_);
    return nullptr;
  }
  return m;
}

void MapAhead::run() {
  for (std::uint32_t seen = 0;;) {
    seen = handoff_.waitjobs(seen);
    // Tested before drop_, which still names the last job's window, already unmapped.
    if (stop_) return;
    if (drop_) unmapview(drop_, droplen_);
    map_ = len_ > 0 ? mapview(fd_, off_, len_) : nullptr;
    handoff_.done(seen);
  }
}
