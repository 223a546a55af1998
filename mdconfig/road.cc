// The road of zqmdconfig.
#include "mdconfig/road.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "mdconfig/bmconfig.h"
#include "mdconfig/compare.h"
#include "mdconfig/config_dump.h"
#include "mdconfig/mdadm_conf.h"
#include "mdconfig/out_of_memory.h"
#include "mdconfig/tool_util.h"
#include "mdconfig/xml_config.h"
#include "runtime/fd.h"

namespace {

// The node name becomes the last entry of the nodes directory (in the
// directory's order). False when the directory cannot be opened.
bool PickNode(const char* dir_path) {
  DirPtr dir(opendir(dir_path));
  if (!dir) mdmodel::ThrowIfNoMemory();
  if (!dir) return false;
  g_node_name[0] = '\0';
  while (struct dirent* e = readdir(dir.get())) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    size_t length = strlen(e->d_name);
    if (length >= kNodeNameSize) {
      fprintf(stderr, "Skipping node %s: the name is longer than %zu characters\n", e->d_name,
              kNodeNameSize - 1);
      continue;
    }
    memcpy(g_node_name, e->d_name, length + 1);
  }
  return true;
}

// The text dump into a fixed name in /tmp, made anew (whatever was planted
// there is removed, never written through); skipped without a word when it
// cannot be made, unless for want of memory (std::bad_alloc).
void DumpTo(const char* path, const bmconfig* config) {
  UniqueFd fd = CreateFresh(path, 0644);
  if (!fd) return;
  FilePtr f(fdopen(fd.get(), "w"));
  if (!f) mdmodel::ThrowIfNoMemory();
  if (!f) return;
  fd.release();
  DumpConfig(f.get(), config);
}

// testXmlwriterDoc, and "Error: Unable to write %s!!\n" on stderr when the
// description was not written whole. True when it was.
bool WriteDescription(const bmconfig* config, const char* path) {
  if (testXmlwriterDoc(config, path)) return true;
  fprintf(stderr, "Error: Unable to write %s!!\n", path);
  return false;
}

}  // namespace

int RunMdConfigRoad() {
  SetBaseDir(kMdBaseDir);
  g_node_name[0] = '\0';
  std::string nodes = BaseDirPath("/nodes/");
  if (!PickNode(nodes.c_str())) {
    fprintf(stderr, "Error: Unable to open %s for reading!!\n", nodes.c_str());
    return 1;
  }
  printf("node_name = %s\n", g_node_name);
  fflush(stdout);

  std::string config_path = NodeFilePath("config.xml");
  std::unique_ptr<bmconfig> saved = LoadConfig(config_path.c_str());
  if (saved == nullptr) {
    fprintf(stderr, "Error: Unable to open %s for reading!!\n", config_path.c_str());
    return 1;
  }
  ResolveIdNames(saved.get());

  std::unique_ptr<bmconfig> found = CreateConfig();
  if (found == nullptr) return 1;
  DiscoverConfig(found.get());
  ResolveIdNames(found.get());
  // A description not written whole is reported and the road goes on; the
  // program then ends with status 1.
  bool written = WriteDescription(found.get(), "/tmp/confdisc.xml");

  CompareConfig(found.get(), saved.get());
  written = WriteDescription(found.get(), "/tmp/configA.xml") && written;
  DumpTo("/tmp/config.dumpA", found.get());

  MapFoundToMissingDevices(found.get(), saved.get());
  written = WriteDescription(saved.get(), "/tmp/configB.xml") && written;
  DumpTo("/tmp/config.dumpB", saved.get());
  fflush(stdout);

  UniqueFd conf(open(kMdadmConfPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!conf) {
    fprintf(stderr, "Error: Unable to open %s for writing!!\n", kMdadmConfPath);
    return 1;
  }
  if (!WriteAll(conf.get(), MdadmConfText(saved.get())) || conf.Close() != 0) {
    fprintf(stderr, "Error: Unable to write %s!!\n", kMdadmConfPath);
    return 1;
  }
  xmlCleanupParser();
  return written ? 0 : 1;
}

int RunMdConfig() {
  try {
    return RunMdConfigRoad();
  } catch (const std::bad_alloc&) {
    fflush(stdout);
    fputs(kMdConfigOutOfMemory, stderr);
    return kMdConfigOutOfMemoryStatus;
  }
}
