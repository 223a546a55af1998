// The load indexes of the config.xml reader: a description read with them
// is the description read by walking the lists (every insert and lookup as
// outside a load), record for record, in the same order, with the same
// references and the same messages. Checked on made-up documents full of
// repeated keys, absent and empty keys, device numbers that several
// partitions share and sections in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "mdconfig/config_dump.h"
#include "mdconfig/load_index.h"
#include "mdconfig/xml_config.h"
#include "testing/mdconfig/fake_os.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Everything a description holds, as text: its dump (lists in order,
// partitions of disks, md members, volume group members) and its config.xml
// (references by path and name), and what reading it said.
struct Seen {
  std::string said;
  std::string dump;
  std::string xml;
};

Seen Read(const std::string& text, bool indexed) {
  Seen s;
  CaptureStderr();
  std::unique_ptr<bmconfig> c = mdxml::LoadConfigTextIndexed(text.data(), text.size(), "made.xml", indexed);
  s.said = GetCapturedStderr();
  if (c == nullptr) return s;
  CaptureStderr();
  EXPECT_EQ(c->part_numbers, nullptr) << "the load's indexes end with it";
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  DumpConfig(f, c.get());
  fclose(f);
  s.dump.assign(buf, len);
  free(buf);
  for (device* d : c->devices) {
    if (d->parttype.empty()) d->parttype = "mbr";  // no partition-table probe
  }
  EXPECT_TRUE(SaveConfigText(c.get(), &s.xml));
  s.said += GetCapturedStderr();
  return s;
}

// A made-up config.xml from a small vocabulary, so that keys repeat.
class Maker {
 public:
  explicit Maker(unsigned seed) : rng_(seed) {}

  std::string Document() {
    std::vector<std::string> sections = {Devices(),    VolGroups(), Partitions(),  Filesystems(),
                                         BootLoader(), Network(),   Applications()};
    // Mostly the writer's order, sometimes shuffled or repeated.
    if (Pick(4) == 0) std::shuffle(sections.begin(), sections.end(), rng_);
    if (Pick(4) == 0) sections.push_back(sections[Pick(sections.size())]);
    std::string doc = "<zoradevav>\n";
    for (const std::string& s : sections) doc += s;
    return doc + "</zoradevav>\n";
  }

 private:
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  template <size_t N>
  std::string One(const char* const (&words)[N]) {
    return words[Pick(N)];
  }
  // An attribute that is sometimes absent.
  std::string Attr(const char* name, const std::string& value) {
    if (Pick(8) == 0) return "";
    return std::string(" ") + name + "=\"" + value + "\"";
  }
  std::string Num(int max) { return std::to_string(Pick(static_cast<size_t>(max))); }

  static constexpr const char* kDisks[] = {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/md0", "/dev/md1", ""};
  static constexpr const char* kParts[] = {"/dev/sda1",  "/dev/sda2", "/dev/sdb1", "/dev/sdb2", "/dev/sdc1",
                                           "/dev/md0p1", "/dev/dm-0", "/dev/dm-1", "",          "sda9"};
  static constexpr const char* kNames[] = {"vg0", "vg1", "vg2", ""};
  static constexpr const char* kMounts[] = {"/", "/boot", "/home", "none", ""};
  static constexpr const char* kFlags[] = {"1", "5", "10", "80", "95"};
  static constexpr const char* kChildren[] = {"partition", "slave", "mddevice", "other"};
  static constexpr const char* kTypes[] = {"ext4", "swap", "xfs"};

  std::string Devices() {
    std::string s = "<devicelist>\n";
    for (size_t n = Pick(12); n > 0; n--) {
      s += "  <device" + Attr("devpath", One(kDisks)) + Attr("devbasename", "b" + Num(3)) +
           Attr("devidname", "ID" + Num(4)) + Attr("flags", One(kFlags)) + Attr("major", Num(3)) +
           Attr("minor", Num(3)) + Attr("nblocks", Num(1000)) + ">";
      for (size_t k = Pick(4); k > 0; k--) {
        std::string child = One(kChildren);
        if (child == "mddevice") {
          s += "<mddevice sbver=\"" + Num(2) + "\" level=\"raid" + Num(6) + "\" raid_disks=\"" + Num(4) +
               "\" uuid=\"00112233:44556677:8899aabb:ccddeeff\"/>";
        } else {
          s += "<" + child + ">" + One(kParts) + "</" + child + ">";
        }
      }
      s += "</device>\n";
    }
    return s + "</devicelist>\n";
  }

  std::string VolGroups() {
    std::string s = "<volgrouplist>\n";
    for (size_t n = Pick(5); n > 0; n--) {
      s += "  <volgroup" + Attr("vgname", One(kNames)) + Attr("flags", Num(3)) + Attr("pesize", Num(9)) + ">";
      for (size_t k = Pick(3); k > 0; k--) s += "<partition>" + One(kParts) + "</partition>";
      s += "</volgroup>\n";
    }
    return s + "</volgrouplist>\n";
  }

  std::string Partitions() {
    std::string s = "<partitionlist>\n";
    for (size_t n = Pick(14); n > 0; n--) {
      s += "  <partition" + Attr("partpath", One(kParts)) + Attr("flags", Num(64)) + Attr("partnum", Num(4)) +
           Attr("major", Num(2)) + Attr("minor", Num(3)) + Attr("nsectors", Num(100)) +
           Attr("type", "8" + Num(4)) + Attr("device", One(kDisks)) + ">";
      if (Pick(3) == 0) {
        s += "<vglogvolume lvname=\"lv" + Num(2) + "\" vgname=\"" + One(kNames) + "\"" +
             Attr("vgroup", One(kNames)) + "/>";
      }
      if (Pick(3) == 0) s += "<vgphyvolume pvname=\"" + One(kParts) + "\" vgname=\"" + One(kNames) + "\"/>";
      s += "</partition>\n";
    }
    return s + "</partitionlist>\n";
  }

  std::string Filesystems() {
    std::string s = "<filesystemlist>\n";
    for (size_t n = Pick(10); n > 0; n--) {
      s += "  <filesystem" + Attr("mntpath", One(kMounts)) + Attr("mntdev", One(kParts)) +
           Attr("type", One(kTypes)) + Attr("flags", Num(9)) + "/>\n";
    }
    return s + "</filesystemlist>\n";
  }

  std::string BootLoader() {
    if (Pick(3) == 0) return "";
    std::string s = "<bootloader" + Attr("blname", "grub") + Attr("device", One(kDisks)) +
                    Attr("partition", One(kParts)) + ">";
    for (size_t k = Pick(3); k > 0; k--) s += "<bootdevice>" + One(kDisks) + "</bootdevice>";
    return s + "</bootloader>\n";
  }

  std::string Network() {
    std::string s = "<network>\n";
    for (size_t n = Pick(6); n > 0; n--) {
      if (Pick(2) == 0) {
        s += "  <netif" + Attr("ifname", "eth" + Num(3)) + Attr("ifaddr", "10.0.0." + Num(4)) + "/>\n";
      } else {
        s += "  <route" + Attr("routename", "0.0.0." + Num(3)) + Attr("gwname", "10.0.0." + Num(4)) + "/>\n";
      }
    }
    return s + "</network>\n";
  }

  std::string Applications() {
    std::string s = "<application>\n";
    for (size_t n = Pick(4); n > 0; n--) s += "  <application" + Attr("name", "app" + Num(3)) + "/>\n";
    return s + "</application>\n";
  }

  std::mt19937 rng_;
};

TEST(LoadIndex, ReadsWhatTheListWalksRead) {
  mdfake::Reset();
  // Nodes that exist: partitions are then looked up by their numbers, and
  // two names share a number.
  mdfake::script().nodes = {{"/dev/sda1", {1, 1}}, {"/dev/sdb1", {1, 2}}, {"/dev/sdc1", {1, 2}},
                            {"/dev/dm-0", {0, 0}}, {"/dev/sda", {8, 0}},  {"/dev/md0p1", {0, 1}}};
  int compared = 0;
  for (unsigned seed = 1; seed <= 300; seed++) {
    std::string doc = Maker(seed).Document();
    Seen walked = Read(doc, false);
    Seen indexed = Read(doc, true);
    ASSERT_EQ(indexed.said, walked.said) << doc;
    ASSERT_EQ(indexed.dump, walked.dump) << doc;
    ASSERT_EQ(indexed.xml, walked.xml) << doc;
    if (!walked.dump.empty()) compared++;
  }
  EXPECT_GT(compared, 220);
}

TEST(LoadIndex, AListWhoseKeysChangedStaysUnindexed) {
  auto c = CreateConfig();
  for (const char* path : {"/dev/b", "/dev/a", "/dev/c"}) {
    auto d = AllocDevice();
    d->path = path;
    InsertDevice(c.get(), std::move(d));
  }
  c->devices.head()->path = "/dev/z";  // renamed after its insert: the list is out of key order
  c->devices.StartIndex(&device::path);
  EXPECT_FALSE(c->devices.IndexedBy(&device::path));
  EXPECT_EQ(FindDeviceByPath(c.get(), "/dev/z"), c->devices.head());

  // In key order it is indexed, and inserts land where the walk puts them:
  // before the first key that is not smaller, the newest of equal keys
  // first.
  c->devices.head()->path = "/dev/a";
  c->devices.StartIndex(&device::path);
  ASSERT_TRUE(c->devices.IndexedBy(&device::path));
  std::vector<device*> added;
  for (const char* path : {"/dev/b", "/dev/0", "/dev/d", "/dev/bb", "/dev/b"}) {
    auto d = AllocDevice();
    d->path = path;
    added.push_back(InsertDevice(c.get(), std::move(d)));
  }
  std::vector<std::string> order;
  for (device* d : c->devices) order.push_back(*d->path);
  EXPECT_EQ(order, (std::vector<std::string>{"/dev/0", "/dev/a", "/dev/b", "/dev/b", "/dev/b", "/dev/bb",
                                             "/dev/c", "/dev/d"}));
  EXPECT_EQ(FindDeviceByPath(c.get(), "/dev/b"), added[4]);
  EXPECT_EQ(c->devices.head()->next->next, added[4]);
  // An insert under another key ends the index.
  c->devices.Insert(AllocDevice(), &device::idname);
  EXPECT_FALSE(c->devices.IndexedBy(&device::path));
}

}  // namespace
