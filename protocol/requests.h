// Client requests that put one request to the peer and return what its
// answer carries: versions, listings, devices, registration, the inline
// checksum and the disconnect. Each fills oFlds right before its put (see
// protocol/acks.h on re-entrancy); the answer is decoded in iFlds afterwards.
//
// Process-wide state, single-threaded; one request in flight at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/records.h"

// What GetClientVersion learns about a client.
struct ClientVersionInfo {
  int Os_type;
  int Cpu_type;
  uint8_t Is_client;
  char Install_dir[256];
  char Version[32];
  char Os_name[32];
  char Cpu_name[32];
  char Applications[384];
  int Cluster;
  int Cpu_sockets;
};

// Listing and entry senders: 0, or -1 (nothing sent while the session is
// shutting down or being reset, or the connection was lost; or the request
// failed). A count receives F95_Job_no of iFlds afterwards in every case.
int SendReqPwdEntries(void);
int SendReqGroupEntries(void);
int SendReqVolumes(int* count);
int SendReqDirs(const char* directory, int number, int* count);
int SendReqFiles(const char* options, const char* start_dir, const char* file_name, int number, int* count);
int SendReqDevices(int* count);

// Asks for the client's capabilities and reads its Version info into info.
// 0 or -1.
int GetClientVersion(ClientVersionInfo* info);
// Fills info from the decoded Version info in fields (texts cut to their
// members, Cpu_sockets at least 1). Used by GetClientVersion.
void ParseClientVersion(const Flds* fields, ClientVersionInfo* info);
// Registers this machine with the peer; message (size bytes) receives the
// peer's answer or the reason of a failure, always terminated. 0 or -1.
int SendRegisterClient(char* message, size_t size);
// Asks the peer to end the conversation (text NULL: "No Message"), then sends
// the Service Complete info "DISCONNECT". 0 or -1.
int SendReqToDisconnect(const char* text);
// Asks for the inline verification checksum of the algorithm; copies it into
// buffer (size bytes) when it fits. 0 or -1.
int GetRemoteInlineChecksum(const char* algorithm, char* buffer, int size);

// Setters of outgoing members; no request of their own.
void SetDependantJobno(uint32_t job_no);
void ClearDependantJobno(void);
void SetupProtocolTest(void);
