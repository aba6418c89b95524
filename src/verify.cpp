#include "verify.h"

namespace {

std::string_view withoutlineend(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<unsigned> statedcrc(std::optional<std::string_view> firstline) {
  if (!firstline) return std::nullopt;
  const std::string_view body = withoutlineend(*firstline);
  if (body.size() < 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : body.substr(body.size() - 5)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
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
