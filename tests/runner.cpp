#include "runner.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/platform.h"

Criteria criteria(std::vector<std::string> args) {
  args.insert(args.begin(), "segraker");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  Criteria c;
  EXPECT_EQ(scanargs(static_cast<int>(argv.size()), argv.data(), c), 0);
  return c;
}

std::filesystem::path fspath(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

TempDir::~TempDir() {
  // A failed test keeps its folder for a look at what the program left.
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept %s\n", path_.c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::remove_all(fspath(path_), ec);
}

std::string readfile(const std::string& path) {
  std::ifstream in(fspath(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writefile(const std::string& path, const std::string& bytes) {
  std::ofstream out(fspath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(fspath(path), ec);
}

int tempfd(const std::string& bytes) {
  std::FILE* f = tempstream();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fflush(f);
  const int fd = duplicate(fileno(f));
  std::fclose(f);
  seekto(fd, 0);
  return fd;
}

std::string sunk(const std::function<void(Sink&)>& fn, std::uint16_t* crc) {
  std::FILE* file = tempstream();
  {
    Sink out(duplicate(fileno(file)));
    fn(out);
    if (crc) *crc = out.crc();
    EXPECT_TRUE(out.close());
  }
  std::string text;
  char buf[65536];
  for (Offset at = 0;;) {
    const long n = readat(fileno(file), buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  std::fclose(file);
  return text;
}

bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(fspath(dir))) {
    const std::u8string u = e.path().filename().u8string();
    names.emplace_back(u.begin(), u.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void copyfile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(fspath(from), fspath(to), std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(fspath(to), std::filesystem::status(fspath(from)).permissions());
}

unsigned bitcrc(const std::string& bytes) {
  unsigned c = 0;
  for (unsigned char b : bytes) {
    c ^= static_cast<unsigned>(b) << 8;
    for (int i = 0; i < 8; ++i) c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
    c &= 0xFFFF;
  }
  return c;
}

std::vector<std::string> splitlines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t lf = bytes.find('\n', start);
    std::size_t stop = lf == std::string::npos ? bytes.size() : lf + 1;
    lines.push_back(bytes.substr(start, stop - start));
    start = stop;
  }
  return lines;
}

std::string readall(Reader& in) {
  std::string all;
  for (;;) {
    all += in.buffer();
    in.consume(in.buffer().size());
    const Reader::Fill r = in.fill();
    if (r == Reader::end) return all;
    if (r == Reader::error) return all + "(error)";
  }
}

::testing::AssertionResult wellformed(const std::string& x) {
  if (x.empty() || x.back() != '\n') return ::testing::AssertionFailure() << "extract does not end in a line feed";
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i] == '\n' && (i == 0 || x[i - 1] != '\r'))
      return ::testing::AssertionFailure() << "line feed without carriage return at byte " << i;
  const std::size_t end1 = x.find('\n') + 1;
  if (end1 < 7) return ::testing::AssertionFailure() << "line 1 too short for a CRC field";
  const std::string field = x.substr(end1 - 7, 5);
  for (char c : field)
    if (c < '0' || c > '9') return ::testing::AssertionFailure() << "CRC field '" << field << "' is not five digits";
  const unsigned want = bitcrc(x.substr(end1));
  if (std::stoul(field) != want)
    return ::testing::AssertionFailure() << "CRC field " << field << ", CRC of the rest " << want;
  return ::testing::AssertionSuccess();
}
