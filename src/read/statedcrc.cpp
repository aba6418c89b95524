#include "read/statedcrc.h"

#include <algorithm>

namespace {

constexpr std::size_t fieldsize = 5;

}  // namespace

bool StatedCrc::Keep::operator()(std::string_view data) const {
  last->append(data.substr(data.size() - std::min(data.size(), fieldsize)));
  if (last->size() > fieldsize) last->erase(0, last->size() - fieldsize);
  return true;
}

std::optional<unsigned> StatedCrc::value() const {
  if (!any_ || last_.size() < fieldsize) return std::nullopt;
  unsigned value = 0;
  for (const char c : last_) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::optional<unsigned> statedcrc(std::optional<std::string_view> firstline) {
  StatedCrc s;
  if (firstline) s.add(*firstline);
  return s.value();
}

bool crcholds(std::uint16_t computed, std::optional<unsigned> stated) {
  return stated && *stated == computed;
}
