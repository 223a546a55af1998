// The mdadm.conf writer.
#include "mdconfig/mdadm_conf.h"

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
    // An array without members gets no empty "devices=" that mdadm would
    // read as a device list of one empty name.
    if (!d->md_members.empty()) {
      text += "devices=";
      for (size_t i = 0; i < d->md_members.size(); i++) {
        text += TextShown(d->md_members[i]->path);
        text += i + 1 < d->md_members.size() ? "," : " ";
      }
    }
    text += "uuid=" + std::string(md.sb1 != 0 ? UuidToMd1Text(md.uuid) : UuidToMd0Text(md.uuid)) + " ";
    if (!TextEmpty(md.name)) text += "name=" + *md.name + " ";
    text += "\n";
  }
  return text;
}
