// The shared defaults of the command-line hooks, as every program gets them:
// the start directory is left as it is and a restore to another location
// carries its target directory.
#include "protocol/program_hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/command_builder.h"
#include "protocol/profile.h"
#include "runtime/records.h"
#include "tests/runtime/dirglobals_fixture.h"
#include "tests/support/zqdir.h"

namespace zqtest {
namespace {

TEST(ProgramHooks, Defaults) {
  char where[32] = " -zWHERE=/x";
  EXPECT_EQ(MapClientStartDir("alpha", where, sizeof where), -1);
  EXPECT_STREQ(where, " -zWHERE=/x");
  EXPECT_EQ(AllowRestoreTargetDir("alpha"), 1);
}

TEST(ProgramHooks, RestoreToAnotherLocationCarriesItsTarget) {
  ZqDir zq;
  InstallGlobals globals(zq);
  memset(&Profile, 0, sizeof Profile);
  snprintf(Profile.TempProfilePath, sizeof Profile.TempProfilePath, "%s", zq.sub("lists.dir/.temp").c_str());
  Reset_Profile_Lists();
  Profile.Action = 4;
  Profile.DifferentLoc = 1;
  snprintf(Profile.Device1, sizeof Profile.Device1, "-");
  snprintf(Profile.ClientName, sizeof Profile.ClientName, "alpha");
  snprintf(Profile.CurDrive, sizeof Profile.CurDrive, "@@@");
  snprintf(Profile.StartDir, sizeof Profile.StartDir, "/restore//here");
  char line[256];
  ASSERT_EQ(MakeCommand(line, sizeof line), 0);
  EXPECT_STREQ(line, "-fxbV - 60 -zSTATION=alpha -zWHERE=/restore/here ");
  Free_Profile();
  memset(&Profile, 0, sizeof Profile);
  memset(&State, 0, sizeof State);
}

}  // namespace
}  // namespace zqtest
