// The list as JSON Lines (-o nodes.jsonl): one object per node line, with
// the columns of the database's nodes table and, in flaglist, the rows of
// its flags table, written by RapidJSON.
//
// Calling sequence (the run's outputs, scan and publish steps):
//   JsonLines out(fd, name, workers);   fd: the publication's temporary file
//   reader.tap(out)                     every byte of the list goes to take()
//   out.finish()                        the list is whole: written and closed
// and the publication renames the file. Workers: threads that turn the
// lines into JSON beside the scan, a batch of lines each, written out in
// the list's order; 0 does it on the caller's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "read/reader.h"
#include "write/nodelines.h"

class JsonLines : public Tap {
 public:
  // Writes to fd, which it owns from now on; sourcename names the list
  // where its header names no network.
  JsonLines(int fd, std::string sourcename, unsigned workers);
  ~JsonLines();
  JsonLines(const JsonLines&) = delete;
  JsonLines& operator=(const JsonLines&) = delete;

  bool take(std::string_view bytes) override;

  // Writes what is left and closes the file; false when a write or the
  // close failed (errno then says why).
  bool finish();

  // The lines of the list as cut: how many were too long for a row.
  const LineCutter& lines() const { return cutter_; }

  // The errno of the failed write.
  int error() const { return error_; }

  // How many workers fit the machine for a large list.
  static unsigned workersfor(bool threads);

 private:
  struct Batch;

  bool add(std::string_view line, std::uint64_t number);
  bool dispatch();
  void convert(Batch& b) const;
  void work();
  bool writeout(Batch& b);

  int fd_;
  std::string sourcename_;
  std::string network_;
  bool headed_ = false;
  LineCutter cutter_;
  NodeLines places_;           // the place at the end of the lines batched so far
  std::uint64_t batched_ = 0;  // the number of the last line batched

  // The ring of batches: the caller fills batch made_ % size, the workers
  // take them in order, and each is written when the one before it is.
  std::vector<std::unique_ptr<Batch>> ring_;
  std::uint64_t made_ = 0;     // batches handed to the workers
  std::uint64_t taken_ = 0;    // batches a worker has taken
  std::uint64_t written_ = 0;  // batches written (or passed over after a failure)
  bool stop_ = false;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::thread> workers_;
  bool failed_ = false;        // under m_ once the workers run
  int error_ = 0;
};
