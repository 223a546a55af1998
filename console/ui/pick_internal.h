// What the pick-list files share; not for other layers.
#pragma once

#include <string>

#include "console/ui/pick.h"

namespace pick_internal {

// The settings of the next list.
struct Settings {
  std::string title;
  bool has_title = false;
  std::string heading;
  bool has_heading = false;
  int row = -1, col = -1;
  bool centre = false;
  std::string prompt1, prompt2;
  bool has_prompt1 = false, has_prompt2 = false;
  int look_on = 0, look_off = 0;
  chtype fore = 0;
  std::string mark;
  int columns = 0;
  int sort = -1;     // -1: not set
  int current = -1;  // -1: not set
  std::string result_filter;
  bool has_result_filter = false;
  PickReader reader = nullptr;
  std::string delimiters;  // t_delimiter points here while set
};

Settings& Next();
// Milliseconds of one second of the lists' pauses.
int PauseUnit();

}  // namespace pick_internal
