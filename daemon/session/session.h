// Session functions shared by every networked program: switching between
// server and client direction, closing the channels, ending either side of a
// conversation, the server's Disconnect and Flush requests, the stored copy of
// a queued request, include lists sent as info records, the program log copied
// into a job's message file, a few profile helpers and the control socket's
// addresses. They work on the process-wide records (State, channel, iFlds,
// oFlds, Profile) and return 0 on success and -1 on failure unless said
// otherwise. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

#include "runtime/aplist.h"

// The heap copy of a queued request packet exactly as received, and its
// length; owned here, freed by Free_Req_buffer.
extern uint8_t* Req_buffer;
extern int Req_size;

// One entry of a client's volume list: name, description and size in
// megabytes (0: not shown).
struct VolumeRecord {
  char Name[256];
  char Description[256];
  double Size;
};

// Display hooks. Each program may define its own (these are weak defaults
// that show nothing and return 0): ShowStatusMessage is called after a status
// text was written into State.Message; EndStatusWait when the wait for the
// server's answer to a submitted or queued request ends; NullHook does nothing.
int ShowStatusMessage(void);
int EndStatusWait(void);
int NullHook(void);

// Server direction (1) with no connect attempts left; closes open channels.
int Make_server(void);
// Client direction (2) with two connect attempts, both channels to open;
// closes open channels and shows "Waiting to connect to server ...".
int Make_client(void);
// Closes both channels; Service_state 0.
int Close_Channel(void);
// In server direction: closes the channels.
int Close_server(void);
// In client direction: sends the Disconnect request "Functions Complete"
// while the control channel is open and no network error happened, closes
// the channels and returns to server direction; the session ends (17) unless
// a request is queued (Queue_state 12). When it ends, the conversation's
// watch of the kept listener ends before the Disconnect (ListenerWatchEnd):
// a server's connection that arrives from then on is held for the next
// conversation.
int Close_client(void);
// The server's Disconnect request: acknowledges "Dis_f:ok", reads the final
// infos, closes the server side; the session ends unless a request is queued.
// When it ends, the conversation's watch of the kept listener ends before
// the acknowledgement (ListenerWatchEnd): a server's connection that arrives
// after it is held for the next conversation, and strangers are closed at
// once through the pause that follows.
int DISCONNECT_function(uint8_t* packet);
// The server's Flush request: acknowledges, sends Step Complete and drains the
// data channel through the packet buffer (Netpacket bytes at a time).
int FLUSH_function(uint8_t* packet);
// Re-reads the stored queued request (Req_buffer, Req_size) in the packet
// buffer (66560 bytes or more): the destination (field 78) into the profile's
// HostId and ServerName, the credential (121) into JobCredential, the job kind
// into Profile.Action (QueuedProfileAction); Queue_state becomes 21. 0.
int GetQueuedRequest(uint8_t* packet);
// The profile action of a queued request: 0 for type 1; otherwise by the
// option text's first word when the text holds a blank (x 4, t 6, TT 5,
// T 9); else `current`.
int QueuedProfileAction(int request_type, const char* options, int current);
// Frees the stored queued request; Req_buffer becomes NULL. The name of the
// include list it came with is no longer held (its file stays).
void Free_Req_buffer(void);
// The include list of the queued request, received at path
// (State.Incl_temp_name), which the agent reads by name: its name is held
// (runtime/temp_names.h) from before the list is made until the list is
// removed after the job's summary (RemoveIncludeList) or the request is
// freed, so that a stop signal or an end of the program meanwhile removes
// the file too. A list held before is no longer held (its file stays).
void HoldQueuedIncludeList(const char* path);
// Removes the include list at path; when it is the held list of the queued
// request, its hold ends in the same step. 0, or -1 with errno set; a
// failure other than ENOENT is logged.
int RemoveIncludeList(const char* path);
// Sends the include list Incl_temp_name (a fresh name in server direction)
// as String Record infos, then the Service Complete "INCL done". The list is
// read only when it is a regular file of our own (OpenOwnFile, runtime/fd.h),
// or the list of a submission held without a name (MakeCommand); anything
// else at the name sends no record. 0.
int SendIncludes(uint8_t* packet);
// Sends each non-empty line of the stream (CR and LF removed, up to 1023
// characters a piece) as a String Record info. 0 at the end of the stream,
// -1 when a send fails. The stream stays open.
int InfoFromFP(FILE* stream, uint8_t* packet);
// Appends the program's log (at log level 0), or a note naming it, to the
// job message file State.Ulf. 0.
int AddLogToUlf(void);
// Removes the "profile_" files of the directory last modified more than 7
// days ago.
void PurgeProf(const char* directory);
// The text between "[" and a later "]" of the volume name into title (size
// bytes, cut and terminated) and 1; else the whole name and 0.
int GetVolumeTitle(const char* volume, char* title, size_t size);
// Appends a new heap VolumeRecord "@@@" ("Unix root filesystem", size 0) to
// the list, creating it (capacity 3, items freed with it) when NULL.
void AddRootFilesystemEntry(APLIST* list);
// Job kind of a virtual-machine, NDMP or Xen profile file: 1 to 12, or -1.
int GetProfileRestoreType(const char* profile_path);
// Data format of a profile file: "VMWR" 1, "NDMP" 3, "XEN" 4, else 0.
int GetProfileDataFormat(const char* profile_path);
// Address helpers: the texts receive a dotted IPv4 address and hold at least
// 16 bytes. GetPeerName/GetSockName: the control socket's peer or local
// address; 0, or -1 with the text unchanged.
int FormSockAddr(const in_addr* address, char* text);
int GetPeerName(char* text);
int GetSockName(char* text);
int GetSocketAddress(char* text, int which);
// The IPv4 address of a socket address: AF_INET, or AF_INET6 holding a
// v4-mapped address (or ::1, taken as 127.0.0.1). 0, or -1 for any other.
int SocketIPv4Address(const sockaddr_storage* address, in_addr* out);

// Connects this program to the server as a client (both channels). 0 when
// connected or already connected, -1 on failure (reason in State.Message).
int Quick_connect(const char* host);

// Points the channel layer's Disconnect and Flush hooks at the functions
// above. Call once at program start, after InstallInfoLayer().
void InstallSessionHooks(void);
