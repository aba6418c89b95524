// What a run writes, each a Target: the extract, the list that -w keeps,
// the tables of -o. The run opens its targets once, in the order they are
// put in place, and takes them all through one sequence:
//
//   tap()        what takes every byte of the list as it stands, as the
//                reader brings it in (the kept list, the tables); none for
//                the extract, which the scan writes
//   finish(eof)  the list has been read whole; eof: the list read ended
//                with a line that starts with the end-of-file byte
//   settle()     closed, and on the disk where it must be, after every
//                check of the run; nothing is in place yet
//   publish()    put in place: every target in turn, with the interrupts
//                held, so that a signal leaves all of them old or all new
//   published()  after all are in place
//
// A target's destructor takes back what it did not publish. A step that
// fails returns the status the run ends with, and leaves why() to show
// before the code's message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "read/reader.h"
#include "status.h"
#include "write/keptlist.h"
#include "write/publish.h"
#include "write/sink.h"
#include "write/tables.h"

class Target {
 public:
  virtual ~Target() = default;
  virtual Tap* tap() { return nullptr; }
  virtual Status finish(bool) { return Status::ok; }
  virtual Status settle() = 0;
  virtual Status publish() = 0;
  virtual void published() {}
  // Why the step that failed did; empty when nothing is known.
  virtual std::string why() const = 0;
  // Lines of what it did, for the screen once the run is done.
  virtual std::vector<std::string> notes() const { return {}; }
};

// An output of a file of its own, written through a Sink and put in place
// by a Publication: the extract and the kept list.
class FileTarget : public Target {
 public:
  Status publish() override;
  std::string why() const override;

 protected:
  // Closes the Sink: Status::closeoutput, with why, when that fails.
  Status close();

  Publication file_;
  std::string path_;
  std::unique_ptr<Sink> out_;
  std::string why_;
};

// The extract. Where it is a stream, or written in place and the run may
// refuse it, and every input can be read twice, a first pass only counts
// it (writing nothing anywhere), and the second writes it with the CRC put
// into line 1 as it passes; otherwise one pass writes it and the CRC is
// patched in at its end.
class Extract : public FileTarget {
 public:
  // Opens the extract named path; source is the status of the open
  // source. mayrefuse: the run may refuse the extract after its first
  // byte (-c, -u); readagain: every input can be read twice. False when it
  // cannot be opened (why() says why).
  bool open(const std::string& path, const FileInfo& source, bool mayrefuse, bool readagain);

  // Whether this pass only counts the extract.
  bool counting() const { return counting_; }
  // Whether the extract is the program's own standard output.
  bool isscreen() const { return file_.isscreen(); }

  // Where this pass writes the extract.
  Sink& sink() { return *out_; }

  // Before the first byte of a pass that writes: a file written in place
  // is cut to nothing only now.
  Status start();

  // The pass that counted is done, its CRC field at field: the next one
  // writes, with that CRC in line 1.
  void counted(Offset field);

  // The CRC in place, once the body is written: patched at field, or, on
  // the pass after the counting one, checked to be the one put into line 1.
  // refused: a status the run ends with anyway, which a stream that cannot
  // be patched ends with too.
  Status placecrc(Offset field, Status refused);

  Status settle() override { return close(); }

  ~Extract() override;

 private:
  int fd_ = -1;            // the extract's descriptor, the Sink's once it writes
  bool counting_ = false;  // this pass only counts
  bool twopasses_ = false;
  std::uint64_t field_ = 0;
  std::uint16_t crc_ = 0;
  std::uint64_t size_ = 0;
};

// The list as it stands, as the hub publishes it, kept under path.
class Kept : public FileTarget {
 public:
  // Opens the kept list named path (a name for the list, not a folder);
  // source is the status of the open source. time: the modification time
  // it is to have, the newest file it was made from's.
  bool open(const std::string& path, const FileInfo& source, const FileTime& time);

  Tap* tap() override { return copy_.get(); }
  Status finish(bool eof) override;
  Status settle() override;
  void published() override { file_.synced(); }

 private:
  FileTime time_;
  std::unique_ptr<KeptList> copy_;
};

// -o: the list as tables, in each file named.
class TablesTarget : public Target {
 public:
  Status open(const std::vector<std::string>& paths, const FileInfo& source, const std::string& sourcename,
              bool threads);
  Tap* tap() override { return &tables_; }
  Status finish(bool) override { return tables_.finish(); }
  Status settle() override { return tables_.settle(); }
  Status publish() override { return tables_.publish(); }
  std::string why() const override { return tables_.why(); }
  std::vector<std::string> notes() const override { return tables_.notes(); }

 private:
  Tables tables_;
};

// The run's targets, in the order they are put in place.
class Targets {
 public:
  void add(std::unique_ptr<Target> t) { all_.push_back(std::move(t)); }

  // The taps of them all, one after the other, for the reader; null when
  // none takes the list.
  Tap* tap();

  Status finish(bool eof);

  // settle() for each, then publish() for each with the interrupts held,
  // then published(). The one that failed is failed().
  Status publish();

  const Target* failed() const { return failed_; }
  // The first that says why something failed.
  std::string why() const;
  std::vector<std::string> notes() const;

 private:
  // Every byte to each tap in turn.
  class Tee : public Tap {
   public:
    std::vector<Tap*> taps;
    bool take(std::string_view bytes) override;
  };

  std::vector<std::unique_ptr<Target>> all_;
  Tee tee_;
  const Target* failed_ = nullptr;
};
