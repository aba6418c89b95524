// The JSON libraries of Debian 12 that -o could write JSON Lines with, side by side: each
// writes the same object per node line (the fields of a list's node lines as strings, five
// numbers) into memory, and the time of that is printed. How -o's library was chosen (see
// BENCHMARKS.md, "The list as tables").
//
//   apt-get install rapidjson-dev nlohmann-json3-dev libboost-json1.81-dev libyajl-dev libjansson-dev
//   g++ -O2 -std=c++20 bench/jsonlibs.cpp -o jsonlibs -lyajl -ljansson
//   ./jsonlibs LIST rapidjson|nlohmann|boost|yajl|jansson
#include <jansson.h>
#include <yajl/yajl_gen.h>

#include <boost/json.hpp>
#include <boost/json/src.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>
#if defined(__SSE2__)
#define RAPIDJSON_SSE2  // as -o builds it
#endif
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

// The views point into the text that main holds in its string all, so that string must outlive the
// lines and stay unmodified. Copying a Line copies pointers and lengths, not text.
struct Line {
  std::vector<std::string_view> fields;  // keyword, number, name, location, sysop, phone, speed, flags
  std::string_view whole;
};

// Runs parallel to Line::fields: keys[k] names fields[k], so a change of order or number here has
// to go with the split in main and the loops up to 8 in the branches.
const char* const keys[] = {"keyword", "number", "name", "location", "sysop", "phone", "speed", "flags"};

// Calls f on the lines in order and adds up the sizes it returns. The template gives each library
// its own loop with the call open to inlining.
template <class F>
std::size_t each(const std::vector<Line>& lines, F f) {
  std::size_t bytes = 0;
  for (const Line& l : lines) bytes += f(l);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: jsonlibs LIST rapidjson|nlohmann|boost|yajl|jansson\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string all = ss.str();
  std::vector<Line> lines;
  // A last line without a line feed ends at all.size(); p then becomes one more than that, which
  // ends the loop.
  for (std::size_t p = 0; p < all.size();) {
    std::size_t e = all.find('\n', p);
    if (e == std::string::npos) e = all.size();
    std::string_view l(all.data() + p, e - p);
    p = e + 1;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.empty() || l[0] == ';' || l[0] == '\x1a') continue;
    Line line{{}, l};
    std::size_t q = 0;
    // Takes the first seven fields. Clamping c and q to the line's length keeps substr in range on
    // short lines: for "a,b" q goes 2, 3 and stays at 3, so the fields after "b" come out empty,
    // yet there are still eight.
    for (int k = 0; k < 7; ++k) {
      std::size_t c = std::min(l.find(',', q), l.size());
      line.fields.push_back(l.substr(q, c - q));
      q = std::min(c + 1, l.size());
    }
    // The eighth field is all that is left, with its commas kept.
    line.fields.push_back(l.substr(q));
    lines.push_back(line);
  }
  const std::string which = argv[2];
  // Reading and splitting are done by now, so the time covers the libraries' work.
  const auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  if (which == "rapidjson") {
    rapidjson::StringBuffer sb;
    bytes = each(lines, [&](const Line& l) {
      // Clear keeps the buffer's memory, so later lines reuse it instead of allocating again.
      sb.Clear();
      rapidjson::Writer<rapidjson::StringBuffer> w(sb);
      w.StartObject();
      w.Key("network"), w.String("fidonet"), w.Key("zone"), w.Int(2), w.Key("region"), w.Int(24);
      w.Key("net"), w.Int(342), w.Key("node"), w.Int(17);
      // The views are not NUL-terminated, so the length has to be passed along.
      for (int k = 0; k < 8; ++k) w.Key(keys[k]), w.String(l.fields[k].data(), static_cast<unsigned>(l.fields[k].size()));
      w.Key("line"), w.String(l.whole.data(), static_cast<unsigned>(l.whole.size()));
      w.EndObject();
      // The line feed is really written here and counted by GetSize; the other branches add 1 for
      // it.
      sb.Put('\n');
      return sb.GetSize();
    });
  } else if (which == "nlohmann") {
    bytes = each(lines, [&](const Line& l) {
      // Builds a whole object in memory before writing it out. This type sorts its keys, which
      // changes their order in the text but not its size.
      nlohmann::json j;
      j["network"] = "fidonet", j["zone"] = 2, j["region"] = 24, j["net"] = 342, j["node"] = 17;
      for (int k = 0; k < 8; ++k) j[keys[k]] = std::string(l.fields[k]);
      j["line"] = std::string(l.whole);
      return j.dump().size() + 1;
    });
  } else if (which == "boost") {
    bytes = each(lines, [&](const Line& l) {
      boost::json::object j;
      j["network"] = "fidonet", j["zone"] = 2, j["region"] = 24, j["net"] = 342, j["node"] = 17;
      for (int k = 0; k < 8; ++k) j[keys[k]] = boost::json::string_view(l.fields[k].data(), l.fields[k].size());
      j["line"] = boost::json::string_view(l.whole.data(), l.whole.size());
      return boost::json::serialize(j).size() + 1;
    });
  } else if (which == "yajl") {
    bytes = each(lines, [&](const Line& l) {
      // The generator writes straight to text without building an object; inside the map, calls
      // must alternate between key and value.
      yajl_gen g = yajl_gen_alloc(nullptr);
      const auto s = [&](std::string_view v) { yajl_gen_string(g, reinterpret_cast<const unsigned char*>(v.data()), v.size()); };
      yajl_gen_map_open(g);
      s("network"), s("fidonet"), s("zone"), yajl_gen_integer(g, 2), s("region"), yajl_gen_integer(g, 24);
      s("net"), yajl_gen_integer(g, 342), s("node"), yajl_gen_integer(g, 17);
      for (int k = 0; k < 8; ++k) s(keys[k]), s(l.fields[k]);
      s("line"), s(l.whole);
      yajl_gen_map_close(g);
      const unsigned char* buf;
      std::size_t n;
      // The buffer belongs to the generator and goes with it, but n is a copy and remains valid
      // after the free.
      yajl_gen_get_buf(g, &buf, &n);
      yajl_gen_free(g);
      return n + 1;
    });
  } else if (which == "jansson") {
    bytes = each(lines, [&](const Line& l) {
      json_t* j = json_object();
      // The set_new calls take over the reference to the new value, so the one json_decref at the
      // end releases everything.
      json_object_set_new(j, "network", json_string("fidonet"));
      json_object_set_new(j, "zone", json_integer(2));
      json_object_set_new(j, "region", json_integer(24));
      json_object_set_new(j, "net", json_integer(342));
      json_object_set_new(j, "node", json_integer(17));
      for (int k = 0; k < 8; ++k) json_object_set_new(j, keys[k], json_stringn(l.fields[k].data(), l.fields[k].size()));
      json_object_set_new(j, "line", json_stringn(l.whole.data(), l.whole.size()));
      char* s = json_dumps(j, JSON_COMPACT | JSON_PRESERVE_ORDER);
      // The 1 stands for the line feed, not for the terminating NUL.
      const std::size_t n = std::strlen(s) + 1;
      std::free(s);
      json_decref(j);
      return n;
    });
  } else {
    std::fprintf(stderr, "jsonlibs: no library %s\n", which.c_str());
    return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The rate counts JSON produced, not list text read, in units of 10^6 bytes: 500000000 bytes in
  // 2 s print as 250 MB/s.
  std::printf("%-10s %zu objects, %zu bytes, %.3f s, %.0f MB/s\n", which.c_str(), lines.size(), bytes, seconds,
              static_cast<double>(bytes) / seconds / 1e6);
  return 0;
}
