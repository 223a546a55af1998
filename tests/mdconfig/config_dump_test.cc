// The text dump of a description, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mdconfig/config_dump.h"
#include "tests/mdconfig/sample.h"
#include "tests/support/tmpdir.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// What the procedure writes into a memory stream.
template <typename F>
std::string Written(F write) {
  // The stream sets buf and size when it is flushed or closed, so the string is built after fclose
  // and not before. The buffer is malloc memory owned by this function, so it is copied by its
  // length and then released with free.
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  write(f);
  fclose(f);
  std::string out(buf, size);
  free(buf);
  return out;
}

TEST(ConfigDump, SampleMatchesTheGoldenFile) {
  auto c = mdtest::MakeSample();
  CaptureStderr();
  std::string dump = Written([&](FILE* f) { DumpConfig(f, c.get()); });
  // /dev/sda10 is the slave of a holder: marked a physical volume, without
  // the volume's data.
  EXPECT_EQ(GetCapturedStderr(), "DumpPhyVolPartition() passed a NULL pvconfig!\n");
  EXPECT_EQ(dump, zqtest::ReadFile(std::string(ZQ_SOURCE_DIR) + "/tests/mdconfig/data/sample.dump"));
}

TEST(ConfigDump, NoBootLoaderNoSectionOtherHeadingsAlways) {
  // Nothing is inserted, so boot is null and its heading is left out, while the seven list
  // headings still appear over empty lists.
  auto c = CreateConfig();
  EXPECT_EQ(Written([&](FILE* f) { DumpConfig(f, c.get()); }),
            "File Systems:\nPartitions:\nDevices:\nVolGroups:\nNetworks:\nRoutes:\nApplications:\n");
  c->boot = AllocBootLoader();
  EXPECT_EQ(Written([&](FILE* f) { DumpBootLoader(f, c.get()); }), "Bootloader:\n\t(NULL) on (NULL) ????\n");
}

TEST(ConfigDump, MissingSubRecordsAreReportedOnStderr) {
  // The flags claim volume and MD data while the records behind them stay null. Each procedure
  // must then leave the stream empty and report on stderr, in call order; the fourth call covers a
  // null device.
  partition p;
  p.flags = PART_PV | PART_LV;
  device d;
  d.flags = DEV_MD;
  CaptureStderr();
  std::string out = Written([&](FILE* f) {
    DumpPhyVolPartition(f, &p);
    DumpLogVolPartition(f, &p);
    DumpMDDevice(f, &d);
    DumpMDDevice(f, nullptr);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(GetCapturedStderr(),
            "DumpPhyVolPartition() passed a NULL pvconfig!\n"
            "DumpLogVolPartition() passed a NULL lvconfig!\n"
            "DumpMDDevice called w/ NULL MDconfig\n"
            "DumpMDDevice called w/ NULL Dev\n");
}

}  // namespace
