#include "write/jsonlines.h"

#include <cerrno>
#include <cstring>

#include "helperthread.h"
#include "platform/platform.h"

// RapidJSON looks for the characters a string must escape sixteen at a
// time where the CPU has it (every x86-64 has SSE2).
#if defined(__SSE2__) && !defined(SEGRAKER_PORTABLE)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

// A batch is this much of the list, in whole lines: large enough that
// handing it over costs nothing beside turning it into JSON, small enough
// that the ring of them stays a few MiB.
constexpr std::size_t batchsize = 64 * 1024;

}  // namespace

struct JsonLines::Batch {
  std::string in;           // whole lines, each ended by one line feed
  Place place;              // where its first line stands
  std::uint64_t first = 0;  // its first line's number
  rapidjson::StringBuffer out;
  bool ready = false;       // handed over, not yet written
};

unsigned JsonLines::workersfor(bool threads) {
  // The scan and the writer of the extract keep two CPUs busy; beyond
  // six workers the file system takes the bytes no faster (see
  // BENCHMARKS.md, "The list as tables").
  const unsigned cpus = usablecpus();
  if (!threads || cpus <= 2) return 0;
  return std::min(cpus - 2, 6u);
}

JsonLines::JsonLines(int fd, std::string sourcename, unsigned workers) : fd_(fd), sourcename_(std::move(sourcename)) {
  const std::size_t n = workers == 0 ? 1 : workers + 2;
  for (std::size_t k = 0; k < n; ++k) {
    ring_.push_back(std::make_unique<Batch>());
    ring_.back()->in.reserve(batchsize + longestline + 1);
  }
  for (unsigned k = 0; k < workers; ++k) workers_.push_back(startapart([this] { work(); }));
}

JsonLines::~JsonLines() {
  {
    const std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : workers_) t.join();
  if (fd_ >= 0) closefile(fd_);
}

bool JsonLines::take(std::string_view bytes) {
  return cutter_.take(bytes, [this](std::string_view line, std::uint64_t number) { return add(line, number); });
}

bool JsonLines::add(std::string_view line, std::uint64_t number) {
  if (!headed_) {
    network_ = listhead(number == 1 ? line : std::string_view(), sourcename_).network;
    headed_ = true;
  }
  Batch& b = *ring_[made_ % ring_.size()];
  if (b.in.empty()) {
    b.place = places_.place();
    b.first = batched_ + 1;
  }
  // A line left out for its length keeps its number: an empty line.
  for (; batched_ + 1 < number; ++batched_) b.in.push_back('\n');
  b.in.append(line);
  b.in.push_back('\n');
  batched_ = number;
  // Only the lines that open a zone, a region, a net or a hub move the
  // place on, and only they need reading here.
  if (!line.empty() && (line[0] == 'Z' || line[0] == 'R' || line[0] == 'H')) {
    NodeLine n;
    places_.read(line, n);
  }
  return b.in.size() < batchsize || dispatch();
}

bool JsonLines::dispatch() {
  Batch& b = *ring_[made_ % ring_.size()];
  if (workers_.empty()) {
    convert(b);
    const bool ok = writeout(b);
    b.in.clear();
    ++made_;
    return ok;
  }
  std::unique_lock<std::mutex> lock(m_);
  b.ready = true;
  ++made_;
  cv_.notify_all();
  // The next batch to fill must be written out first.
  Batch& next = *ring_[made_ % ring_.size()];
  cv_.wait(lock, [&] { return !next.ready; });
  next.in.clear();
  return !failed_;
}

void JsonLines::work() {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || taken_ < made_; });
    if (stop_) return;
    const std::uint64_t k = taken_++;
    Batch& b = *ring_[k % ring_.size()];
    lock.unlock();
    convert(b);
    lock.lock();
    cv_.wait(lock, [&] { return stop_ || written_ == k; });
    if (stop_) return;
    // Written without the lock, by the one worker whose turn it is.
    const bool failed = failed_;
    lock.unlock();
    const bool ok = failed || writeout(b);
    lock.lock();
    if (!ok) failed_ = true;
    b.ready = false;
    ++written_;
    cv_.notify_all();
  }
}

bool JsonLines::writeout(Batch& b) {
  const int error = writeall(fd_, b.out.GetString(), b.out.GetSize());
  if (error != 0) error_ = error;
  return error == 0;
}

void JsonLines::convert(Batch& b) const {
  using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
  b.out.Clear();
  Writer w(b.out);
  NodeLines lines;
  lines.setplace(b.place);
  std::string scratch;
  std::uint64_t number = b.first;
  const char* p = b.in.data();
  const char* const e = p + b.in.size();
  for (; p < e; ++number) {
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
    const std::string_view line(p, static_cast<std::size_t>(lf - p));
    p = lf + 1;
    NodeLine n;
    if (!lines.read(line, n)) continue;
    const bool utf8 = isutf8(line);
    // Text as it is where it needs no change, which is nearly always.
    const auto text = [&](const char* key, std::string_view raw, bool spaces = false) {
      if (key) w.Key(key);
      if (utf8 && (!spaces || raw.find('_') == std::string_view::npos)) {
        w.String(raw.data(), static_cast<rapidjson::SizeType>(raw.size()));
        return;
      }
      scratch.clear();
      appendtext(scratch, raw, utf8, spaces);
      w.String(scratch.data(), static_cast<rapidjson::SizeType>(scratch.size()));
    };
    const auto number_ = [&](const char* key, long v) {
      w.Key(key);
      if (v < 0) {
        w.Null();
      } else {
        w.Int64(v);
      }
    };
    w.Reset(b.out);
    w.StartObject();
    w.Key("network");
    w.String(network_.data(), static_cast<rapidjson::SizeType>(network_.size()));
    w.Key("lineno");
    w.Uint64(number);
    number_("zone", n.zone);
    number_("region", n.region);
    number_("net", n.net);
    number_("node", n.node);
    number_("hub", n.hub);
    text("keyword", n.keyword);
    text("name", n.name, true);
    text("location", n.location, true);
    text("sysop", n.sysop, true);
    text("phone", n.phone);
    if (n.speedvalue >= 0) {
      number_("speed", n.speedvalue);
    } else if (n.speed.empty()) {
      w.Key("speed");
      w.Null();
    } else {
      text("speed", n.speed);
    }
    text("flags", n.flags);
    text("line", line);
    w.Key("flaglist");
    w.StartArray();
    eachflag(n.flags, [&](std::string_view flag, std::string_view value, bool user) {
      w.StartArray();
      text(nullptr, flag);
      text(nullptr, value);
      w.Int(user ? 1 : 0);
      w.EndArray();
    });
    w.EndArray();
    w.EndObject();
    b.out.Put('\n');
  }
}

bool JsonLines::finish() {
  const bool cut = cutter_.finish([this](std::string_view line, std::uint64_t number) { return add(line, number); });
  Batch& b = *ring_[made_ % ring_.size()];
  if (cut && !b.in.empty()) dispatch();
  if (!workers_.empty()) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return written_ == made_; });
  }
  bool ok = cut && !failed_ && error_ == 0;
  const int saved = error_;
  if (!closefile(fd_) && ok) {
    ok = false;
    error_ = errno;
  }
  fd_ = -1;
  if (saved) errno = saved;
  return ok;
}
