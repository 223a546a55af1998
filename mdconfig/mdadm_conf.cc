// The mdadm.conf writer.
#include "mdconfig/mdadm_conf.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "mdconfig/uuid_text.h"

std::string MdadmConfText(const bmconfig* config) {
  std::string text =
      "DEVICE partitions\n"
      "CREATE owner=root group=disk mode=0660 auto=yes\n"
      "MAILADDR root\n";
  for (const device* d : config->devices) {
    if (!(d->flags & DEV_MD) || (d->flags & DEV_ERROR) || d->md == nullptr) continue;
    const mddevice& md = *d->md;
    text += "ARRAY " + std::string(TextShown(d->path));
    if (!TextEmpty(md.level)) text += " level=" + *md.level;
    text += " num-devices=" + std::to_string(md.raid_disks) + " ";
    // A member named twice (two saved partitions under one name) is listed
    // once: mdadm would take the duplicate for a missing member.
    std::vector<std::string> members;
    for (const partition* p : d->md_members) {
      std::string path = TextShown(p->path);
      if (std::find(members.begin(), members.end(), path) != members.end()) {
        fprintf(stderr, "MdadmConfText: %s is named more than once among the members of %s; listed once\n",
                path.c_str(), TextShown(d->path));
        continue;
      }
      members.push_back(std::move(path));
    }
    // An array without members gets no empty "devices=" that mdadm would
    // read as a device list of one empty name.
    if (!members.empty()) {
      text += "devices=";
      for (size_t i = 0; i < members.size(); i++) text += members[i] + (i + 1 < members.size() ? "," : " ");
    }
    text += "uuid=" + std::string(md.sb1 != 0 ? UuidToMd1Text(md.uuid) : UuidToMd0Text(md.uuid)) + " ";
    if (!TextEmpty(md.name)) text += "name=" + *md.name + " ";
    text += "\n";
  }
  return text;
}
