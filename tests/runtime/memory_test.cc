// Allocation helpers, including the out-of-memory exits.
#include "runtime/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "runtime/errmsg.h"
#include "runtime/paths.h"
#include "tests/support/tmpdir.h"

// Under AddressSanitizer an impossible request must fail the way malloc does
// (NULL) instead of stopping the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// More than any allocator will hand out.
constexpr size_t kHuge = SIZE_MAX / 4;

TEST(Memory, BlocksAreUsable) {
  char* a = static_cast<char*>(fmalloc(16));
  ASSERT_NE(a, nullptr);
  memset(a, 'x', 16);
  free(a);
  void* z0 = fmalloc(0);
  EXPECT_NE(z0, nullptr);
  free(z0);

  unsigned char* z = static_cast<unsigned char*>(zalloc(64));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(z[i], 0) << i;
  free(z);
  void* e = zalloc(0);
  EXPECT_NE(e, nullptr);
  free(e);

  const char data[] = {'a', '\0', 'b', 'c'};
  char* copy = static_cast<char*>(MemDup(data, sizeof data));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(memcmp(copy, data, sizeof data), 0);
  free(copy);
  void* none = MemDup(data, 0);
  EXPECT_NE(none, nullptr);
  free(none);
  EXPECT_EQ(MemDup(nullptr, 4), nullptr);
  EXPECT_EQ(MemDup(data, kHuge), nullptr);
}

TEST(Memory, StrAllocHoldsTextAndTerminator) {
  for (int n = 0; n <= 13; ++n) {
    char* s = StrAlloc(n);
    ASSERT_NE(s, nullptr) << n;
    size_t word = static_cast<size_t>(n) & ~size_t{3};
    for (size_t i = word; i < word + 4; ++i) EXPECT_EQ(s[i], '\0') << n << " byte " << i;
    // n characters and the terminator fit (the sanitizer checks the bounds).
    memset(s, 'y', static_cast<size_t>(n));
    s[n] = '\0';
    EXPECT_EQ(strlen(s), static_cast<size_t>(n));
    free(s);
  }
  EXPECT_EQ(StrAlloc(-1), nullptr);
}

// The owner frees the block it holds, once: a leak or a second free would
// end the sanitizer build of this test.
TEST(Memory, FreePtrFreesItsBlockOnce) {
  FreePtr<char> text(strdup("held"));
  ASSERT_NE(text, nullptr);
  FreePtr<char> other(std::move(text));
  EXPECT_EQ(text, nullptr);
  EXPECT_STREQ(other.get(), "held");
  other.reset(static_cast<char*>(fmalloc(32)));
  FreePtr<char> real(realpath("/", nullptr));
  EXPECT_STREQ(real.get(), "/");
  FreePtr<void> none;
}

TEST(Memory, OutOfMemoryWarnGoesOn) {
  static std::string seen;
  g_errmsg_proc = [](const char* text) {
    seen += text;
    seen += '|';
    return 0;
  };
  seen.clear();
  OutOfMemoryWarn(nullptr);
  OutOfMemoryWarn("");
  OutOfMemoryWarn("disk list: 100%s");
  g_errmsg_proc = nullptr;
  EXPECT_EQ(seen, "The program ran out of memory|The program ran out of memory|disk list: 100%s|");
}

TEST(MemoryDeathTest, FatalExits) {
  EXPECT_EXIT(fmalloc(kHuge), testing::ExitedWithCode(1), "\nfmalloc: fatal error\\.\\.\\.out of memory\n");
  EXPECT_EXIT(zalloc(kHuge), testing::ExitedWithCode(1), "\nzalloc: fatal error\\.\\.\\.out of memory\n");
  EXPECT_EXIT(OutOfMemory(), testing::ExitedWithCode(255), "The program ran out of memory");
}

TEST(MemoryDeathTest, ExitHandlersRunWhenMemoryRunsOut) {
  zqtest::TempDir dir("zqoom");
  Destroy_UnlinkAP();
  EXPECT_EXIT(
      {
        char* name = MakeTempName(dir.path().c_str(), "oom");
        if (name == nullptr) _exit(2);
        fmalloc(kHuge);
      },
      testing::ExitedWithCode(1), "fmalloc: fatal error");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
