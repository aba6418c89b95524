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

  // Opens what path names for list, the source as opened and not yet read:
  // a diff that must follow it (Status::diffnotfollow when its first line is
  // not the list's), or, where path names no file, a chain of those in
  // path's folder named like its last part: the one that reaches the newest
  // list (by the date its first line states; on equal, by the newest
  // files). A diff for the list reached or a later one that the chain
  // cannot take ends the run (Status::diffnotfollow, or Status::diffdamaged
  // for one that cannot be read as a diff); one for a list older than the
  // one read is passed over. Status::input for a folder or a list's file
  // name (NAME.Z33) that is not there, or a named diff that cannot be
  // opened; Status::read for a named archive that is damaged. Whatever
  // fails, why says which file and why.
  Status open(const std::string& path, Source& list);

  // The list as it stands after the last diff: a stream of the new list,
  // or the source's own reader when none applies.
  Reader& reader() { return current_ ? *current_ : *list_->reader; }

  // The last diff's new list as bytes, for a copy of it and for its CRC
  // check; null when no diff applies.
  Patch* last() { return stages_.empty() ? nullptr : stages_.back().patch.get(); }

  // The diffs applied, in order, as Source::reading names them.
  std::vector<std::string> applied() const;

  // The list's name when a base name found no diff to follow it; empty
  // otherwise.
  const std::string& nonefollows() const { return nonefollows_; }

  // The name of the list as it now stands: the source's, with its
  // extension replaced by the day number the list's first line states, or
  // else by the last diff's, if that is three digits.
  const std::string& listname() const { return listname_; }

  // Whether the source ended with a line that starts with the end-of-file
  // byte, once the diffs are done; a list kept from them ends with it too.
  bool sourceended() const { return !stages_.empty() && stages_.front().patch->oldeof(); }

  // Every nodediff given or found, applied or not: no output may be
  // written over one.
  const std::vector<FileInfo>& inputs() const { return inputs_; }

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
  // and applies it; why_ says what failed. A named one is among inputs().
  Status take(const std::string& path, bool named);
  Status openchain(const std::string& path);

  Source* list_ = nullptr;
  Reader* current_ = nullptr;
  std::string first_;      // the current list's first line, less its line end
  bool hasfirst_ = false;  // whether it has one
  std::vector<Stage> stages_;
  std::string nonefollows_;
  std::vector<FileInfo> inputs_;
  std::string listname_;
  std::string why_;
};

// The day number a list's first line states ("Day number 329"), if any.
std::optional<unsigned> statedday(std::string_view firstline);

// The name of a list that was name (as spelled), now that its first line
// is firstline and the last diff applied was named diffname (empty for
// none).
std::string updatedname(const std::string& name, std::string_view firstline, const std::string& diffname);
