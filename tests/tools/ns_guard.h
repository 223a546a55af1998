// Tests that mount over system paths or bind fixed ports run inside
// testing/nsrun's private namespaces; run by hand outside them, they skip
// rather than touch the machine.
#pragma once

#include <fstream>
#include <string>

namespace zqtest {

// True when this process sees a network namespace of its own with nothing but
// the loopback interface, as testing/nsrun makes (together with a private
// mount namespace).
inline bool UnderNsrun() {
  std::ifstream dev("/proc/self/net/dev");
  std::string line;
  int interfaces = 0;
  bool only_lo = true;
  while (std::getline(dev, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;  // the two heading lines
    size_t start = line.find_first_not_of(' ');
    if (line.substr(start, colon - start) != "lo") only_lo = false;
    ++interfaces;
  }
  return interfaces > 0 && only_lo;
}

}  // namespace zqtest
