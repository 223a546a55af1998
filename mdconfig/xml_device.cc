// The config.xml writer: a libxml2 text writer into a document tree, saved
// without formatting. All line breaks and indentation are explicit text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mdconfig/oslayer.h"
#include "mdconfig/programs.h"
#include "mdconfig/uuid_text.h"
#include "mdconfig/xml_config.h"
#include "mdconfig/xml_memory.h"
#include "mdconfig/xml_ptr.h"
#include "mdconfig/xml_values.h"
#include "runtime/fd.h"

using mdxml::TextRule;

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// The element and attribute steps of one document, each reporting its
// failure on stdout in the form the operation names. A failed libxml2 call
// leaves the document incomplete (failed()); one that ran out of memory
// throws std::bad_alloc. A value refused by its rule is left out of the
// document, reported, and not counted as a failure of the writer.
class Writer {
 public:
  explicit Writer(xmlTextWriter* w) : w_(w) {}

  // Whether a libxml2 call failed: the document is incomplete.
  bool failed() const { return failed_; }

  // Starts an element; false after "<op>: Error at xmlTextWriterStartElement".
  bool Start(const char* op, const char* name) {
    if (Check(xmlTextWriterStartElement(w_, X(name)))) return true;
    printf("%s: Error at xmlTextWriterStartElement\n", op);
    return false;
  }
  bool End(const char* op) {
    if (Check(xmlTextWriterEndElement(w_))) return true;
    printf("%s: Error at xmlTextWriterEndElement\n", op);
    return false;
  }
  // Layout text between elements.
  void Space(const char* text) {
    if (!Check(xmlTextWriterWriteString(w_, X(text))))
      printf("testXmlwriterDoc: Error at xmlTextWriterWriteString\n");
  }
  // An attribute of the open element; an absent value is written empty.
  // False after "SaveAttribute(<name>): Error at xmlTextWriterWriteAttribute
  // (<value>)" when the value breaks its rule or cannot be written.
  bool Attr(const char* name, const char* value, TextRule rule = TextRule::kText) {
    const char* v = value != nullptr ? value : "";
    if (mdxml::RefuseValue(v, rule) == nullptr && Check(xmlTextWriterWriteAttribute(w_, X(name), X(v))))
      return true;
    printf("SaveAttribute(%s): Error at xmlTextWriterWriteAttribute (%s)\n", name, v);
    return false;
  }
  bool Attr(const char* name, const Text& value, TextRule rule = TextRule::kText) {
    return Attr(name, TextOrNull(value), rule);
  }
  bool Attr(const char* name, const std::string& value, TextRule rule = TextRule::kText) {
    return Attr(name, value.c_str(), rule);
  }
  // <name>text</name>, the text a path; false when it cannot be written.
  bool Element(const char* name, const Text& text) {
    if (!Start("testXmlwriterDoc", name)) return false;
    const char* v = text ? text->c_str() : "";
    bool ok = mdxml::RefuseValue(v, TextRule::kWord) == nullptr && Check(xmlTextWriterWriteString(w_, X(v)));
    if (!ok) printf("SaveElement(%s): Error at xmlTextWriterWriteString (%s)\n", name, v);
    return End("testXmlwriterDoc") && ok;
  }
  // One element per partition, each on a line of its own (four blanks), and
  // the record's indentation after the last.
  bool Run(const char* name, const std::vector<partition*>& parts) {
    for (const partition* p : parts) {
      Space("\n    ");
      if (!Element(name, p->path)) return false;
    }
    Space("\n  ");
    return true;
  }

 private:
  // True for the result of a libxml2 call that worked.
  bool Check(int result) {
    if (result >= 0) return true;
    mdxml::ThrowIfOutOfMemory();
    failed_ = true;
    return false;
  }

  xmlTextWriter* w_;
  bool failed_ = false;
};

// One record element of a list: two blanks before it, a line break after
// it; `body` writes its attributes and children.
template <typename T, typename Body>
void SaveRecord(Writer& w, const char* op, const char* name, const T* rec, Body body) {
  w.Space("  ");
  if (!w.Start(op, name)) return;
  body(rec);
  w.End(op);
  w.Space("\n");
}

// A list element holding one record element per record of the list.
template <typename T, typename Body>
void SaveList(Writer& w, const char* list_op, const char* list_name, const char* op, const char* name,
              const RecordList<T>& records, Body body) {
  if (!w.Start(list_op, list_name)) return;
  for (const T* rec : records) SaveRecord(w, op, name, rec, body);
  w.End(list_op);
  w.Space("\n");
}

// ---- Devices -----------------------------------------------------------------

bool SaveMDDevice(Writer& w, const mddevice* md) {
  if (!w.Start("SaveMDDevice", "mddevice")) return false;
  bool ok = w.Attr("sbver", mdxml::Dec32(md->sb1)) && w.Attr("chunk_size", mdxml::Dec32(md->chunk_size)) &&
            w.Attr("level", md->level, TextRule::kWord) &&
            w.Attr("raid_disks", mdxml::Dec32(md->raid_disks)) &&
            w.Attr("metadata", md->metadata, TextRule::kWord) && w.Attr("name", md->name, TextRule::kWord) &&
            w.Attr("layout", md->layout, TextRule::kWord) &&
            w.Attr("uuid", md->sb1 ? UuidToMd1Text(md->uuid) : UuidToMd0Text(md->uuid));
  return w.End("SaveMDDevice") && ok;
}

// The attributes and children of an open "device" element.
bool SaveDeviceBody(Writer& w, const device* d) {
  std::string parttype = !d->parttype.empty() ? d->parttype : GetPartitionTableType(d);
  if (!(w.Attr("devpath", d->path, TextRule::kWord) && w.Attr("devidname", d->idname) &&
        w.Attr("devdiskpath", d->diskpath) && w.Attr("devbasename", d->basename) &&
        w.Attr("parttype", parttype) && w.Attr("flags", mdxml::Hex32(d->flags)) &&
        w.Attr("major", mdxml::Dec32(d->major)) && w.Attr("minor", mdxml::Dec32(d->minor)) &&
        w.Attr("nblocks", mdxml::Dec64(d->nblocks)))) {
    return false;
  }
  if ((d->flags & DEV_DISK) && !d->partitions.empty() && !w.Run("partition", d->partitions)) return false;
  if ((d->flags & DEV_HOLDER) && !d->slaves.empty() && !w.Run("slave", d->slaves)) return false;
  if ((d->flags & DEV_MD) && !d->md_members.empty()) {
    w.Space("\n");
    if (d->md != nullptr) {
      w.Space("    ");
      if (!SaveMDDevice(w, d->md.get())) return false;
      w.Space("\n");
    }
    for (const partition* p : d->md_members) {
      w.Space("    ");
      if (!w.Element("slave", p->path)) return false;
      w.Space("\n");
    }
    w.Space("  ");
  }
  return true;
}

void SaveDevices(Writer& w, const bmconfig* config) {
  SaveList(w, "SaveDevices", "devicelist", "SaveDevice", "device", config->devices,
           [&w](const device* d) { (void)SaveDeviceBody(w, d); });
}

// ---- Volume groups ------------------------------------------------------------------

void SaveVolGroups(Writer& w, const bmconfig* config) {
  SaveList(w, "SaveVolGroups", "volgrouplist", "SaveVolGroup", "volgroup", config->volgroups,
           [&w](const volgroup* vg) {
             if (w.Attr("vgname", vg->name) && w.Attr("flags", mdxml::Hex32(vg->flags)) &&
                 w.Attr("pesize", mdxml::Dec32(vg->pesize))) {
               w.Run("partition", vg->members);
             }
           });
}

// ---- Partitions ------------------------------------------------------------------------

bool SaveLogVolPartition(Writer& w, const logvol* lv) {
  if (!w.Start("SaveLogVolPartition", "vglogvolume")) return false;
  bool ok = w.Attr("lvname", lv->lvname) && w.Attr("vgname", lv->vgname) && w.Attr("lvuuid", lv->lvuuid) &&
            w.Attr("lvaccess", lv->access) && w.Attr("lvsize", mdxml::U64(lv->size)) &&
            w.Attr("curle", mdxml::Dec32(lv->cur_le)) && w.Attr("segments", mdxml::Dec32(lv->segments)) &&
            w.Attr("allocation", lv->allocation) && w.Attr("readahead", lv->readahead) &&
            w.Attr("major", mdxml::Dec32(lv->major)) && w.Attr("minor", mdxml::Dec32(lv->minor));
  if (ok) {
    if (lv->vg == nullptr) {
      fputs("SaveLogVolPartition: vgroup missing\n", stderr);
    } else {
      ok = w.Attr("vgroup", lv->vg->name);
    }
  }
  return w.End("SaveLogVolPartition") && ok;
}

bool SavePhyVolPartition(Writer& w, const phyvol* pv) {
  if (!w.Start("SavePhyVolPartition", "vgphyvolume")) return false;
  bool ok = w.Attr("pvname", pv->pvname) && w.Attr("vgname", pv->vgname) &&
            w.Attr("pvsize", mdxml::Dec32(pv->pvsize)) && w.Attr("pesize", mdxml::Dec32(pv->pesize)) &&
            w.Attr("totalpe", mdxml::Dec32(pv->totalpe)) && w.Attr("pvuuid", pv->pvuuid);
  return w.End("SavePhyVolPartition") && ok;
}

bool SavePartitionBody(Writer& w, const partition* p) {
  if (!(w.Attr("partpath", p->path, TextRule::kWord) && w.Attr("flags", mdxml::Hex32(p->flags)) &&
        w.Attr("partidname", p->idname) && w.Attr("partdiskpath", p->diskpath) &&
        w.Attr("partnum", mdxml::Hex32(static_cast<uint32_t>(p->number))) &&
        w.Attr("boot", mdxml::Hex32(static_cast<uint32_t>(p->boot))) && w.Attr("type", p->type) &&
        w.Attr("major", mdxml::Dec32(p->major)) && w.Attr("minor", mdxml::Dec32(p->minor)) &&
        w.Attr("nsectors", mdxml::U64(p->nsectors)) && w.Attr("start", mdxml::U64(p->start)) &&
        w.Attr("device", p->dev != nullptr ? TextOrNull(p->dev->path) : nullptr, TextRule::kWord))) {
    return false;
  }
  if ((p->flags & PART_LV) && p->lv != nullptr) {
    w.Space("\n    ");
    if (!SaveLogVolPartition(w, p->lv.get())) return false;
    w.Space("\n  ");
  }
  if ((p->flags & PART_PV) && p->pv != nullptr) {
    w.Space("\n    ");
    if (!SavePhyVolPartition(w, p->pv.get())) return false;
    w.Space("\n  ");
  }
  return true;
}

void SavePartitions(Writer& w, const bmconfig* config) {
  SaveList(w, "testXmlwriterDoc", "partitionlist", "SavePartition", "partition", config->partitions,
           [&w](const partition* p) { (void)SavePartitionBody(w, p); });
}

// ---- File systems -------------------------------------------------------------------------

void SaveFilesystems(Writer& w, const bmconfig* config) {
  SaveList(w, "SaveFilesystems", "filesystemlist", "SaveFilesystem", "filesystem", config->filesystems,
           [&w](const filesystem* fs) {
             const Text& mntdev = fs->part != nullptr ? fs->part->path : fs->device_path;
             std::string uuid = UuidIsNull(fs->uuid) ? "" : UuidToGuidText(fs->uuid);
             (void)(w.Attr("flags", mdxml::Hex32(fs->flags)) && w.Attr("mntpath", fs->mount_path) &&
                    w.Attr("mntdev", mntdev) && w.Attr("mntopts", fs->options) && w.Attr("uuid", uuid) &&
                    w.Attr("volname", mdxml::CutUtf8(fs->volname, kVolNameMax)) && w.Attr("type", fs->type) &&
                    w.Attr("blksize", mdxml::Dec32(fs->blksize)) && w.Attr("magic", mdxml::Hex32(fs->magic)));
           });
}

// ---- Boot loader --------------------------------------------------------------------------

void SaveBootLoader(Writer& w, const bmconfig* config) {
  if (!w.Start("SaveBootLoader", "bootloader")) return;
  if (const bootloader* bl = config->boot.get()) {
    Text bl_device = bl->dev != nullptr ? CanonicalPath(TextOrNull(bl->dev->path)) : Text();
    if (w.Attr("blname", bl->name) && w.Attr("arch", mdxml::Dec32(bl->arch)) &&
        w.Attr("flags", mdxml::Hex32(bl->flags)) && w.Attr("bootpartnum", mdxml::Dec32(bl->bootpartnum)) &&
        w.Attr("blaltname", bl->altname) && w.Attr("device", bl_device, TextRule::kWord) &&
        w.Attr("partition", bl->part != nullptr ? TextOrNull(bl->part->path) : nullptr, TextRule::kWord) &&
        !bl->bootdevices.empty()) {
      for (const device* d : bl->bootdevices) {
        w.Space("\n    ");
        if (!w.Element("bootdevice", d->path)) break;
      }
      w.Space("\n  ");
    }
  }
  w.End("SaveBootLoader");
  w.Space("\n");
}

// ---- Network and applications ----------------------------------------------------------------

void SaveNetworks(Writer& w, const bmconfig* config) {
  if (!w.Start("SaveNetworks", "network")) return;
  for (const network* net : config->networks) {
    SaveRecord(w, "SaveNetwork", "netif", net, [&w](const network* n) {
      (void)(w.Attr("flags", mdxml::Hex32(n->flags)) && w.Attr("ifname", n->name) &&
             w.Attr("ifaddr", n->address) && w.Attr("ifbroad", n->broadcast) && w.Attr("ifmask", n->mask) &&
             w.Attr("ifflags", mdxml::Hex32(n->if_flags)));
    });
  }
  // A route starts as an interface does and ends under its own name.
  for (const bmroute* r : config->routes) {
    w.Space("  ");
    if (!w.Start("SaveNetwork", "route")) continue;
    (void)(w.Attr("flags", mdxml::Hex32(r->flags)) && w.Attr("routename", r->destination) &&
           w.Attr("mask", r->mask) && w.Attr("gwname", r->gateway) &&
           w.Attr("rtflags", mdxml::Hex32(r->rt_flags)));
    w.End("SaveRoute");
    w.Space("\n");
  }
  w.End("SaveNetworks");
  w.Space("\n");
}

void SaveApplications(Writer& w, const bmconfig* config) {
  SaveList(w, "SaveApplications", "application", "SaveApplication", "application", config->applications,
           [&w](const application* a) {
             (void)(w.Attr("name", a->name) && w.Attr("flags", mdxml::Hex32(a->flags)));
           });
}

}  // namespace

std::string GetPartitionTableType(const device* d) {
  if (d == nullptr || !d->path) return std::string();
  // Only a disk that is here is asked: a block device, or an image file
  // standing in for one. A saved device absent from this machine has no
  // table to tell, and fdisk, a process each, would only fail on it.
  struct stat st;
  if (stat(d->path->c_str(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) return std::string();
  int gpt = mdmodel::FdiskShowsGpt(d->path->c_str());
  if (gpt == -1) {
    OSLogMessage("%s:%d Failed to determine partition type.", "xml_device", 39);
    return std::string();
  }
  return gpt == 1 ? "gpt" : "mbr";
}

bool SaveConfigText(const bmconfig* config, std::string* out) {
  out->clear();
  mdxml::WatchMemory();
  xmlDoc* raw_doc = nullptr;
  mdxml::WriterPtr writer(xmlNewTextWriterDoc(&raw_doc, 0));
  mdxml::DocPtr doc(raw_doc);
  if (!writer) {
    mdxml::ThrowIfOutOfMemory();
    printf("testXmlwriterDoc: Error creating the xml writer\n");
    return false;
  }
  if (xmlTextWriterStartDocument(writer.get(), nullptr, nullptr, nullptr) < 0) {
    mdxml::ThrowIfOutOfMemory();
    printf("testXmlwriterDoc: Error at xmlTextWriterStartDocument\n");
    return false;
  }
  Writer w(writer.get());
  if (!w.Start("testXmlwriterDoc", "zoradevav")) return false;
  w.Space("\n");
  SaveDevices(w, config);
  SaveVolGroups(w, config);
  SavePartitions(w, config);
  SaveFilesystems(w, config);
  SaveBootLoader(w, config);
  SaveNetworks(w, config);
  SaveApplications(w, config);
  w.End("testXmlwriterDoc");
  bool complete = !w.failed();
  if (xmlTextWriterEndDocument(writer.get()) < 0) {
    mdxml::ThrowIfOutOfMemory();
    printf("testXmlwriterDoc: Error at xmlTextWriterEndDocument\n");
    complete = false;
  }
  writer.reset();

  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc.get(), &mem, &size, nullptr);
  mdxml::CharPtr text(mem);
  // Also an allocation that failed without failing a call: the document
  // cannot be trusted to hold everything.
  mdxml::ThrowIfOutOfMemory();
  if (!text || size < 0) {
    printf("testXmlwriterDoc: Error at xmlSaveFileEnc\n");
    return false;
  }
  out->assign(reinterpret_cast<const char*>(text.get()), static_cast<size_t>(size));
  return complete;
}

bool testXmlwriterDoc(const bmconfig* config, const char* path) {
  std::string text;
  bool complete = SaveConfigText(config, &text);
  if (text.empty()) return false;
  // The paths are fixed names in /tmp: a new file, never what was planted.
  UniqueFd fd = CreateFresh(path, 0644);
  if (!fd || !WriteAll(fd.get(), text) || fd.Close() != 0) {
    printf("testXmlwriterDoc: Error at xmlSaveFileEnc\n");
    return false;
  }
  return complete;
}
