// Byte sources made up in memory for the reader and scan tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "read/reader.h"

// The bytes of a string, at most `most` at a time, as a pipe would give them;
// quick, they come as a file's do, and the scan then takes its threads.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string bytes, std::size_t most = static_cast<std::size_t>(-1), bool quick = false)
      : bytes_(std::move(bytes)), most_(most), quick_(quick) {}
  long read(char* buf, std::size_t n) override {
    const std::size_t k = std::min({n, most_, bytes_.size() - at_});
    std::memcpy(buf, bytes_.data() + at_, k);
    at_ += k;
    return static_cast<long>(k);
  }
  bool quick() const override { return quick_; }

 private:
  std::string bytes_;
  std::size_t most_;
  bool quick_;
  std::size_t at_ = 0;
};

// size bytes, byte k being at(k), made as they are read; and the largest
// single read asked for, to show what a reader holds.
class MadeSource : public ByteSource {
 public:
  MadeSource(unsigned long long size, std::function<char(unsigned long long)> at)
      : size_(size), at_(std::move(at)) {}
  long read(char* buf, std::size_t n) override {
    largest = std::max(largest, n);
    const std::size_t k = static_cast<std::size_t>(std::min<unsigned long long>(n, size_ - pos_));
    for (std::size_t i = 0; i < k; ++i) buf[i] = at_(pos_ + i);
    pos_ += k;
    return static_cast<long>(k);
  }
  std::size_t largest = 0;

 private:
  unsigned long long size_, pos_ = 0;
  std::function<char(unsigned long long)> at_;
};
