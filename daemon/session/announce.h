// The announcement of a backup or restore job to the server (the first half
// of TAR_function): the request that carries the agent's command line and the
// job's stored profile, the server's approval and the include list. The
// client daemon runs the job after it; the job request tool and the console
// only announce. Single-threaded; it works on the process-wide records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The outgoing texts of an announcement or a submission; oFlds points into
// them until the request has been answered (an announced job has run).
struct JobAnnouncement {
  std::string options;   // 73: the key-letter part of the command line
  std::string filename;  // 72: the rest of it
  std::string startdir, style, device, before, after;  // 96, 75, 74, 52, 53
  std::string inet;      // 78: the client
  std::vector<char> command;  // 99: the whole command line, terminated
  uint32_t job_no = 0;        // the job's number (State.Job_no when announced)
};

// Points the text fields of oFlds (73, 72, 96, 75, 74, 78, 99, 52, 53) at
// the texts; they stay valid while the object lives unchanged.
void PointJobFields(JobAnnouncement& a);

// The request type announcing a job: with action 80 (Backing up/Restoring
// Data) 4 (Get Data from Archive Device) for the restore-kind profile
// actions 4 to 9, 28 and 36, else 3 (Put Data on Archive Device); any other
// action gives 15 (Process Task).
int TarRequestType(int action, int profile_action);

// The transfer kind CloseBackup ends for a profile action: 4 for the
// restore kinds above, else 3.
int TarTransferType(int profile_action);

// What runs an approved job: called with the packet buffer and the
// announcement once the server approved it and the include list went out.
// Its result becomes AnnounceJob's.
using AnnouncedJobRunner = int (*)(uint8_t* packet, JobAnnouncement& announcement);

// Announces the job: the command line comes with the incoming request
// (State.Incoming_command 1) or is built from Profile; the request type is
// 3 or 4 for action 80 (by the profile's kind) and 15 otherwise. After an
// approval the include list goes out and, unless the action is 91, `run`
// (when not NULL) runs the job. Then the outgoing and received fields are
// released, the status text becomes "\n*** Done ***\n" in client direction
// and the profile's credential is cleared. Returns run's result, or -1 when
// nothing ran (no command line, refused, failed, or no runner).
int AnnounceJob(uint8_t* packet, AnnouncedJobRunner run);
