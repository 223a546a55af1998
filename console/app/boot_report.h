// The two text reports that travel with a bare-metal backup: the technical
// report "/etc/ExtendedBoot.tsr" (written while the layout is saved) and the
// report "/etc/ExtendedBoot.rpt" (written from the save file).
//
// The callers open and close the streams around the save and the report;
// lines for a stream that is not open are skipped.
#pragma once

#include <cstdio>

#include "console/app/boot_save_file.h"
#include "runtime/fd.h"

inline constexpr char kTsrPath[] = "/etc/ExtendedBoot.tsr";
inline constexpr char kRptPath[] = "/etc/ExtendedBoot.rpt";
// A report rule: 75 hyphens and a newline.
extern const char kReportRule[];

extern FilePtr g_tsr_file;
extern FilePtr g_rpt_file;

// Writes the technical-report table of an MBR (n 0) or EBR (n = its logical
// partition number) block to g_tsr_file. A block without the signature is
// logged as "Invalid MBR!!" and writes nothing.
void tsr_write_boot_record(int n, const BootRecordBlock& block);
// Writes the report of the saved layout to g_rpt_file: the GPT report for a
// GPT root disk, else the disk header, the primary and the logical
// partitions of the MBR-form save file. -1 on failure (logged, also when
// g_rpt_file is not open), else 0.
int write_boot_report(void);
// The GPT report from the GPT-form save file. -1 on failure, else 0.
int write_gpt_report(void);
