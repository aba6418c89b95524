#include "verify.h"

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

std::string crcverdict(std::uint16_t computed, std::optional<unsigned> stated) {
  const std::string crc = "Source CRC: " + std::to_string(computed);
  if (!stated) return crc + "; its first line states none.\n";
  if (*stated == computed) return crc + ", as its first line states.\n";
  return crc + ", but its first line states " + std::to_string(*stated) + ": the source is damaged.\n";
}

std::string notfound(const Criteria& c, const std::vector<bool>& held) {
  std::string lines;
  for (std::size_t k = 0; k < c.typed.size(); ++k)
    if (k >= held.size() || !held[k]) lines += "Not found in the source: " + c.typed[k] + "\n";
  return lines;
}
