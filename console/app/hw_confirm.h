// The confirmation of the detected hardware ("Confirm hardware detection"):
// the console shows what it sees of the root-disk candidates and the network
// interfaces, paged with "more", and asks the user whether that is right,
// offering a shell to look further. Needs the running screen.
#pragma once

// Root-disk candidates under /dev, in the order shown.
inline constexpr int kRootDiskCandidateCount = 24;
extern const char* const kRootDiskCandidates[kRootDiskCandidateCount];

// Shows "fdisk -l" of every candidate that exists and is no IDE CD-ROM
// drive, written to "/tmp/HardwareInfo" made anew (tmp_files.h); 0 when the
// user confirms the root drive, -1 otherwise.
int confirm_root_drive(void);
// Shows ethtool (else mii-tool) and ifconfig of every interface found
// (nothing is taken down), written to "/tmp/NetworkInfo" made anew
// (tmp_files.h); 0 when the user confirms, -1 otherwise.
int confirm_network_cards(void);
