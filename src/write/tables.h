// What -o writes: the list as it stands, as tables a program queries, in
// each file named (a database, or JSON Lines), whatever the criteria. Each
// is fed the list's bytes as the kept list of -w is, and published as the
// extract is: only when the whole run succeeds.
//
// Calling sequence (the run's steps):
//   Tables t;
//   t.open(paths, source, name, threads)   the outputs step
//   reader.tap(t)                          (beside the kept list: see targets.h)
//   t.finish()                             the scan step, the list whole
//   t.settle(), t.publish()                the publish step, after every check
// and the destructor gives up what was not published. A failure leaves
// why() to show before the code's message.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "read/reader.h"
#include "status.h"
#include "write/database.h"
#include "write/jsonlines.h"
#include "write/publish.h"

// The kind a name for -o gives, by its extension (in any case).
enum class TableKind { none, database, jsonlines };
TableKind tablekind(const std::string& path);

// The screen line for a name that is neither.
std::string badtablename(const std::string& path);

class Tables : public Tap {
 public:
  Tables() = default;
  ~Tables();
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;

  // Opens each of paths (each a name tablekind takes); source is the
  // status of the open source, which is never written over; sourcename
  // names the list where its header names no network; threads, whether
  // the JSON may be made on threads of its own.
  Status open(const std::vector<std::string>& paths, const FileInfo& source, const std::string& sourcename,
              bool threads);

  bool take(std::string_view bytes) override;
  // The list is whole.
  Status finish();
  Status settle();
  Status publish();

  // Why the last step failed, for the screen; empty when the library or
  // the system said nothing.
  const std::string& why() const { return why_; }

  // The lines that say a database kept a newer list, or that lines too
  // long for a row have none, for the screen.
  std::vector<std::string> notes() const;

 private:
  struct Json {
    std::string path;
    Publication file;
    std::unique_ptr<JsonLines> out;
  };
  std::vector<std::unique_ptr<Database>> dbs_;
  std::vector<std::unique_ptr<Json>> jsons_;
  std::string why_;
};
