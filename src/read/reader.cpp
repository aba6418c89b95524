#include "read/reader.h"

#include <algorithm>
#include <cerrno>

#include "platform/platform.h"
#include "signals.h"

namespace {

// Enough for the longest thing a caller takes at once without asking:
// reserve() sets more.
constexpr std::size_t leastsize = 16;

// A regular file from its start, that a map may show: its size, else -1.
long long mappable(int fd) {
  FileInfo info;
  if (!descinfo(fd, info) || info.kind != FileInfo::regular || info.size <= 0 || pagesize() == 0 || position(fd) != 0)
    return -1;
  return info.size;
}

}  // namespace

long FdSource::read(char* buf, std::size_t n) {
  return readfrom(fd_, buf, n);
}

bool FdSource::quick() const {
  FileInfo info;
  return descinfo(fd_, info) && info.kind == FileInfo::regular;
}

Reader::Reader(int fd, std::size_t blocksize, Use use) : fdsource_(fd) {
  const long long size = mappable(fd);
  const Choice c = choice(use, size);
  threads_ = c.threads;
  choose(fd, blocksize ? blocksize : c.blocksize, size, c.way);
}

Reader::Reader(int fd, std::size_t blocksize, Way way, bool threads) : fdsource_(fd), threads_(threads) {
  choose(fd, blocksize, mappable(fd), way);
}

Reader::Reader(ByteSource& source, std::size_t blocksize) : fdsource_(-1), feed_(bufferedfeed(source, blocksize)) {
  reserve(leastsize);
}

Reader::~Reader() = default;

void Reader::choose(int fd, std::size_t blocksize, long long size, Way way) {
  if (size > 0) feed_ = mappedfeed(fd, size, way, blocksize, threads_, fdsource_);
  if (feed_) {
    guard_ = std::make_unique<SourceFaultGuard>(true);
  } else {
    feed_ = bufferedfeed(fdsource_, blocksize);
  }
  reserve(leastsize);
}

void Reader::reserve(std::size_t n) {
  reserved_ = std::max(reserved_, n);
  feed_->reserve(n);
}

std::size_t Reader::mappedahead() const {
  std::size_t n = feed_->mappedahead();
  for (const auto& f : gaveup_) n += f->mappedahead();
  return n;
}

bool Reader::drain() {
  for (;;) {
    consume(buffer().size());
    const Fill r = fill();
    if (r == end) return true;
    if (r == error) return false;
  }
}

Reader::Fill Reader::fill() {
  if (eof_) return end;
  const bool all = !feed_->keeps();
  for (auto h = holders_.rbegin(); h != holders_.rend(); ++h) (*h)->letgo(all);
  for (;;) {
    const long long at = offset_ + static_cast<long long>(begin_);
    Span span{data_, end_, offset_};
    const Feed::Fill r = feed_->fill(at, buffer(), span);
    if (r == Feed::full) return full;
    if (r == Feed::giveup) {
      // The one change of way part way (see feed.h). The feed that gave
      // way keeps what it mapped to the reader's end, for what still
      // reads the bytes of its last span.
      std::unique_ptr<Feed> next = feed_->next(at, end_ - begin_);
      if (!next) {
        failure_ = Status::read;
        error_ = errno;
        return error;
      }
      gaveup_.push_back(std::move(feed_));
      feed_ = std::move(next);
      feed_->reserve(reserved_);
      continue;
    }
    data_ = span.data;
    offset_ = span.offset;
    begin_ = static_cast<std::size_t>(at - offset_);
    end_ = span.size;
    if (r == Feed::end) {
      eof_ = true;
      return end;
    }
    if (r == Feed::error) {
      error_ = errno;
      failure_ = feed_->failure();
      return error;
    }
    // Spans overlap by what was unread: only what is new goes to a tap.
    const long long spanend = offset_ + static_cast<long long>(end_);
    if (tap_ && spanend > tapped_) {
      const std::size_t from = static_cast<std::size_t>(std::max(0LL, tapped_ - offset_));
      if (!tap_->take(std::string_view(data_ + from, end_ - from))) {
        tapfailed_ = true;
        return error;
      }
      tapped_ = spanend;
    }
    return more;
  }
}

bool Reader::tap(Tap& copy) {
  tap_ = &copy;
  tapped_ = offset_ + static_cast<long long>(end_);
  if (copy.take(buffer())) return true;
  tapfailed_ = true;
  return false;
}

Reader::Hold::Hold(Reader& in, Holder& h) : in_(in), h_(h) {
  in_.holders_.push_back(&h_);
}

Reader::Hold::~Hold() {
  std::erase(in_.holders_, &h_);
}
