// The config.xml reader: one bounded read of the file, libxml2's document
// tree, and the records read section by section. References (the device of
// a partition, the volume group of a logical volume, the boot loader's
// device and partition) are looked up among the records read before them.
#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "mdconfig/load_index.h"
#include "mdconfig/uuid_text.h"
#include "mdconfig/xml_config.h"
#include "mdconfig/xml_memory.h"
#include "mdconfig/xml_ptr.h"
#include "mdconfig/xml_values.h"
#include "runtime/fd.h"

using mdxml::TextRule;

namespace {

const char* Chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

bool Named(const xmlNode* node, const char* name) { return strcmp(Chars(node->name), name) == 0; }

// ---- Attribute tables ---------------------------------------------------------

enum class Form { kText, kHex, kDec, kU64 };

// One attribute stored straight into a field of record type R.
template <typename R>
struct Field {
  const char* name;
  // The alternative held here, that is the C++ type of the member, selects the conversion in
  // Store.
  std::variant<Text R::*, uint32_t R::*, int32_t R::*, int64_t R::*, uint64_t R::*> member;
  // Store consults this only for int32_t members, which may be written either way.
  Form form;
  // Checked by ForAttributes before Store sees the value, so Store itself refuses nothing.
  TextRule rule = TextRule::kText;
};

// Converts by member type. A uint32_t is read as hexadecimal and an int64_t as decimal, whatever
// the form says, so a new 32-bit decimal attribute needs an int32_t member.
template <typename R>
void Store(R* rec, const Field<R>& f, const std::string& v) {
  const char* s = v.c_str();
  if (auto m = std::get_if<Text R::*>(&f.member)) {
    rec->**m = v;
  } else if (auto m = std::get_if<uint32_t R::*>(&f.member)) {
    rec->**m = mdxml::ReadHex32(s);
  } else if (auto m = std::get_if<int32_t R::*>(&f.member)) {
    // Signed fields in hexadecimal are read as unsigned bits and then cast, the reverse of the
    // writer's cast: -1 goes out as the bits ffffffff and comes back as -1.
    rec->**m = f.form == Form::kHex ? static_cast<int32_t>(mdxml::ReadHex32(s)) : mdxml::ReadDec32(s);
  } else if (auto m = std::get_if<int64_t R::*>(&f.member)) {
    rec->**m = mdxml::ReadDec64(s);
  } else if (auto m = std::get_if<uint64_t R::*>(&f.member)) {
    rec->**m = mdxml::ReadU64(s);
  }
}

// Null means the name is not in the table; callers then use the default text rule and hand the
// attribute to their special handler.
template <typename R, size_t N>
const Field<R>* Lookup(const Field<R> (&table)[N], const char* name) {
  for (const Field<R>& f : table) {
    if (strcmp(f.name, name) == 0) return &f;
  }
  return nullptr;
}

// Attribute names in these tables must match those the writer passes to Attr. "parttype" is
// missing here because it has a length limit, which LoadDevice applies.
const Field<device> kDeviceFields[] = {
    {"devpath", &device::path, Form::kText, TextRule::kWord},
    {"devidname", &device::idname, Form::kText},
    {"devdiskpath", &device::diskpath, Form::kText},
    {"devbasename", &device::basename, Form::kText},
    {"flags", &device::flags, Form::kHex},
    {"major", &device::major, Form::kDec},
    {"minor", &device::minor, Form::kDec},
    {"nblocks", &device::nblocks, Form::kDec},
};

// "uuid" is missing because its text form depends on sb1; LoadMDDevice reads it.
const Field<mddevice> kMDFields[] = {
    {"sbver", &mddevice::sb1, Form::kDec},
    {"chunk_size", &mddevice::chunk_size, Form::kDec},
    {"level", &mddevice::level, Form::kText, TextRule::kWord},
    {"raid_disks", &mddevice::raid_disks, Form::kDec},
    {"metadata", &mddevice::metadata, Form::kText, TextRule::kWord},
    {"name", &mddevice::name, Form::kText, TextRule::kWord},
    {"layout", &mddevice::layout, Form::kText, TextRule::kWord},
};

const Field<volgroup> kVolGroupFields[] = {
    {"vgname", &volgroup::name, Form::kText},
    {"flags", &volgroup::flags, Form::kHex},
    {"pesize", &volgroup::pesize, Form::kDec},
};

// "type" (limited in length) and "device" (a reference to another record) are handled in
// LoadPartition. "partnum" and "boot" are signed but hexadecimal, as the writer puts them out.
const Field<partition> kPartitionFields[] = {
    {"partpath", &partition::path, Form::kText, TextRule::kWord},
    {"flags", &partition::flags, Form::kHex},
    {"partidname", &partition::idname, Form::kText},
    {"partdiskpath", &partition::diskpath, Form::kText},
    {"partnum", &partition::number, Form::kHex},
    {"boot", &partition::boot, Form::kHex},
    {"major", &partition::major, Form::kDec},
    {"minor", &partition::minor, Form::kDec},
    {"nsectors", &partition::nsectors, Form::kU64},
    {"start", &partition::start, Form::kU64},
};

// "vgname" is kept as plain text. The separate attribute "vgroup" becomes the pointer to the group
// and is resolved in LoadLogVolPartition.
const Field<logvol> kLogVolFields[] = {
    {"lvname", &logvol::lvname, Form::kText},
    {"vgname", &logvol::vgname, Form::kText},
    {"lvuuid", &logvol::lvuuid, Form::kText},
    {"lvaccess", &logvol::access, Form::kText},
    {"lvsize", &logvol::size, Form::kU64},
    {"curle", &logvol::cur_le, Form::kDec},
    {"segments", &logvol::segments, Form::kDec},
    {"allocation", &logvol::allocation, Form::kText},
    {"readahead", &logvol::readahead, Form::kText},
    {"major", &logvol::major, Form::kDec},
    {"minor", &logvol::minor, Form::kDec},
};

const Field<phyvol> kPhyVolFields[] = {
    {"pvname", &phyvol::pvname, Form::kText},
    {"vgname", &phyvol::vgname, Form::kText},
    {"pvsize", &phyvol::pvsize, Form::kDec},
    {"pesize", &phyvol::pesize, Form::kDec},
    {"totalpe", &phyvol::totalpe, Form::kDec},
    {"pvuuid", &phyvol::pvuuid, Form::kText},
};

// "uuid" and "volname" need conversion and are read in LoadFilesystem. "mntdev" is stored as text
// first, and the partition is looked up from it afterwards.
const Field<filesystem> kFilesystemFields[] = {
    {"flags", &filesystem::flags, Form::kHex},
    {"mntpath", &filesystem::mount_path, Form::kText},
    {"mntdev", &filesystem::device_path, Form::kText},
    {"mntopts", &filesystem::options, Form::kText},
    {"type", &filesystem::type, Form::kText},
    {"blksize", &filesystem::blksize, Form::kDec},
    {"magic", &filesystem::magic, Form::kHex},
};

// "device" and "partition" are references, resolved by LoadBootLoader against the records already
// read.
const Field<bootloader> kBootLoaderFields[] = {
    {"blname", &bootloader::name, Form::kText},
    {"flags", &bootloader::flags, Form::kHex},
    {"bootpartnum", &bootloader::bootpartnum, Form::kDec},
    {"blaltname", &bootloader::altname, Form::kText},
};

const Field<network> kNetworkFields[] = {
    {"flags", &network::flags, Form::kHex},
    {"ifname", &network::name, Form::kText},
    {"ifaddr", &network::address, Form::kText},
    {"ifbroad", &network::broadcast, Form::kText},
    {"ifmask", &network::mask, Form::kText},
    {"ifflags", &network::if_flags, Form::kHex},
};

const Field<bmroute> kRouteFields[] = {
    {"flags", &bmroute::flags, Form::kHex},
    {"routename", &bmroute::destination, Form::kText},
    {"mask", &bmroute::mask, Form::kText},
    {"gwname", &bmroute::gateway, Form::kText},
    {"rtflags", &bmroute::rt_flags, Form::kHex},
};

const Field<application> kApplicationFields[] = {
    {"name", &application::name, Form::kText},
    {"flags", &application::flags, Form::kHex},
};

// ---- The reader ---------------------------------------------------------------------

class Loader {
 public:
  // indexed: the load indexes are on while the sections are read.
  Loader(xmlDoc* doc, const char* name, bool indexed) : doc_(doc), name_(name), indexed_(indexed) {}

  // Reads every section of the root into a new description; none when a
  // value was refused.
  std::unique_ptr<bmconfig> Read(xmlNode* root);

 private:
  // Calls take(name, value) for every attribute of the element, in
  // document order, until a value breaks the check the table gives it (or
  // every text for names outside the table); false then, after the message.
  template <typename R, size_t N, typename Take>
  bool ForAttributes(xmlNode* node, const Field<R> (&table)[N], Take take);
  // Reads the attributes of the table into rec; calls special(name, value)
  // for the others. False when a value was refused.
  template <typename R, size_t N, typename Special>
  bool ReadFields(xmlNode* node, R* rec, const Field<R> (&table)[N], Special special);
  // For records without special attributes: a name outside the table is still checked as text,
  // then ignored.
  template <typename R, size_t N>
  bool ReadFields(xmlNode* node, R* rec, const Field<R> (&table)[N]) {
    return ReadFields(node, rec, table, [](const char*, const std::string&) {});
  }
  // The text of an element (a path); false when it is refused.
  bool ElementText(xmlNode* node, std::string* text);
  bool Refuse(const xmlNode* node, const char* attr, const char* why);

  void LoadDevice(xmlNode* node);
  void LoadMDDevice(xmlNode* node, device* d);
  void LoadVolGroup(xmlNode* node);
  void LoadPartition(xmlNode* node);
  void LoadLogVolPartition(xmlNode* node, partition* p);
  void LoadPhyVolPartition(xmlNode* node, partition* p);
  void LoadFilesystem(xmlNode* node);
  void LoadBootLoader(xmlNode* node);
  void LoadNetwork(xmlNode* node);
  void LoadRoute(xmlNode* node);
  void LoadApplication(xmlNode* node);

  // Borrowed from the caller, which must keep the document alive until Read returns. Attribute
  // values are extracted through it.
  xmlDoc* doc_;
  const char* name_;
  bool indexed_;
  // Borrowed from the unique_ptr in Read, and set before the first section is loaded; the Load
  // methods rely on it.
  bmconfig* config_ = nullptr;
  // Set by Refuse and not reset. The Load methods return void, so this flag is how a refusal deep
  // in a record stops the loops above it and makes Read return none.
  bool refused_ = false;
  // The file systems read so far by mount path and device path (at most one
  // each: a second is merged into the first), with the index on.
  std::map<std::pair<std::string, Text>, filesystem*> filesystems_;
};

// The constant false lets a caller report, mark the load as refused and leave in one return
// statement.
bool Loader::Refuse(const xmlNode* node, const char* attr, const char* why) {
  // The value itself is not shown: it may hold terminal controls.
  fprintf(stderr, "%s: the %s of <%s> holds %s\n", name_, attr, Chars(node->name), why);
  refused_ = true;
  return false;
}

template <typename R, size_t N, typename Take>
bool Loader::ForAttributes(xmlNode* node, const Field<R> (&table)[N], Take take) {
  for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    // A null result, as for an attribute without text, counts as an empty value. A null from a
    // failed allocation looks the same here and is caught by ThrowIfOutOfMemory once Read is done.
    mdxml::CharPtr raw(xmlNodeListGetString(doc_, a->children, 1));
    std::string value = raw ? Chars(raw.get()) : "";
    const Field<R>* f = Lookup(table, Chars(a->name));
    // Names outside the table are checked too, so a control character in an attribute that nobody
    // reads still refuses the file.
    if (const char* why = mdxml::RefuseValue(value, f != nullptr ? f->rule : TextRule::kText)) {
      std::string attr = std::string("value of \"") + Chars(a->name) + "\"";
      // Attributes before this one have already been taken, so the record is half filled; callers
      // must drop it when they get false.
      return Refuse(node, attr.c_str(), why);
    }
    take(Chars(a->name), f, value);
  }
  return true;
}

template <typename R, size_t N, typename Special>
bool Loader::ReadFields(xmlNode* node, R* rec, const Field<R> (&table)[N], Special special) {
  // Stores each value as it comes, in document order. A special handler therefore sees only the
  // fields whose attributes stand before its own.
  return ForAttributes(node, table, [&](const char* name, const Field<R>* f, const std::string& value) {
    if (f != nullptr) {
      Store(rec, *f, value);
    } else {
      special(name, value);
    }
  });
}

bool Loader::ElementText(xmlNode* node, std::string* text) {
  // Gathers the text of the whole subtree. Since kWord refuses blanks, the path must fill the
  // element exactly, with no padding or line break around it.
  mdxml::CharPtr raw(xmlNodeGetContent(node));
  *text = raw ? Chars(raw.get()) : "";
  if (const char* why = mdxml::RefuseValue(*text, TextRule::kWord)) return Refuse(node, "text", why);
  return true;
}

// ---- Devices ------------------------------------------------------------------------------

void Loader::LoadDevice(xmlNode* node) {
  std::unique_ptr<device> d = AllocDevice();
  if (d == nullptr) return;
  d->owner = config_;
  bool ok = ReadFields(node, d.get(), kDeviceFields, [&](const char* name, const std::string& v) {
    if (strcmp(name, "parttype") != 0) return;
    // An overlong type does not refuse the file. It stays empty, and the writer probes the type of
    // such a device when it saves.
    if (v.size() <= kPartTypeMax) {
      d->parttype = v;
    } else {
      fprintf(stderr, "%s: partition-table type of %s longer than %zu characters, left empty\n", name_,
              TextShown(d->path), kPartTypeMax);
    }
  });
  if (!ok) return;

  // A path already listed is merged into the existing record: flag bits add up, while the names,
  // numbers and size come from the later element.
  device* target = FindDeviceByPath(config_, TextOrNull(d->path));
  if (target != nullptr) {
    target->basename = d->basename;
    target->idname = d->idname;
    target->diskpath = d->diskpath;
    target->flags |= d->flags;
    target->major = d->major;
    target->minor = d->minor;
    target->nblocks = d->nblocks;
  } else {
    // d is empty after the move, so everything below works on target, which is the record in the
    // list in both cases.
    target = InsertDevice(config_, std::move(d));
  }

  // Children are read only once the device is in the description, because they attach to the final
  // record. The refused_ test is needed since LoadMDDevice can refuse without a return value.
  for (xmlNode* child = node->children; child != nullptr && !refused_; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (Named(child, "mddevice")) {
      LoadMDDevice(child, target);
      continue;
    }
    bool part = Named(child, "partition");
    if (!part && !Named(child, "slave")) continue;
    std::string text;
    if (!ElementText(child, &text)) return;
    if (text.size() <= 5) continue;  // no name after "/dev/"
    // The helpers take the name without its directory: "/dev/sda1" is passed on as "sda1".
    const char* kernel_name = text.c_str() + 5;
    if (part) {
      AddDevicePartition(target, kernel_name);
    } else {
      AddDeviceSlaveByName(target, kernel_name);
    }
  }
}

void Loader::LoadMDDevice(xmlNode* node, device* d) {
  std::unique_ptr<mddevice> md = AllocMDDevice();
  if (md == nullptr) return;
  mddevice* m = md.get();
  // "uuid" is read in the form that "sbver", read before it, selects.
  bool ok = ReadFields(node, m, kMDFields, [m](const char* name, const std::string& v) {
    if (strcmp(name, "uuid") != 0) return;
    // Works because the writer puts "sbver" first and attributes are taken in document order. With
    // "uuid" first, the value from AllocMDDevice would decide the form.
    if (m->sb1) {
      UuidFromMd1Text(v.c_str(), &m->uuid);
    } else {
      UuidFromMd0Text(v.c_str(), &m->uuid);
    }
  });
  // Handed over only when every attribute passed, so the device does not get a half-read record.
  // An earlier one is replaced.
  if (ok) d->md = std::move(md);
}

// ---- Volume groups ---------------------------------------------------------------------------

void Loader::LoadVolGroup(xmlNode* node) {
  std::unique_ptr<volgroup> vg = AllocVolGroup();
  if (vg == nullptr) return;
  vg->owner = config_;
  if (!ReadFields(node, vg.get(), kVolGroupFields)) return;
  // A second element of the same name adds its flag bits and its members to the first and
  // overrides the extent size.
  volgroup* target = FindVolGroup(config_, TextOrNull(vg->name));
  if (target != nullptr) {
    target->flags |= vg->flags;
    target->pesize = vg->pesize;
  } else {
    target = InsertVolGroup(config_, std::move(vg));
  }
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || !Named(child, "partition")) continue;
    std::string text;
    // Returning at once replaces the refused_ test of the other child loops, as nothing else in
    // this loop can refuse.
    if (!ElementText(child, &text)) return;
    // Members are named here before the partition list is read, so this can create partitions that
    // LoadPartition later completes.
    if (text.size() > 5) AddVolGroupPartition(target, text.c_str() + 5);
  }
}

// ---- Partitions -------------------------------------------------------------------------------

void Loader::LoadPartition(xmlNode* node) {
  std::unique_ptr<partition> p = AllocPartition();
  if (p == nullptr) return;
  p->owner = config_;
  // Kept apart from the record until all attributes are read; it stays null when the attribute is
  // absent or empty.
  device* dev = nullptr;
  bool ok = ReadFields(node, p.get(), kPartitionFields, [&](const char* name, const std::string& v) {
    if (strcmp(name, "type") == 0) {
      if (v.size() <= kPartitionTypeMax) {
        p->type = v;
      } else {
        fprintf(stderr, "%s: partition type of %s longer than %zu characters, left empty\n", name_,
                TextShown(p->path), kPartitionTypeMax);
      }
    } else if (strcmp(name, "device") == 0) {
      // Finds only devices already in the description, so the device list has to stand before the
      // partition list in the file.
      dev = v.empty() ? nullptr : FindDeviceByPath(config_, v.c_str());
    }
  });
  if (!ok) return;
  p->dev = dev;

  // The partition may exist already, from a volume group or an earlier element. Its details are
  // then filled in on the existing record, which keeps pointers to it valid.
  partition* target = FindPartition(config_, TextOrNull(p->path));
  if (target != nullptr) {
    target->idname = p->idname;
    target->diskpath = p->diskpath;
    target->type = p->type;
    // Combined, not replaced, so that bits set when the partition was first created survive.
    target->flags |= p->flags;
    target->number = p->number;
    target->boot = p->boot;
    mdmodel::SetPartitionNumbers(config_, target, p->major, p->minor);
    target->nsectors = p->nsectors;
    target->start = p->start;
    // A partition made earlier by a volume group has no disk yet.
    if (target->dev == nullptr) target->dev = p->dev;
  } else {
    target = InsertPartition(config_, std::move(p));
  }

  for (xmlNode* child = node->children; child != nullptr && !refused_; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (Named(child, "vglogvolume")) {
      LoadLogVolPartition(child, target);
    } else if (Named(child, "vgphyvolume")) {
      LoadPhyVolPartition(child, target);
    } else {
      // An unknown child is only reported and does not refuse the file; its own contents are not
      // checked.
      fprintf(stderr, "Unexpected XML node in config file: %s\n", Chars(child->name));
    }
  }
}

void Loader::LoadLogVolPartition(xmlNode* node, partition* p) {
  std::unique_ptr<logvol> lv = AllocLogVolume();
  if (lv == nullptr) return;
  logvol* l = lv.get();
  bool ok = ReadFields(node, l, kLogVolFields, [this, l](const char* name, const std::string& v) {
    // The writer leaves "vgroup" out for a volume without a group, and the pointer then stays as
    // AllocLogVolume made it. Groups must have been read before.
    if (strcmp(name, "vgroup") == 0) l->vg = FindVolGroup(config_, v.c_str());
  });
  if (ok) p->lv = std::move(lv);
}

void Loader::LoadPhyVolPartition(xmlNode* node, partition* p) {
  std::unique_ptr<phyvol> pv = AllocPhyVolume();
  if (pv == nullptr) return;
  // The move happens only after every attribute was accepted; otherwise the partition keeps what
  // it had.
  if (ReadFields(node, pv.get(), kPhyVolFields)) p->pv = std::move(pv);
}

// ---- File systems --------------------------------------------------------------------------------

void Loader::LoadFilesystem(xmlNode* node) {
  std::unique_ptr<filesystem> fs = AllocFilesystem();
  if (fs == nullptr) return;
  fs->owner = config_;
  // Lets the handler reach the record without owning it; fs itself is moved into the description
  // further down.
  filesystem* f = fs.get();
  bool ok = ReadFields(node, f, kFilesystemFields, [f](const char* name, const std::string& v) {
    if (strcmp(name, "uuid") == 0) {
      UuidFromGuidText(v.c_str(), &f->uuid);
    } else if (strcmp(name, "volname") == 0) {
      // Cut to the same limit as in the writer, at a UTF-8 boundary, so a long name is shortened
      // and not refused.
      f->volname = mdxml::CutUtf8(v, kVolNameMax);
    }
  });
  if (!ok) return;
  // Needs the partition list read first. The path text stays in device_path either way, and the
  // writer uses it when there is no partition.
  fs->part = FindPartition(config_, TextOrNull(fs->device_path));

  // The same file system twice (same mount path and device) is merged; two
  // swap areas share the mount path "none" and stay two.
  filesystem* old = nullptr;
  // Both branches must find the same record, since the walk is the reference for the index. The
  // device belongs to the key: "none" on /dev/sda2 and "none" on /dev/sda3 are different. Without
  // a mount path nothing is searched and the record is inserted as new.
  if (fs->mount_path && indexed_) {
    auto it = filesystems_.find(std::make_pair(*fs->mount_path, fs->device_path));
    if (it != filesystems_.end()) old = it->second;
  } else if (fs->mount_path) {
    for (filesystem* f : config_->filesystems) {
      if (f->mount_path == fs->mount_path && f->device_path == fs->device_path) {
        old = f;
        break;
      }
    }
  }
  if (old == nullptr) {
    // Copied before the insert, because fs is empty once it has been moved. The index then points
    // at the record as it stands in the list.
    std::optional<std::pair<std::string, Text>> key;
    if (fs->mount_path) key.emplace(*fs->mount_path, fs->device_path);
    filesystem* in = InsertFilesystem(config_, std::move(fs));
    if (key && indexed_) filesystems_.emplace(std::move(*key), in);
    return;
  }
  // Mount path and device are equal here by the match. Flags are replaced by the later element,
  // unlike those of devices, groups and partitions, which are combined.
  old->device_path = fs->device_path;
  old->options = fs->options;
  old->type = fs->type;
  old->flags = fs->flags;
  old->volname = fs->volname;
  old->blksize = fs->blksize;
  old->magic = fs->magic;
}

// ---- Boot loader, network, applications --------------------------------------------------------------

void Loader::LoadBootLoader(xmlNode* node) {
  std::unique_ptr<bootloader> bl = AllocBootLoader();
  if (bl == nullptr) return;
  bootloader* b = bl.get();
  bool ok = ReadFields(node, b, kBootLoaderFields, [this, b](const char* name, const std::string& v) {
    if (strcmp(name, "device") == 0) {
      // An empty value, which the writer puts out for a missing reference, means no device and is
      // not looked up.
      b->dev = v.empty() ? nullptr : FindDeviceByPath(config_, v.c_str());
    } else if (strcmp(name, "partition") == 0) {
      b->part = v.empty() ? nullptr : FindPartition(config_, v.c_str());
    }
  });
  if (!ok) return;
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    std::string text;
    if (!ElementText(child, &text)) return;
    if (Named(child, "bootdevice")) fprintf(stderr, "xml adding %s bootloader device\n", text.c_str());
    // Unlike the "device" attribute, a boot device goes through GetOrAddDevice instead of a plain
    // lookup; a null result is skipped.
    if (device* d = GetOrAddDevice(config_, text.c_str())) AppendBootDevice(b, d);
  }
  // Set last, so a refused text leaves the description without this record. The writer emits an
  // empty element even when there is no boot loader, and reading that back gives a record with its
  // defaults.
  config_->boot = std::move(bl);
}

void Loader::LoadNetwork(xmlNode* node) {
  std::unique_ptr<network> n = AllocNetwork();
  // Inserted without looking for an earlier interface of the same name here; a refused record is
  // freed at the end of the method.
  if (n != nullptr && ReadFields(node, n.get(), kNetworkFields)) InsertNetwork(config_, std::move(n));
}

void Loader::LoadRoute(xmlNode* node) {
  std::unique_ptr<bmroute> r = AllocRoute();
  if (r != nullptr && ReadFields(node, r.get(), kRouteFields)) InsertRoute(config_, std::move(r));
}

void Loader::LoadApplication(xmlNode* node) {
  std::unique_ptr<application> a = AllocApplication();
  // Attributes beyond name and flags belong to the application's hook,
  // which takes none.
  if (a != nullptr && ReadFields(node, a.get(), kApplicationFields)) InsertApplication(config_, std::move(a));
}

// ---- Sections ------------------------------------------------------------------------------------------

std::unique_ptr<bmconfig> Loader::Read(xmlNode* root) {
  std::unique_ptr<bmconfig> config = CreateConfig();
  if (config == nullptr) return nullptr;
  config_ = config.get();
  // Declared after config so that it is destroyed first: when a refusal drops the description, the
  // index scope has already ended.
  std::optional<mdmodel::LoadIndexScope> index;
  if (indexed_) index.emplace(config_);
  // Sections are taken in the order of the document, not in a fixed one. References resolve only
  // backwards, so the writer's order of devices, groups, partitions and then their users matters.
  for (xmlNode* section = root->children; section != nullptr && !refused_; section = section->next) {
    if (section->type != XML_ELEMENT_NODE) continue;
    // This section is itself the record, with attributes of its own, while the others are lists of
    // record elements.
    if (Named(section, "bootloader")) {
      LoadBootLoader(section);
      continue;
    }
    for (xmlNode* rec = section->children; rec != nullptr && !refused_; rec = rec->next) {
      if (rec->type != XML_ELEMENT_NODE) continue;
      // Inside these lists the record's own element name is not tested; only "network" tells its
      // two kinds apart. A section of unknown name is passed over silently.
      if (Named(section, "devicelist")) {
        LoadDevice(rec);
      } else if (Named(section, "volgrouplist")) {
        LoadVolGroup(rec);
      } else if (Named(section, "partitionlist")) {
        LoadPartition(rec);
      } else if (Named(section, "filesystemlist")) {
        LoadFilesystem(rec);
      } else if (Named(section, "network")) {
        if (Named(rec, "netif")) LoadNetwork(rec);
        if (Named(rec, "route")) LoadRoute(rec);
      } else if (Named(section, "application")) {
        LoadApplication(rec);
      }
    }
  }
  // One refused value discards everything read so far, so callers get either the whole description
  // or none.
  if (refused_) return nullptr;
  return config;
}

// Reads the whole file, refusing anything but a regular file of at most
// kConfigXmlMax bytes. False after the reason on stderr.
bool ReadBounded(const char* path, std::string* data) {
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  struct stat st;
  // The type is checked on the open descriptor, so it describes the very file that is read below,
  // even if the path changes meanwhile.
  if (!fd || fstat(fd.get(), &st) != 0) {
    fprintf(stderr, "LoadConfig: %s: %s\n", path, strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    fprintf(stderr, "LoadConfig: %s: not a regular file\n", path);
    return false;
  }
  char buf[65536];
  for (;;) {
    // A count below the buffer size marks the end of the file. With exactly 65536 bytes the first
    // round is full, and a second one reads 0 and ends the loop.
    ssize_t n = ReadFull(fd.get(), buf, sizeof buf);
    if (n < 0) {
      fprintf(stderr, "LoadConfig: %s: %s\n", path, strerror(errno));
      return false;
    }
    // Tested before appending and on the bytes really read, so a file that grows during the read
    // is still held to the limit. Exactly kConfigXmlMax bytes are accepted.
    if (data->size() + static_cast<size_t>(n) > kConfigXmlMax) {
      fprintf(stderr, "LoadConfig: %s: larger than %zu bytes\n", path, kConfigXmlMax);
      return false;
    }
    data->append(buf, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buf) return true;
  }
}

}  // namespace

namespace mdxml {

std::unique_ptr<bmconfig> LoadConfigTextIndexed(const char* data, size_t size, const char* name,
                                                bool indexed) {
  std::unique_ptr<bmconfig> config;
  // The limit also keeps the cast to int below in range: 16 * 1024 * 1024 is 16777216. A larger
  // text is not parsed and gets only the closing message.
  if (size <= kConfigXmlMax) {
    // Defaults plus no network: no DTD is loaded and no entity substituted.
    // A parse or a read of values that ran out of memory is no unreadable
    // file: it ends the program as out of memory.
    mdxml::WatchMemory();
    mdxml::DocPtr doc(xmlReadMemory(data, static_cast<int>(size), name, nullptr, XML_PARSE_NONET));
    mdxml::ThrowIfOutOfMemory();
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    // Tested before the others because empty input gives no document, and would otherwise end
    // without a reason of its own.
    if (size == 0) {
      fprintf(stderr, "%s: the file is empty\n", name);
    } else if (doc && doc->intSubset != nullptr) {
      fprintf(stderr, "%s: a document type declaration is not accepted\n", name);
    } else if (doc && root == nullptr) {
      fprintf(stderr, "%s: no root element\n", name);
    } else if (root != nullptr) {
      // The Loader is a temporary that borrows doc and name; the records copy their values, so the
      // description outlives the document.
      config = Loader(doc.get(), name, indexed).Read(root);
      mdxml::ThrowIfOutOfMemory();
    }
  }
  // The common last line for each failure above, including a refused value, for which Refuse has
  // already printed the reason.
  if (config == nullptr) fprintf(stderr, "Unable to read the config file: %s\n", name);
  return config;
}

}  // namespace mdxml

std::unique_ptr<bmconfig> LoadConfigText(const char* data, size_t size, const char* name) {
  return mdxml::LoadConfigTextIndexed(data, size, name, true);
}

std::unique_ptr<bmconfig> LoadConfig(const char* path) {
  std::string data;
  if (!ReadBounded(path, &data)) {
    // LoadConfigText is not reached on this way out, so its closing message is repeated here after
    // the reason from ReadBounded.
    fprintf(stderr, "Unable to read the config file: %s\n", path);
    return nullptr;
  }
  // The path doubles as the name in messages.
  return LoadConfigText(data.data(), data.size(), path);
}
