/*
 * Turns the names given to -o into open tables and carries them through the run together. The
 * extension picks a database or a JSON Lines file, and the two kinds are kept in separate lists.
 * Open fills those lists, take hands the same bytes to every table, then finish, settle and
 * publish complete them in that order. A step stops at the first table that fails and leaves the
 * sentence for the screen in why_.
 */
#include "write/tables.h"

#include <cerrno>

#include "ascii.h"
#include "messages.h"

TableKind tablekind(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  // A separator after the last dot means the dot belongs to a directory: "runs.db/list" has no
  // extension, while "runs/list.DB" is a database.
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return TableKind::none;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = lowerascii(c);
  if (ext == "db" || ext == "sqlite" || ext == "sqlite3") return TableKind::database;
  if (ext == "jsonl") return TableKind::jsonlines;
  return TableKind::none;
}

std::string badtablename(const std::string& path) {
  return "-o " + path + ": the name tells what to write: .db, .sqlite or .sqlite3 an SQLite database, .jsonl JSON Lines.";
}

Tables::~Tables() = default;

Status Tables::open(const std::vector<std::string>& paths, const FileInfo& source, const std::string& sourcename,
                    bool threads) {
  for (const std::string& path : paths) {
    FileInfo info;
    // Compares the files themselves, not their names, so another path to the source is refused
    // too.
    if (pathinfo(path, info) && samefile(info, source)) {
      why_ = "Cannot open " + path + ": it is the source, which is never written over.";
      return Status::output;
    }
    if (tablekind(path) == TableKind::database) {
      auto db = std::make_unique<Database>();
      if (!db->open(path, sourcename)) {
        why_ = db->why();
        return Status::output;
      }
      dbs_.push_back(std::move(db));
      continue;
    }
    // Whatever is not a database lands here, so the caller must have turned away names of kind
    // none.
    auto json = std::make_unique<Json>();
    json->path = path;
    // Cleared so that a refusal that sets no errno gets the plain sentence below, not the text of
    // some earlier error.
    errno = 0;
    const int fd = json->file.open(path, source);
    if (fd < 0) {
      why_ = errno ? cannot("open", path, errno) : "Cannot open " + path + ": it cannot be written.";
      return Status::output;
    }
    json->out = std::make_unique<JsonLines>(fd, sourcename, JsonLines::workersfor(threads));
    jsons_.push_back(std::move(json));
  }
  return Status::ok;
}

bool Tables::take(std::string_view bytes) {
  for (auto& db : dbs_)
    if (!db->take(bytes)) {
      why_ = db->why();
      return false;
    }
  for (auto& json : jsons_)
    if (!json->out->take(bytes)) {
      why_ = cannot("write", json->path, json->out->error());
      return false;
    }
  return true;
}

Status Tables::finish() {
  for (auto& db : dbs_)
    if (!db->finish()) {
      why_ = db->why();
      return Status::write;
    }
  for (auto& json : jsons_)
    if (!json->out->finish()) {
      why_ = cannot("write", json->path, json->out->error());
      return Status::write;
    }
  return Status::ok;
}

// Only databases have work at this step; JSON Lines files go straight from finish to publish.
Status Tables::settle() {
  for (auto& db : dbs_)
    if (!db->settle()) {
      why_ = db->why();
      return Status::write;
    }
  return Status::ok;
}

Status Tables::publish() {
  for (auto& db : dbs_)
    if (!db->publish()) {
      why_ = db->why();
      return Status::closeoutput;
    }
  for (auto& json : jsons_)
    if (!json->file.publish()) {
      why_ = cannot("write", json->path, errno);
      return Status::closeoutput;
    }
  return Status::ok;
}

namespace {

std::string toolong(const std::string& path, const LineCutter& cut) {
  std::string line = path + " has no row for line " + std::to_string(cut.firsttoolong()) + ", over " +
                     std::to_string(longestline) + " bytes";
  if (cut.toolong() > 1) line += " (nor for " + std::to_string(cut.toolong() - 1) + " more such lines)";
  return line + ".";
}

}  // namespace

std::vector<std::string> Tables::notes() const {
  std::vector<std::string> lines;
  for (const auto& db : dbs_) {
    // A database that kept a newer list gets that line alone, whatever its count of lines too
    // long.
    if (db->older()) {
      lines.push_back(db->olderline());
    } else if (db->lines().toolong() > 0) {
      lines.push_back(toolong(db->path(), db->lines()));
    }
  }
  for (const auto& json : jsons_)
    if (json->out->lines().toolong() > 0) lines.push_back(toolong(json->path, json->out->lines()));
  return lines;
}
