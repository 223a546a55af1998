// Discovery and apply of LVM: volume groups, physical volumes and logical
// volumes, each kept on the partition that holds it.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "mdconfig/bmconfig.h"
#include "mdconfig/model_internal.h"
#include "mdconfig/oslayer.h"

using mdmodel::Enumerate;

namespace {

// A name as device-mapper writes it inside "<vg>-<lv>": every '-' doubled.
std::string DmEscape(const std::string& name) {
  std::string out;
  // A lone '-' in the joined name can then only be the separator: "a-b" and "c" give "a--b-c",
  // while "a" and "b-c" give "a-b--c".
  for (char c : name) {
    out += c;
    if (c == '-') out += '-';
  }
  return out;
}

}  // namespace

Text LogVolDevicePath(const char* mapper_dir, const Text& vg, const Text& lv) {
  if (mapper_dir == nullptr || TextEmpty(vg) || TextEmpty(lv)) return Text();
  std::string path = std::string(mapper_dir) + "/" + DmEscape(*vg) + "-" + DmEscape(*lv);
  struct stat st;
  // lstat looks at the mapper entry itself, so a link whose target does not resolve still counts
  // as present. The last line then falls back to the mapper path.
  if (lstat(path.c_str(), &st) != 0) return Text();
  Text real = CanonicalPath(path.c_str());
  return real ? real : Text(path);
}

void DiscoverVolGroups(bmconfig* config) {
  Enumerate(config, OSSetVolGroupEnt, OSGetVolGroupEnt, OSEndVolGroupEnt, AllocVolGroup,
            [config](std::unique_ptr<volgroup> vg) {
              // A group already known keeps its record, so pointers to it stay valid. It takes
              // over the name and gains flag bits; the rest of the new record is dropped.
              if (volgroup* old = FindVolGroup(config, TextOrNull(vg->name))) {
                old->name = vg->name;
                old->flags |= vg->flags;
              } else {
                InsertVolGroup(config, std::move(vg));
              }
            });
}

void DiscoverPhyVolumes(bmconfig* config) {
  Enumerate(config, OSSetPhyVolEnt, OSGetPhyVolEnt, OSEndPhyVolEnt, AllocPhyVolume,
            [config](std::unique_ptr<phyvol> pv) {
              const char* pvname = TextOrNull(pv->pvname);
              if (volgroup* vg = FindVolGroup(config, TextOrNull(pv->vgname))) {
                // Skips the five characters of "/dev/": "/dev/sda2" is added as "sda2". The size
                // test leaves out a name with nothing after the prefix.
                if (pvname != nullptr && pv->pvname->size() > 5) AddVolGroupPartition(vg, pvname + 5);
              } else {
                fprintf(stderr, "Discovered %s, but can't find the Volume Group %s!\n", TextShown(pv->pvname),
                        TextShown(pv->vgname));
              }
              if (partition* p = mdmodel::PartitionOfNode(config, pvname)) {
                p->flags |= PART_PV;
                // The partition takes ownership. Without a partition for the node, the record is
                // freed when the lambda ends, though its group may already list the member.
                p->pv = std::move(pv);
              }
            });
}

void DiscoverLogVolumes(bmconfig* config) {
  Enumerate(config, OSSetLogVolEnt, OSGetLogVolEnt, OSEndLogVolEnt, AllocLogVolume,
            [config](std::unique_ptr<logvol> lv) {
              Text path = LogVolDevicePath("/dev/mapper", lv->vgname, lv->lvname);
              if (!path) path = lv->lvname;
              // A plain link, not ownership. It may stay null: the volume is reported but still
              // stored on its partition.
              lv->vg = FindVolGroup(config, TextOrNull(lv->vgname));
              if (lv->vg == nullptr) {
                fprintf(stderr, "Discovered '%s', but can't find the Volume Group '%s'!\n", TextShown(lv->lvname),
                        TextShown(lv->vgname));
              }
              if (partition* p = mdmodel::PartitionOfNode(config, TextOrNull(path))) {
                p->flags |= PART_LV;
                p->lv = std::move(lv);
              }
            });
}

void ApplyVolGroups(bmconfig* config) {
  for (volgroup* vg : config->volgroups) OSApplyVolGroupConfig(vg);
}
