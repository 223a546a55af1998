#include "runtime/records.h"

StateRecord State;
int16_t net_errno;
char TempString[512];
int Trov_debug;  // packet dump level, set by the master configuration
Flds iFlds;
Flds oFlds;
PktPoints Pkt_points;
ProfileRecord Profile;
