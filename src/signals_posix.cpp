#include "signals.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "messages.h"
#include "status.h"

namespace {

const int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

// The files to remove. A handler reads them, so each is set and cleared
// whole.
std::atomic<const char*> files[droppable];
static_assert(std::atomic<const char*>::is_always_lock_free);

// The first handler that ends the run removes the files; one that comes on
// another thread meanwhile (a fault beside an interrupt) waits for it to be
// done, so that the process never ends with a file still there.
std::atomic<bool> dropping{false};
std::atomic<bool> dropped{false};

void dropall() noexcept {
  if (dropping.exchange(true)) {
    const timespec pause = {0, 1000 * 1000};
    while (!dropped.load()) nanosleep(&pause, nullptr);
    return;
  }
  for (std::atomic<const char*>& f : files)
    if (const char* name = f.exchange(nullptr)) unlink(name);
  dropped = true;
}

extern "C" void oninterrupt(int sig) {
  dropall();
  // Raised again with the default action: the signal is blocked while the
  // handler runs, so it is taken as the handler returns, and ends the
  // process as it would have without a handler.
  signal(sig, SIG_DFL);
  raise(sig);
}

void catchinterrupts() {
  for (int sig : interrupts) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa = {};
    sa.sa_handler = oninterrupt;
    sigemptyset(&sa.sa_mask);
    for (int other : interrupts) sigaddset(&sa.sa_mask, other);
    sigaction(sig, &sa, nullptr);
  }
}

// Set before the handler is installed: it calls nothing that is not
// async-signal-safe.
const char* faulttext = nullptr;
std::size_t faultlen = 0;
int faultfd = STDOUT_FILENO;
std::atomic<bool> faulted{false};

extern "C" void onsourcefault(int) {
  // The CRC thread reads the same pages as the scan: both may fault. The
  // first ends the run; the other waits here to be ended with it.
  if (faulted.exchange(true))
    for (;;) pause();
  dropall();
  if (write(faultfd, "\n", 1) == 1) {
    const ssize_t ignored = write(faultfd, faulttext, faultlen);
    (void)ignored;
  }
  _exit(static_cast<int>(Status::read));
}

}  // namespace

void faultmessagesto(int fd) {
  faultfd = fd;
}

void ignorewritesignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

HoldInterrupts::HoldInterrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : interrupts) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

HoldInterrupts::~HoldInterrupts() {
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

int droponsignal(const char* path) {
  static bool caught = false;
  if (!caught) {
    caught = true;
    catchinterrupts();
  }
  for (int slot = 0; slot < droppable; ++slot) {
    const char* none = nullptr;
    if (files[slot].compare_exchange_strong(none, path)) return slot;
  }
  return -1;
}

void forgetdrop(int slot) {
  if (slot >= 0) files[slot] = nullptr;
}

namespace {
int guards = 0;                 // SourceFaultGuards that live
struct sigaction beforeguards;  // the handler they replaced
bool installed = false;
}  // namespace

SourceFaultGuard::SourceFaultGuard(bool mapped) {
  if (!mapped) return;
  counted_ = true;
  if (guards++ > 0) return;
  faulttext = errmessage(static_cast<int>(Status::read));
  faultlen = std::strlen(faulttext);
  struct sigaction sa = {};
  sa.sa_handler = onsourcefault;
  // An interrupt must not come in on top of the fault's clean-up, which it
  // would wait for on the same thread.
  sigemptyset(&sa.sa_mask);
  for (int sig : interrupts) sigaddset(&sa.sa_mask, sig);
  installed = sigaction(SIGBUS, &sa, &beforeguards) == 0;
}

SourceFaultGuard::~SourceFaultGuard() {
  if (!counted_ || --guards > 0) return;
  if (installed) sigaction(SIGBUS, &beforeguards, nullptr);
  installed = false;
}
