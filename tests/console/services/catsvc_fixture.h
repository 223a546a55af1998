// The catalog services against the test peer's in-memory catalog
// (testing/peer/zqcatalog, which keeps records in network byte order,
// compares keys as bytes and keeps records with equal duplicate keys in the
// order written): a catalog opened on a fresh peer for every test, writers
// of the records the tests start from, another client's record lock, and the
// peer's request log.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/catalog_client.h"
#include "protocol/catalog_convert.h"
#include "protocol/catalog_records.h"
#include "protocol/catalog_remote.h"
#include "protocol/catalog_tables.h"
#include "runtime/dirglobals.h"
#include "tests/protocol/channel_support.h"

namespace zqtest {

class CatalogPeerTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    if (IsSkipped()) return;
    ic_lock_wait_ms = 1;
    saved_master_ini_ = g_master_ini;
    saved_listdir_ = g_listdir;
    g_master_ini = ini_.data();
    StartPeer(PeerOptions());
    ASSERT_EQ(iopen_database(ini_.c_str()), 0);
  }
  void TearDown() override {
    if (peer_) {
      iclose_database();
      peer_->Wait();
    }
    g_master_ini = saved_master_ini_;
    g_listdir = saved_listdir_;
    ChannelTest::TearDown();
  }
  // Options of the peer; a test class may add its own.
  virtual std::vector<std::string> PeerOptions() { return {}; }

  void StartPeer(std::vector<std::string> options) {
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(ZQ_SOURCE_DIR) + "/testing/peer/zqcatalog",
                                     "--port-file",      dir_.file("port"),
                                     "--log",            dir_.file("log"),
                                     "--dup-order",      "insertion",
                                     "--time-divisor",   std::to_string(kTimeDivisor)};
    argv.insert(argv.end(), options.begin(), options.end());
    peer_ = std::make_unique<Child>(argv, dir_.file("peer.out"));
    int port = WaitPortFile(dir_.file("port"));
    ASSERT_GT(port, 0);
    State.Control_port = port;
    WriteIni(ini_options_, "[Database_section]\nremote=y\nlocation=127.0.0.1\n");
  }
  // Closes the catalog and gives the peer's request log, one line per
  // request: "<code> <fields> <record hex or ->".
  std::vector<std::string> Finish() {
    iclose_database();
    EXPECT_EQ(peer_->Wait(), 0) << peer_->Err();
    peer_.reset();
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir_.file("log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static int CountCode(const std::vector<std::string>& lines, const std::string& code) {
    int n = 0;
    for (const std::string& l : lines)
      if (l.compare(0, code.size() + 1, code + " ") == 0) ++n;
    return n;
  }

  // ---- records the tests start from (written through the catalog client)

  static void PutTask(uint32_t no, uint32_t status, const char* command = "cbf - 20", uint32_t pid = 0,
                      uint32_t backup = 0, uint16_t device = 0) {
    iclear_rec(TBL_JOBS);
    jobs.JOB_NO = no;
    jobs.STATUS = status;
    snprintf(jobs.X_COMMAND, sizeof jobs.X_COMMAND, "%s", command);
    jobs.PID = pid;
    jobs.BACKUP_NO = backup;
    jobs.DEVICE_NO = device;
    ASSERT_EQ(iwrite_rec(TBL_JOBS, 0), 0);
  }
  // A copy of the record of the table whose key set_key puts into the
  // cleared buffer.
  template <typename Record, typename SetKey>
  static Record Read(int table, const Record& buffer, SetKey set_key) {
    iclear_rec(table);
    set_key();
    EXPECT_EQ(iread_rec(table, 0, 0), 0) << ic_table_name(table);
    return buffer;
  }
  static jobs_rec Task(uint32_t no) {
    return Read(TBL_JOBS, jobs, [no] { jobs.JOB_NO = no; });
  }
  static void PutBackup(uint32_t no, uint32_t job, uint32_t status = 0) {
    iclear_rec(TBL_BACKUPS);
    backups.BACKUP_NO = no;
    backups.JOB_NO = job;
    backups.STATUS = status;
    ASSERT_EQ(iwrite_rec(TBL_BACKUPS, 0), 0);
  }
  static backups_rec Backup(uint32_t no) {
    return Read(TBL_BACKUPS, backups, [no] { backups.BACKUP_NO = no; });
  }
  static void PutDevice(uint16_t no, const char* name, const char* same_as = "", uint32_t properties = 0) {
    iclear_rec(TBL_DEVICES);
    devices.DEVICE_NO = no;
    snprintf(devices.DEV_NAME, sizeof devices.DEV_NAME, "%s", name);
    snprintf(devices.SAME_AS_DEVICES, sizeof devices.SAME_AS_DEVICES, "%s", same_as);
    snprintf(devices.TAPE_CLASS, sizeof devices.TAPE_CLASS, "c%u", no);
    devices.PROPERTIES = properties;
    ASSERT_EQ(iwrite_rec(TBL_DEVICES, 0), 0);
  }
  static devices_rec Device(uint16_t no) {
    return Read(TBL_DEVICES, devices, [no] { devices.DEVICE_NO = no; });
  }
  static void PutNode(uint16_t no, const char* name) {
    iclear_rec(TBL_NODES);
    nodes.NODE_NO = no;
    snprintf(nodes.NODE_NAME, sizeof nodes.NODE_NAME, "%s", name);
    ASSERT_EQ(iwrite_rec(TBL_NODES, 0), 0);
  }

  // Locks the record of the table whose key 0 is key_net (network order)
  // through a second handle of the catalog server: another client's lock, as
  // the server sees it. Returns the handle for ReleaseLock.
  static int LockAsAnotherClient(int table, const std::string& key_net) {
    int handle = 0;
    EXPECT_EQ(rem_open_indexed(ic_table_name(table), IC_MODE_IO, &ic_init[table], &handle), 0);
    std::vector<char> record(ic_init[table].Value2);
    int length = static_cast<int>(record.size());
    EXPECT_EQ(rem_read_key(handle, 0, key_net.data(), static_cast<int>(key_net.size()), record.data(), &length,
                           0x8000),
              0);
    return handle;
  }
  static void ReleaseLock(int handle) {
    EXPECT_EQ(rem_unlock(handle), 0);
    EXPECT_EQ(rem_close(handle), 0);
  }
  static std::string Key32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  }
  static std::string Key16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; }

  std::unique_ptr<Child> peer_;
  // Lines of "[Configuration Options]" in the test's master.ini.
  std::string ini_options_;
  char* saved_master_ini_ = nullptr;
  char* saved_listdir_ = nullptr;
};

}  // namespace zqtest
