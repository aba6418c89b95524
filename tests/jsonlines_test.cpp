// The JSON Lines of -o, made on worker threads: the same bytes as on the
// caller's thread alone, in the list's order, however the list comes in
// pieces; and a write that fails says so at the end.
#include "write/jsonlines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "diffmodel.h"
#include "platform/platform.h"
#include "runner.h"

namespace {

std::string jsonof(const std::string& list, unsigned workers, std::size_t piece) {
  TempDir dir;
  const std::string path = dir.file("out.jsonl");
  const int fd = openwrite(path);
  EXPECT_GE(fd, 0);
  {
    JsonLines out(fd, "list.325", workers);
    for (std::size_t at = 0; at < list.size(); at += piece)
      EXPECT_TRUE(out.take(std::string_view(list).substr(at, piece)));
    EXPECT_TRUE(out.finish());
  }
  return readfile(path);
}

TEST(JsonLines, WorkersWriteTheBytesOfOneThreadInTheListsOrder) {
  // Many batches of 64 KiB, and a place (zone, region, net, hub) that each
  // batch must take over from the one before.
  const std::string list = makelist(9, 325, 3000, true);
  ASSERT_GT(list.size(), 8u * 64 * 1024);
  const std::string alone = jsonof(list, 0, list.size());
  std::size_t objects = 0;
  for (const char c : alone) objects += c == '\n';
  std::size_t nodelines = 0;
  for (const std::string& l : listlines(list)) nodelines += l.size() > 2 && l[0] != ';';
  EXPECT_EQ(objects, nodelines);
  EXPECT_EQ(alone.substr(0, 33), "{\"network\":\"testnet\",\"lineno\":11,");
  for (const unsigned workers : {1u, 3u, 6u})
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{100003}, list.size()})
      EXPECT_EQ(jsonof(list, workers, piece), alone) << workers << " workers, pieces of " << piece;
}

#ifndef _WIN32
TEST(JsonLines, AWriteThatFailsFailsTheFinish) {
  const std::string list = makelist(9, 325, 3000, true);
  for (const unsigned workers : {0u, 3u}) {
    const int fd = openwrite("/dev/full");
    ASSERT_GE(fd, 0);
    JsonLines out(fd, "list.325", workers);
    bool took = true;
    for (std::size_t at = 0; at < list.size() && took; at += 65536) took = out.take(std::string_view(list).substr(at, 65536));
    EXPECT_FALSE(took && out.finish()) << workers << " workers";
    EXPECT_EQ(out.error(), ENOSPC) << workers << " workers";
  }
}
#endif

}  // namespace
