// Placeholder handlers until the real ones land: each refuses its request.
#include "daemon/clientd/handlers.h"
#include "protocol/acks.h"

// Each handler ignores its packet and answers with a negative acknowledgement, so the request
// still gets a reply. A refusal that went out counts as handled and returns 0; a failed send
// returns -1.
int CAPABILITIES_function(uint8_t*) { return SendNak("Not available") < 0 ? -1 : 0; }
int GET_APPLICATION_INFO_function(uint8_t*) { return SendNak("Not available") < 0 ? -1 : 0; }
int GET_EXCHANGE_RECOVERY_TARGETS_function(uint8_t*) { return SendNak("Not available") < 0 ? -1 : 0; }
int MEDIA_function(uint8_t*) { return SendNak("Not available") < 0 ? -1 : 0; }
int SUMMARY_function(uint8_t*) { return SendNak("Not available") < 0 ? -1 : 0; }
int RSH_function(uint8_t*) { return SendNak("Not available") < 0 ? -1 : 0; }
int GET_INI_VALUE_function(uint8_t*) { return SendNak("Not available") < 0 ? -1 : 0; }
int SET_INI_VALUE_function(uint8_t*) { return SendNak("Not available") < 0 ? -1 : 0; }
