// The CDB map table: reading the fixture "CDBmap.tbl", the default name in
// the current directory, long lines, and the write/read round trip.
#include "runtime/cdbmap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/aplist.h"
#include "tests/support/log_capture.h"
#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs PairsOf(APLIST list) {
  Pairs pairs;
  for (int i = 0; list != nullptr && list[i] != nullptr; ++i) {
    const CDBMap* p = static_cast<const CDBMap*>(list[i]);
    pairs.emplace_back(p->key, p->value);
  }
  return pairs;
}

const std::string kFixture = std::string(ZQ_SOURCE_DIR) + "/tests/runtime/fixtures/CDBmap.tbl";

TEST(CDBMapTest, ReadsTheFixture) {
  LogCapture log;
  APLIST list = ReadCDBMap(kFixture.c_str());
  ASSERT_NE(list, nullptr);
  // One word, blank lines and white space only are skipped; of "a b c" the
  // first two words count; a CR ends a word; a last line without LF counts.
  Pairs expect = {{"disk1", "/dev/sda"}, {"tape0", "/dev/st0"},    {"a", "b"},
                  {"key_with_cr", "value_cr"}, {"end", "final"}};
  EXPECT_EQ(PairsOf(list), expect);
  DestroyAP(list);
}

TEST(CDBMapTest, DefaultNameInTheCurrentDirectory) {
  LogCapture log;
  TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(ReadCDBMap(nullptr), nullptr);  // not there yet
  ASSERT_TRUE(WriteFile(dir.file("CDBmap.tbl"), "one two\n"));
  APLIST list = ReadCDBMap(nullptr);
  EXPECT_EQ(PairsOf(list), (Pairs{{"one", "two"}}));
  DestroyAP(list);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(log.Count("ReadCDBMap: cannot open CDBmap.tbl: No such file or directory"), 1);
}

TEST(CDBMapTest, LongLinesAreReadOnInPieces) {
  LogCapture log;
  TempDir dir;
  // 2046 characters per piece: the piece boundary falls inside the long
  // value, whose rest reads as a line of one word (skipped).
  std::string key(2040, 'k');
  std::string text = key + " abcdefghij\nnext line\n";
  ASSERT_TRUE(WriteFile(dir.file("t"), text));
  APLIST list = ReadCDBMap(dir.file("t").c_str());
  EXPECT_EQ(PairsOf(list), (Pairs{{key, "abcde"}, {"next", "line"}}));
  DestroyAP(list);
}

TEST(CDBMapTest, RoundTrip) {
  LogCapture log;
  TempDir dir;
  APLIST list = CreateAP(5, CDBMapFree);
  const Pairs pairs = {{"alpha", "1"}, {"beta", "/path/to/x"}, {"gamma", "g"}, {"d", "e"},
                       {"f", "g"},     {"h", "i"}};
  for (const auto& [k, v] : pairs) {
    CDBMap* p = static_cast<CDBMap*>(calloc(1, sizeof(CDBMap)));
    p->key = strdup(k.c_str());
    p->value = strdup(v.c_str());
    ASSERT_EQ(AppendAP(&list, p), 0);
  }
  std::string path = dir.file("CDBmap.tbl");
  ASSERT_EQ(WriteCDBMap(list, path.c_str()), 0);
  EXPECT_EQ(ReadFile(path),
            "alpha\t1\nbeta\t/path/to/x\ngamma\tg\nd\te\nf\tg\nh\ti\n");
  APLIST back = ReadCDBMap(path.c_str());
  EXPECT_EQ(PairsOf(back), pairs);
  DestroyAP(back);

  // Failures: no list, a directory that does not exist.
  EXPECT_EQ(WriteCDBMap(nullptr, path.c_str()), -1);
  EXPECT_EQ(WriteCDBMap(list, dir.file("none/x").c_str()), -1);
  EXPECT_EQ(log.Count("WriteCDBMap: cannot open " + dir.file("none/x")), 1);
  DestroyAP(list);
  CDBMapFree(nullptr);
}

}  // namespace
}  // namespace zqtest
