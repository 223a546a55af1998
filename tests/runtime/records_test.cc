// The shared records start zeroed and keep the sizes other code relies on.
#include <gtest/gtest.h>

#include "runtime/records.h"

TEST(Records, StartZeroed) {
  EXPECT_EQ(State.Direction, 0);
  EXPECT_EQ(State.Install_dir[0], '\0');
  EXPECT_EQ(net_errno, 0);
  EXPECT_EQ(iFlds.F72_Filename, nullptr);
  EXPECT_EQ(Pkt_points.Fields_indexed, 0);
  EXPECT_EQ(Profile.Message, nullptr);
}

TEST(Records, TextWidths) {
  EXPECT_EQ(sizeof State.Remote_ip, 18u);
  EXPECT_EQ(sizeof State.Out_message, 512u);
  EXPECT_EQ(sizeof State.Incl_temp_name, 258u);
  EXPECT_EQ(sizeof State.Operator_name, 128u);
  EXPECT_EQ(sizeof TempString, 512u);
  EXPECT_EQ(sizeof iFlds.F152_Profile_stem, 32u);
  EXPECT_EQ(sizeof Profile.Title, 128u);
}
