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

#include "runtime/aplist.h"

// The heap copy of a queued request packet exactly as received, and its
// length; owned here, freed by Free_Req_buffer.
extern uint8_t* Req_buffer;
extern int Req_size;

// Display hooks. Each program may define its own (these are weak defaults
// that show nothing and return 0): ShowStatusMessage is called after a status
// text was written into State.Message; EndStatusWait when the wait for the
// server's answer to a submitted or queued request ends; NullHook does nothing.
int ShowStatusMessage(void);
int EndStatusWait(void);
int NullHook(void);

int Make_server(void);
int Make_client(void);
int Close_Channel(void);
int Close_server(void);
int Close_client(void);
int DISCONNECT_function(uint8_t* packet);
int FLUSH_function(uint8_t* packet);
int GetQueuedRequest(uint8_t* packet);
void Free_Req_buffer(void);
int SendIncludes(uint8_t* packet);
int InfoFromFP(FILE* stream, uint8_t* packet);
int AddLogToUlf(void);
void PurgeProf(const char* directory);
int GetVolumeTitle(const char* volume, char* title, size_t size);
void AddRootFilesystemEntry(APLIST* list);
int GetProfileRestoreType(const char* profile_path);
int GetProfileDataFormat(const char* profile_path);
int FormSockAddr(const in_addr* address, char* text);
int GetPeerName(char* text);
int GetSockName(char* text);
int GetSocketAddress(char* text, int which);

// Connects this program to the server as a client (both channels). 0 when
// connected or already connected, -1 on failure (reason in State.Message).
int Quick_connect(const char* host);

// Points the channel layer's Disconnect and Flush hooks at the functions
// above. Call once at program start, after InstallInfoLayer().
void InstallSessionHooks(void);
