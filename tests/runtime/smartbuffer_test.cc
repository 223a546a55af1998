// Smart and query buffers: growth sizes across the inline store, the sticky
// error flag after failed appends (through the allocation seam and the size
// limit), appends from the buffer's own text, and the log lines.
#include "runtime/smartbuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "runtime/smartbuffer_internal.h"
#include "tests/support/log_capture.h"

namespace zqtest {
namespace {

static_assert(!std::is_copy_constructible_v<SmartBuffer> && !std::is_copy_assignable_v<SmartBuffer>);
static_assert(!std::is_copy_constructible_v<QueryBuffer> && !std::is_copy_assignable_v<QueryBuffer>);

// Allocations through the seam fail once `g_budget` allocations have been
// made (negative: never).
int g_budget = -1;
void* BudgetAlloc(size_t bytes) {
  if (g_budget == 0) return nullptr;
  if (g_budget > 0) --g_budget;
  return malloc(bytes);
}

class Buffers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_budget = -1;
    smartbuffer_internal::g_alloc = BudgetAlloc;
  }
  void TearDown() override { smartbuffer_internal::g_alloc = nullptr; }
  LogCapture log_{0};
};

// A level-0 line "<path>smartbuffer.cc:<line>: <message>" is in the log.
bool HasSourceLine(const LogCapture& log, const std::string& message) {
  for (const std::string& line : log.Lines()) {
    size_t at = line.find("smartbuffer.cc:");
    if (line.rfind("0|", 0) != 0 || at == std::string::npos) continue;
    size_t colon = line.find(": ", at);
    if (colon != std::string::npos && line.substr(colon + 2) == message &&
        line.find_first_not_of("0123456789", at + 15) == colon)
      return true;
  }
  return false;
}

std::string Text(SmartBuffer* sb) { return SmartBufferData(sb); }

// Appends `n` copies of c in one call.
int AppendRun(SmartBuffer* sb, int n, char c) {
  std::string run(static_cast<size_t>(n), c);
  return SmartBufferAppend(sb, run.c_str(), n);
}

TEST_F(Buffers, SmartBufferGrowthTable) {
  struct Case {
    const char* what;
    int first, second;  // two appends of that many characters
    bool on_heap;
    int capacity;  // when on the heap
  };
  const Case cases[] = {
      {"2046 stay in the store", 2046, 0, false, 0},
      {"one more moves to 4096", 2046, 1, true, 4096},
      {"2047 at once", 2047, 0, true, 4096},
      {"3000 at once", 3000, 0, true, 6144},
      {"4094 then one fits", 2047, 2048, true, 4096},
      {"4094 then two grows", 2047, 2049, true, 8192},
      {"nothing", 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmartBuffer sb;
    ASSERT_EQ(SmartBufferInit(&sb), 0);
    ASSERT_EQ(AppendRun(&sb, c.first, 'a'), 0);
    ASSERT_EQ(AppendRun(&sb, c.second, 'b'), 0);
    int total = c.first + c.second;
    EXPECT_EQ(SmartBufferLength(&sb), total);
    EXPECT_EQ(sb.heap != nullptr, c.on_heap);
    EXPECT_EQ(SmartBufferData(&sb) == sb.store, !c.on_heap);
    if (c.on_heap) {
      EXPECT_EQ(sb.capacity, c.capacity);
    }
    EXPECT_EQ(Text(&sb), std::string(static_cast<size_t>(c.first), 'a') +
                             std::string(static_cast<size_t>(c.second), 'b'));
    EXPECT_EQ(SmartBufferError(&sb), 0);
    SmartBufferFree(&sb);
    EXPECT_EQ(sb.heap, nullptr);
  }
}

TEST_F(Buffers, SmartBufferStepByStepAcrossTheStore) {
  SmartBuffer sb;
  SmartBufferInit(&sb);
  std::string expect;
  for (int i = 0; i < 5000; ++i) {
    char c = static_cast<char>('a' + i % 26);
    ASSERT_EQ(SmartBufferAppend(&sb, &c, 1), 0);
    expect += c;
    ASSERT_EQ(sb.heap != nullptr, i + 1 >= 2047) << i;
  }
  EXPECT_EQ(Text(&sb), expect);
  EXPECT_EQ(sb.capacity, 8192);  // 4095 + 1 -> ((4095 + 1 + 2048) / 2048) * 2048 + 2048
  SmartBufferReset(&sb);
  EXPECT_EQ(sb.heap, nullptr);
  EXPECT_EQ(SmartBufferLength(&sb), 0);
  EXPECT_EQ(Text(&sb), "");
}

TEST_F(Buffers, AppendRules) {
  SmartBuffer sb;
  SmartBufferInit(&sb);
  EXPECT_EQ(SmartBufferAppend(&sb, "hello world", 5), 0);
  EXPECT_EQ(SmartBufferAppend(&sb, "", -1), 0);
  EXPECT_EQ(SmartBufferAppend(&sb, "xyz", 0), 0);
  EXPECT_EQ(SmartBufferAppend(&sb, ", you", -1), 0);
  EXPECT_EQ(Text(&sb), "hello, you");
  EXPECT_EQ(SmartBufferAt(&sb, 0), SmartBufferData(&sb));
  ASSERT_NE(SmartBufferAt(&sb, 10), nullptr);
  EXPECT_EQ(*SmartBufferAt(&sb, 10), '\0');
  EXPECT_EQ(SmartBufferAt(&sb, 11), nullptr);
  EXPECT_EQ(SmartBufferAt(&sb, -1), nullptr);

  // A NULL text sets the flag for good; later appends still work.
  EXPECT_EQ(SmartBufferAppend(&sb, nullptr, 3), -1);
  EXPECT_EQ(SmartBufferError(&sb), 1);
  EXPECT_EQ(SmartBufferAppend(&sb, "!", -1), 0);
  EXPECT_EQ(SmartBufferError(&sb), 1);
  EXPECT_EQ(Text(&sb), "hello, you!");
  EXPECT_EQ(log_.Count("Invalid null source string parameter"), 1);
  for (const std::string& line : log_.Lines()) {
    if (line.find("Invalid null") != std::string::npos) {
      EXPECT_NE(line.find("smartbuffer.cc:"), std::string::npos) << line;
    }
  }
  SmartBufferReset(&sb);
  EXPECT_EQ(SmartBufferError(&sb), 0);

  QueryBuffer qb;
  ASSERT_EQ(QueryBufferCreate(&qb), 0);
  EXPECT_EQ(qb.capacity, 2048);
  EXPECT_EQ(QueryBufferAppend(&qb, "select 1", -1), 0);
  EXPECT_EQ(QueryBufferAppend(&qb, nullptr, -1), -1);
  EXPECT_EQ(QueryBufferError(&qb), 1);
  EXPECT_EQ(QueryBufferAppend(&qb, ";", 1), 0);
  EXPECT_STREQ(QueryBufferData(&qb), "select 1;");
  EXPECT_EQ(QueryBufferLength(&qb), 9);
  EXPECT_EQ(QueryBufferEnd(&qb), QueryBufferData(&qb) + 9);
  EXPECT_EQ(QueryBufferAt(&qb, 9), QueryBufferEnd(&qb));
  EXPECT_EQ(QueryBufferAt(&qb, 10), nullptr);
  EXPECT_EQ(QueryBufferError(&qb), 1);
  char* block = QueryBufferData(&qb);
  QueryBufferClear(&qb);
  EXPECT_EQ(QueryBufferError(&qb), 0);
  EXPECT_EQ(QueryBufferLength(&qb), 0);
  EXPECT_EQ(QueryBufferData(&qb), block);  // the block is kept
  EXPECT_STREQ(QueryBufferData(&qb), "");
  QueryBufferFree(&qb);
  EXPECT_EQ(QueryBufferData(&qb), nullptr);
}

TEST_F(Buffers, QueryBufferGrowth) {
  struct Case {
    int first, second, capacity;
  };
  const Case cases[] = {{2000, 47, 2048}, {2000, 48, 8192}, {2000, 100, 8192},
                        {5000, 0, 12288}, {8191, 0, 16384},  {8192, 0, 20480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.second));
    QueryBuffer qb;
    ASSERT_EQ(QueryBufferCreate(&qb), 0);
    std::string a(static_cast<size_t>(c.first), 'q'), b(static_cast<size_t>(c.second), 'r');
    ASSERT_EQ(QueryBufferAppend(&qb, a.c_str(), -1), 0);
    ASSERT_EQ(QueryBufferAppend(&qb, b.c_str(), -1), 0);
    EXPECT_EQ(qb.capacity, c.capacity);
    EXPECT_EQ(QueryBufferData(&qb), a + b);
    QueryBufferFree(&qb);
  }
}

TEST_F(Buffers, PrintfOfAnyLength) {
  std::string big(5000, 'z');
  SmartBuffer sb;
  SmartBufferInit(&sb);
  EXPECT_EQ(SmartBufferPrintf(&sb, "<%d>", 42), 0);
  EXPECT_EQ(SmartBufferPrintf(&sb, "%s|%s", big.c_str(), "end"), 0);
  EXPECT_EQ(Text(&sb), "<42>" + big + "|end");
  EXPECT_EQ(SmartBufferLength(&sb), 4 + 5000 + 4);
  EXPECT_EQ(SmartBufferError(&sb), 0);
  SmartBufferFree(&sb);

  QueryBuffer qb;
  QueryBufferCreate(&qb);
  EXPECT_EQ(QueryBufferPrintf(&qb, "%s=%u", big.c_str(), 7u), 0);
  EXPECT_EQ(QueryBufferData(&qb), big + "=7");
  QueryBufferFree(&qb);
}

// Appending the buffer's own text while it grows or moves to the heap: the
// source must be read before the old block goes (the sanitizers check it).
TEST_F(Buffers, AppendOfOwnText) {
  SmartBuffer sb;
  SmartBufferInit(&sb);
  AppendRun(&sb, 1500, 's');
  ASSERT_EQ(SmartBufferAppend(&sb, SmartBufferData(&sb), -1), 0);  // store -> heap
  ASSERT_NE(sb.heap, nullptr);
  ASSERT_EQ(SmartBufferAppend(&sb, SmartBufferData(&sb), -1), 0);  // heap -> larger heap
  EXPECT_EQ(Text(&sb), std::string(6000, 's'));
  ASSERT_EQ(SmartBufferAppend(&sb, SmartBufferAt(&sb, 10), 5), 0);  // within the block
  EXPECT_EQ(SmartBufferLength(&sb), 6005);
  SmartBufferFree(&sb);

  QueryBuffer qb;
  QueryBufferCreate(&qb);
  QueryBufferAppend(&qb, std::string(1500, 'q').c_str(), -1);
  ASSERT_EQ(QueryBufferAppend(&qb, QueryBufferData(&qb), -1), 0);
  ASSERT_EQ(QueryBufferAppend(&qb, QueryBufferData(&qb), -1), 0);
  EXPECT_EQ(QueryBufferData(&qb), std::string(6000, 'q'));
  QueryBufferFree(&qb);
}

TEST_F(Buffers, SmartBufferFailedGrowth) {
  // The move out of the store fails: the text stays in the store.
  {
    SmartBuffer sb;
    SmartBufferInit(&sb);
    AppendRun(&sb, 2000, 'a');
    g_budget = 0;
    EXPECT_EQ(AppendRun(&sb, 100, 'b'), -1);
    EXPECT_EQ(SmartBufferError(&sb), 1);
    EXPECT_EQ(sb.heap, nullptr);
    EXPECT_EQ(Text(&sb), std::string(2000, 'a'));
    EXPECT_TRUE(HasSourceLine(log_, "Could not grow heap-based query buffer to 6144 bytes"))
        << ::testing::PrintToString(log_.Lines());
  }
  // Growth of a heap block fails: the old block is freed and forgotten, the
  // text is gone, and Free/Reset/the destructor do not free it again.
  {
    log_.Clear();
    SmartBuffer sb;
    SmartBufferInit(&sb);
    g_budget = 1;
    ASSERT_EQ(AppendRun(&sb, 3000, 'a'), 0);
    EXPECT_EQ(AppendRun(&sb, 4000, 'b'), -1);
    EXPECT_EQ(SmartBufferError(&sb), 1);
    EXPECT_EQ(sb.heap, nullptr);
    EXPECT_EQ(SmartBufferLength(&sb), 0);
    EXPECT_EQ(Text(&sb), "");
    EXPECT_EQ(log_.Count("Could not grow heap-based query buffer to 10240 bytes"), 1);
    // Later appends work again, the flag stays.
    g_budget = -1;
    EXPECT_EQ(AppendRun(&sb, 3000, 'c'), 0);
    EXPECT_EQ(Text(&sb), std::string(3000, 'c'));
    EXPECT_EQ(SmartBufferError(&sb), 1);
    g_budget = 0;
    EXPECT_EQ(AppendRun(&sb, 4000, 'd'), -1);
    SmartBufferFree(&sb);
    SmartBufferReset(&sb);
    EXPECT_EQ(SmartBufferError(&sb), 0);
  }
  // Printf without a work area.
  {
    SmartBuffer sb;
    SmartBufferInit(&sb);
    g_budget = 0;
    EXPECT_EQ(SmartBufferPrintf(&sb, "%d", 1), -1);
    EXPECT_EQ(SmartBufferError(&sb), 1);
    EXPECT_EQ(Text(&sb), "");
  }
}

TEST_F(Buffers, SizeLimit) {
  // A length that would need a block above INT_MAX is refused before the
  // text is read.
  SmartBuffer sb;
  SmartBufferInit(&sb);
  AppendRun(&sb, 2100, 'a');
  EXPECT_EQ(SmartBufferAppend(&sb, "x", INT_MAX - 100), -1);
  EXPECT_EQ(SmartBufferError(&sb), 1);
  EXPECT_EQ(sb.heap, nullptr);
  SmartBufferInit(&sb);
  EXPECT_EQ(SmartBufferAppend(&sb, "x", INT_MAX - 100), -1);  // from the store
  EXPECT_EQ(SmartBufferError(&sb), 1);

  QueryBuffer qb;
  QueryBufferCreate(&qb);
  EXPECT_EQ(QueryBufferAppend(&qb, "x", INT_MAX / 2), -1);
  EXPECT_EQ(QueryBufferError(&qb), 1);
  EXPECT_EQ(QueryBufferData(&qb), nullptr);
}

TEST_F(Buffers, QueryBufferFailures) {
  QueryBuffer qb;
  g_budget = 0;
  EXPECT_EQ(QueryBufferCreate(&qb), -1);
  EXPECT_EQ(QueryBufferError(&qb), 1);
  EXPECT_EQ(QueryBufferData(&qb), nullptr);
  EXPECT_EQ(log_.Count("Could not create heap-based query buffer with 2048 bytes"), 1);

  g_budget = 1;
  ASSERT_EQ(QueryBufferCreate(&qb), 0);
  EXPECT_EQ(QueryBufferError(&qb), 0);
  ASSERT_EQ(QueryBufferAppend(&qb, "abc", -1), 0);
  EXPECT_EQ(QueryBufferAppend(&qb, std::string(3000, 'x').c_str(), -1), -1);
  EXPECT_EQ(log_.Count("Could not grow heap-based query buffer to 8192 bytes"), 1);
  EXPECT_EQ(QueryBufferError(&qb), 1);
  // The block is gone: no accessor hands out a pointer into it, Clear writes
  // nothing, Free does not free it twice.
  EXPECT_EQ(QueryBufferData(&qb), nullptr);
  EXPECT_EQ(QueryBufferAt(&qb, 0), nullptr);
  EXPECT_EQ(QueryBufferEnd(&qb), nullptr);
  EXPECT_EQ(QueryBufferLength(&qb), 0);
  QueryBufferClear(&qb);
  EXPECT_EQ(QueryBufferData(&qb), nullptr);
  QueryBufferFree(&qb);
  QueryBufferFree(&qb);

  g_budget = 0;
  ASSERT_EQ(QueryBufferCreate(&qb), -1);
  EXPECT_EQ(QueryBufferPrintf(&qb, "%s", "x"), -1);
  g_budget = -1;
  ASSERT_EQ(QueryBufferCreate(&qb), 0);
  ASSERT_EQ(QueryBufferCreate(&qb), 0);  // a second Create frees the first block
  EXPECT_EQ(QueryBufferError(&qb), 0);
}

// A buffer left without Free releases its block (the leak checker watches).
TEST_F(Buffers, DestructorsRelease) {
  SmartBuffer sb;
  SmartBufferInit(&sb);
  AppendRun(&sb, 9000, 'l');
  SmartBufferInit(&sb);  // a held block is freed, not lost
  AppendRun(&sb, 9000, 'm');
  QueryBuffer qb;
  QueryBufferCreate(&qb);
  QueryBufferAppend(&qb, std::string(9000, 'n').c_str(), -1);
  EXPECT_EQ(SmartBufferLength(&sb), 9000);
}

}  // namespace
}  // namespace zqtest
