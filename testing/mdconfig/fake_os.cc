// The scripted Linux side: enumerations from the script, device nodes from
// its table, and a record of every call.
#include "testing/mdconfig/fake_os.h"

#include <cstdarg>
#include <cstdio>

#include "mdconfig/oslayer.h"

namespace mdfake {

namespace {

// Answers the disk configuration tool's operating system calls from one global Script, without
// touching a disk. A test fills the script through script(), then runs the code under test:
// opening an enumeration rewinds its position in g_pos, getting an entry runs the next filler, and
// closing only leaves a record. Lookups read the script's maps, and the apply calls just add to
// the record. Script and positions outlive a test, so Reset() must come between tests that should
// not see each other's state.
Script g_script;
// Position of each enumeration in its list.
std::map<std::string, size_t> g_pos;

// Rewinding here lets an enumeration be opened again and yield its entries from the first one.
void Open(const char* what) {
  g_pos[what] = 0;
  g_script.calls.push_back(std::string("open ") + what);
}

void Close(const char* what) { g_script.calls.push_back(std::string("close ") + what); }

// Two fillers give 1, 1, then 0 on every further call, with rec untouched at the end. The name
// must be the one given to Open, or the rewind acts on another position.
template <typename T>
int Next(const char* what, const Fillers<T>& list, T* rec) {
  size_t& pos = g_pos[what];
  if (pos >= list.size()) return 0;
  list[pos++](rec);
  return 1;
}

// The pointer belongs to t, so it is good only while t lives unchanged.
const char* Shown(const Text& t) { return t ? t->c_str() : "(null)"; }

}  // namespace

Script& script() { return g_script; }

// Assigns to the same object, so a reference taken earlier from script() stays valid and sees the
// emptied script.
void Reset() {
  g_script = Script();
  g_pos.clear();
}

}  // namespace mdfake

using mdfake::g_script;

// A message longer than 4095 bytes is cut to fit the buffer.
int OSLogMessage(const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_script.log.push_back(buf);
  return 1;
}

// A null path counts as a node that is not listed. On failure major and minor keep their values,
// and the message goes to stderr, not to the script's log.
int OSDeviceGetMajMinByName(const char* path, int32_t* major, int32_t* minor) {
  auto it = path != nullptr ? g_script.nodes.find(path) : g_script.nodes.end();
  if (it == g_script.nodes.end()) {
    fprintf(stderr, "OSDeviceGetMajMinByName: Can't stat() %s\n", path != nullptr ? path : "(null)");
    return -1;
  }
  *major = it->second.first;
  *minor = it->second.second;
  return 0;
}

Text OSIdToDevName(bmconfig*, const char* id) {
  if (id == nullptr) return Text();
  auto it = g_script.by_id.find(id);
  return it == g_script.by_id.end() ? Text() : Text(it->second);
}

// Positions are kept by name, so another enumeration can run while this one is half way.
void OSSetDevEnt() { mdfake::Open("devices"); }
int OSGetDevEnt(device* d) { return mdfake::Next("devices", g_script.devices, d); }
void OSEndDevEnt() { mdfake::Close("devices"); }
// Without a device_details hook the record stays as its filler left it.
void GetDeviceMajorMinor(bmconfig* config, device* d) {
  if (g_script.device_details) g_script.device_details(config, d);
}

void OSSetPartEnt() { mdfake::Open("partitions"); }
int OSGetPartEnt(bmconfig*, partition* p) { return mdfake::Next("partitions", g_script.parts, p); }
void OSEndPartEnt() { mdfake::Close("partitions"); }
void OSSetMapperPartEnt() { mdfake::Open("mapper"); }
int OSGetMapperPartEnt(bmconfig*, partition* p) { return mdfake::Next("mapper", g_script.mapper, p); }
void OSEndMapperPartEnt() { mdfake::Close("mapper"); }
// A pair missing from ids clears an idname set earlier.
void GetPartitionId(partition* p) {
  auto it = g_script.ids.find({p->major, p->minor});
  p->idname = it == g_script.ids.end() ? Text() : Text(it->second);
}

void OSSetMnttabEnt() { mdfake::Open("mnttab"); }
// Passes on the mount's own answer, which Next would turn into 1. Mounts answering 1, 2, 1 give 1,
// 2, 1, then 0: a skipped entry still moves the position.
int OSGetMnttabEnt(filesystem* fs) {
  size_t& pos = mdfake::g_pos["mnttab"];
  if (pos >= g_script.mounts.size()) return 0;
  return g_script.mounts[pos++](fs);
}
void OSEndMnttabEnt() { mdfake::Close("mnttab"); }
void OSSetFstabEnt() { mdfake::Open("fstab"); }
int OSGetFstabEnt(filesystem* fs) { return mdfake::Next("fstab", g_script.fstab, fs); }
void OSEndFstabEnt() { mdfake::Close("fstab"); }
void OSSetSwaptabEnt() { mdfake::Open("swaptab"); }
int OSGetSwaptabEnt(filesystem* fs) { return mdfake::Next("swaptab", g_script.swaps, fs); }
void OSEndSwaptabEnt() { mdfake::Close("swaptab"); }
// Fills in nothing, so sizes or other details must come from the filler that made the record.
void OSGetFilesystemInfo(filesystem* fs) {
  g_script.calls.push_back(std::string("probe ") + mdfake::Shown(fs->mount_path));
}

void OSSetVolGroupEnt() { mdfake::Open("volgroups"); }
int OSGetVolGroupEnt(volgroup* vg) { return mdfake::Next("volgroups", g_script.volgroups, vg); }
void OSEndVolGroupEnt() { mdfake::Close("volgroups"); }
void OSSetPhyVolEnt() { mdfake::Open("phyvols"); }
int OSGetPhyVolEnt(phyvol* pv) { return mdfake::Next("phyvols", g_script.phyvols, pv); }
void OSEndPhyVolEnt() { mdfake::Close("phyvols"); }
void OSSetLogVolEnt() { mdfake::Open("logvols"); }
int OSGetLogVolEnt(logvol* lv) { return mdfake::Next("logvols", g_script.logvols, lv); }
void OSEndLogVolEnt() { mdfake::Close("logvols"); }

void OSSetNetEnt() { mdfake::Open("networks"); }
int OSGetNetEnt(bmconfig*, network* n) { return mdfake::Next("networks", g_script.networks, n); }
void OSEndNetEnt() { mdfake::Close("networks"); }
void OSSetRouteEnt() { mdfake::Open("routes"); }
int OSGetRouteEnt(bmroute* r) { return mdfake::Next("routes", g_script.routes, r); }
void OSEndRouteEnt() { mdfake::Close("routes"); }

// The call is recorded before the hook runs, so entries the hook adds come after it.
void OSDiscoverBootLoader(bmconfig* config) {
  g_script.calls.push_back("discover bootloader");
  if (g_script.bootloader) g_script.bootloader(config);
}

// Like the other apply calls, reports success whatever the record holds; a test checks the order
// and the names in calls.
int OSApplyDeviceConfig(device* d) {
  g_script.calls.push_back(std::string("apply device ") + mdfake::Shown(d->path));
  return 0;
}
int OSApplyPartitionConfig(partition* p) {
  g_script.calls.push_back(std::string("apply partition ") + mdfake::Shown(p->path));
  return 0;
}
int OSApplyVolGroupConfig(volgroup* vg) {
  g_script.calls.push_back(std::string("apply volgroup ") + mdfake::Shown(vg->name));
  return 0;
}
int OSApplyFilesystemConfig(filesystem* fs) {
  g_script.calls.push_back(std::string("apply filesystem ") + mdfake::Shown(fs->mount_path));
  return 0;
}
int OSApplyNetworkConfig(network* n) {
  g_script.calls.push_back(std::string("apply network ") + mdfake::Shown(n->name));
  return 0;
}
int OSApplyRouteConfig(bmroute* r) {
  g_script.calls.push_back(std::string("apply route ") + mdfake::Shown(r->destination));
  return 0;
}
int OSApplyBootLoaderConfig(bmconfig*) {
  g_script.calls.push_back("apply bootloader");
  return 0;
}
