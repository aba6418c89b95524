// What -u means: the nodediffs that bring the source up to date before it
// is cut, one named file or, for a base name, a chain of the diffs of that
// name in its folder, planned before any is applied. Each is applied as the
// scan reads (see nodediff.h), so the list after the last one is a stream
// too.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "read/nodediff.h"
#include "read/reader.h"
#include "read/source.h"
#include "status.h"

class Updates {
 public:
  Updates() = default;
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  // Applies the diffs at paths, in order, to list, the source as opened and
  // not yet read: each must follow the list as it stands before it
  // (Status::diffnotfollow when its first line is not that list's). Each is
  // applied as the scan reads; a long chain goes in rounds of `round`
  // diffs, each round's list kept in a temporary file that is read by the
  // next, so that memory and descriptors stay fixed whatever its length.
  // Status::input for a diff that cannot be opened, Status::read for one in
  // a damaged archive, Status::diffdamaged for a diff found damaged, and
  // whatever a round's writing meets; why says which file and why.
  Status open(const std::vector<std::string>& paths, Source& list);

  // How many diffs are applied at once, at most.
  static constexpr std::size_t round = 16;

  // The list as it stands after the last diff: a stream of the new list,
  // or the source's own reader when none applies.
  Reader& reader() { return current_ ? *current_ : *base_; }

  // The last diff's new list as bytes, for a copy of it and for its CRC
  // check; null when no diff applies.
  Patch* last() { return stages_.empty() ? nullptr : stages_.back().patch.get(); }

  // The diffs applied, in order, as Source::reading names them.
  const std::vector<std::string>& applied() const { return applied_; }

  // The modification time of the newest diff applied (none: the oldest
  // time there is).
  const FileTime& newest() const { return newest_; }

  // The name of the list as it now stands: the source's, with its
  // extension replaced by the day number the list's first line states, or
  // else by the last diff's, if that is three digits.
  const std::string& listname() const { return listname_; }

  // Whether the source ended with a line that starts with the end-of-file
  // byte, once the diffs are done; a list kept from them ends with it too.
  bool sourceended() const { return rounds_ > 0 ? eof_ : !stages_.empty() && stages_.front().patch->oldeof(); }

  // Why a diff cannot be read, for an archive that says so, or why the
  // first diff found damaged is (see Patch::why); empty when neither says.
  std::string why() const;

 private:
  struct Stage {
    std::unique_ptr<Source> diff;
    std::unique_ptr<Patch> patch;
    std::unique_ptr<Reader> reader;  // of the list that patch makes
  };

  Status apply(std::unique_ptr<Source> diff);
  // Opens the diff at path, checks that it follows the list as it stands
  // and applies it; why_ says what failed.
  Status take(const std::string& path);
  // Writes the list as it stands to a temporary file, which is read from
  // now on, and lets go of the diffs that made it.
  Status collapse();

  Source* list_ = nullptr;
  Reader* base_ = nullptr;       // what the first stage reads: the source, or the last round's list
  std::unique_ptr<Source> kept_; // the last round's list, in a temporary file
  std::size_t rounds_ = 0;       // rounds written
  bool eof_ = false;             // the source ended with its end-of-file line (known once a round is written)
  Reader* current_ = nullptr;
  std::string first_;      // the current list's first line, less its line end
  bool hasfirst_ = false;  // whether it has one
  std::vector<Stage> stages_;
  std::vector<std::string> applied_;
  std::string lastdiff_;  // the file name of the last diff applied
  FileTime newest_;
  std::string listname_;
  std::string why_;
};

// The day number a list's first line states ("Day number 329"), if any.
std::optional<unsigned> statedday(std::string_view firstline);

// The name of a list that was name (as spelled), now that its first line
// is firstline and the last diff applied was named diffname (empty for
// none).
std::string updatedname(const std::string& name, std::string_view firstline, const std::string& diffname);
