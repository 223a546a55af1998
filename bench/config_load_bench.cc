// Reads a config.xml file into memory and loads it as the disk
// configuration tool's reader does (LoadConfigText), timing the load alone:
// the best of three runs. Prints "<seconds> <devices> <partitions>
// <file systems>". With --walk the load indexes are off (every insert and
// lookup walks its list), the way the reader worked before it had them.
// With --write the file is loaded once and the writer is timed instead
// (SaveConfigText, best of three, including the partition-table probe of
// every device that has no "parttype"): "<seconds> <devices>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "mdconfig/xml_config.h"

int main(int argc, char** argv) {
  bool walk = argc == 3 && strcmp(argv[2], "--walk") == 0;
  bool write = argc == 3 && strcmp(argv[2], "--write") == 0;
  if (argc != 2 && !walk && !write) {
    fprintf(stderr, "usage: zq_config_load_bench FILE [--walk | --write]\n");
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "zq_config_load_bench: cannot open %s\n", argv[1]);
    return 1;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  double best = 0;
  if (write) {
    auto config = LoadConfigText(data.data(), data.size(), argv[1]);
    if (config == nullptr) return 1;
    for (int round = 0; round < 3; round++) {
      std::string text;
      auto t0 = std::chrono::steady_clock::now();
      if (!SaveConfigText(config.get(), &text)) return 1;
      std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
      best = round == 0 ? s.count() : std::min(best, s.count());
    }
    printf("%.6f %zu\n", best, config->devices.size());
    return 0;
  }
  size_t counts[3] = {0, 0, 0};
  for (int round = 0; round < (walk ? 1 : 3); round++) {
    auto t0 = std::chrono::steady_clock::now();
    auto config = mdxml::LoadConfigTextIndexed(data.data(), data.size(), argv[1], !walk);
    std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
    if (config == nullptr) return 1;
    counts[0] = config->devices.size();
    counts[1] = config->partitions.size();
    counts[2] = config->filesystems.size();
    best = round == 0 ? s.count() : std::min(best, s.count());
  }
  printf("%.6f %zu %zu %zu\n", best, counts[0], counts[1], counts[2]);
  return 0;
}
