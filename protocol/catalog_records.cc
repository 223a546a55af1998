// The record buffers and the table list.
#include "protocol/catalog_records.h"

#include "protocol/catalog_tables.h"

// These definitions have static storage and no initializer, so every buffer starts as all zero
// bytes. They stand in table-number order, the same order as the rows of ic_tables, where a row's
// index is its table number and row 0 is an empty placeholder.
netpaths_rec netpaths;
filesets_rec filesets;
// This buffer and the one of netpaths are larger than their records: 3020 against 3016 bytes and
// 72 against 64. In the other rows of ic_tables both sizes agree, so sizeof can't stand in for the
// record length everywhere.
detail_rec detail;
f_master_old_rec f_master_old;
f_master_rec f_master;
d_master_rec d_master;
slots_rec slots;
tapes_rec tapes;
devices_rec devices;
jobs_rec jobs;
pids_rec pids;
library_rec library;
sql_backups_rec sql_backups;
backups_rec backups;
backup_msg_rec backup_msg;
lookups_rec lookups;
nodes_rec nodes;
lcs_rec lcs;
lcs_msg_rec lcs_msg;
lcs_client_rec lcs_client;
lcs_hist_rec lcs_hist;

// clang-format off
const ic_table ic_tables[IC_TABLE_COUNT + 1] = {
    {"", nullptr, 0, 0},
    {"netpaths", &netpaths, sizeof netpaths, 64},
    {"filesets", &filesets, sizeof filesets, 184},
    {"detail", &detail, sizeof detail, 3016},
    {"f_master_old", &f_master_old, sizeof f_master_old, 24},
    {"f_master", &f_master, sizeof f_master, 60},
    {"d_master", &d_master, sizeof d_master, 56},
    {"slots", &slots, sizeof slots, 156},
    {"tapes", &tapes, sizeof tapes, 252},
    {"devices", &devices, sizeof devices, 496},
    {"jobs", &jobs, sizeof jobs, 1404},
    {"pids", &pids, sizeof pids, 508},
    {"library", &library, sizeof library, 612},
    {"sql_backups", &sql_backups, sizeof sql_backups, 512},
    {"backups", &backups, sizeof backups, 500},
    {"backup_msg", &backup_msg, sizeof backup_msg, 88},
    {"lookups", &lookups, sizeof lookups, 96},
    {"nodes", &nodes, sizeof nodes, 248},
    {"lcs", &lcs, sizeof lcs, 656},
    {"lcs_msg", &lcs_msg, sizeof lcs_msg, 96},
    {"lcs_client", &lcs_client, sizeof lcs_client, 684},
    {"lcs_hist", &lcs_hist, sizeof lcs_hist, 116},
};
// clang-format on
