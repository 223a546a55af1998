#include "runtime/records.h"

StateRecord State;
int16_t net_errno;
char TempString[512];
Flds iFlds;
Flds oFlds;
PktPoints Pkt_points;
ProfileRecord Profile;
