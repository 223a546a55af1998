// Times ini_put_string on an ini file in the folder given, as the console
// and the daemon write one: sections of keys padded to 77 columns.
//   single: one ini_put_string of a key in the middle of the file, its value
//           changed each time (two values of the same length in turn, so the
//           line keeps its length): the median of 201 calls;
//   form:   a console form's save, 30 keys of one section written one by
//           one, each with a new value: the median of 11 saves.
// The file is about 28 KB; with BYTES it is padded to about that size by
// sections of keys around the form's section, and the medians are of 5 calls
// and 3 saves.
// Prints "<single seconds> <form seconds> <file bytes>". Only the public ini calls are
// used, so that the same driver builds against any version of the runtime.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/ini.h"

namespace {

// "  key=value" padded to 77 columns, with its line end.
std::string KeyLine(const std::string& key, const std::string& value) {
  std::string line = "  " + key + "=" + value;
  if (line.size() < 77) line.append(77 - line.size(), ' ');
  return line + "\n";
}

// The sections of 20 keys of a file of about `bytes` (16 at least).
int Sections(size_t bytes) { return std::max<int>(16, static_cast<int>(bytes / (20 * 78 + 12))); }

// The section in the middle of the file, after which the form's comes.
std::string MiddleSection(size_t bytes) { return "Section" + std::to_string(Sections(bytes) / 2 - 1); }

// About 28 KB: 16 sections of 20 keys, the form's section of 30 keys among
// them; with more sections of 20 keys before and after it, about `bytes`.
std::string FileText(size_t bytes) {
  const int sections = Sections(bytes);
  std::string text;
  for (int s = 0; s < sections; ++s) {
    text += "[Section" + std::to_string(s) + "]\n";
    for (int k = 0; k < 20; ++k)
      text += KeyLine("key" + std::to_string(k), "value " + std::to_string(s * 100 + k));
    if (s == sections / 2 - 1) {
      text += "[Form]\n";
      for (int k = 0; k < 30; ++k) text += KeyLine("field" + std::to_string(k), "initial");
    }
  }
  return text;
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: zq_ini_put_bench DIR [BYTES]\n");
    return 1;
  }
  const size_t bytes = argc == 3 ? strtoul(argv[2], nullptr, 10) : 0;
  const int singles = bytes == 0 ? 201 : 5;
  const int saves = bytes == 0 ? 11 : 3;
  const std::string path = std::string(argv[1]) + "/bench.ini";
  const std::string text = FileText(bytes);
  const std::string middle = MiddleSection(bytes);
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
    fprintf(stderr, "zq_ini_put_bench: cannot write %s\n", path.c_str());
    return 1;
  }
  std::vector<double> single;
  for (int i = 0; i < singles; ++i) {
    const char* value = i % 2 == 0 ? "value A" : "value B";
    const auto t0 = std::chrono::steady_clock::now();
    if (ini_put_string(middle.c_str(), "key10", value, path.c_str()) != 0) return 1;
    single.push_back(Seconds(std::chrono::steady_clock::now() - t0));
  }
  std::vector<double> form;
  for (int round = 0; round < saves; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 30; ++k) {
      const std::string value = "saved " + std::to_string(round);
      if (ini_put_string("Form", ("field" + std::to_string(k)).c_str(), value.c_str(), path.c_str()) != 0)
        return 1;
    }
    form.push_back(Seconds(std::chrono::steady_clock::now() - t0));
  }
  remove(path.c_str());
  printf("%.6f %.6f %zu\n", Median(single), Median(form), text.size());
  return 0;
}
