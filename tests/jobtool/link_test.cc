// The link layout of zqr: the reduced listen step and the shared session
// functions are in, the client daemon's dispatch, handlers and job runner
// are not.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/tmpdir.h"

namespace zqtest {
namespace {

TEST(ZqrLink, CarriesTheReducedStepOnly) {
  std::string symbols;
  ASSERT_EQ(RunShell("/usr/bin/nm -C '" + std::string(ZQ_BINARY_DIR) + "/jobtool/zqr'", &symbols), 0);
  for (const char* in : {" MainListen(", " TAR_function(", " SUBMIT_function(", " ListenStep(", " AnnounceJob("})
    EXPECT_NE(symbols.find(in), std::string::npos) << in;
  for (const char* out : {" run_bkup(", " SUMMARY_function(", " MEDIA_function(", " Ini_function(",
                          " REMOTE_EXEC_function(", " CAPABILITIES_function(", " ExtractFiles("})
    EXPECT_EQ(symbols.find(out), std::string::npos) << out;
}

}  // namespace
}  // namespace zqtest
