// Builders of every packet a program sends: requests (group 'R'), info
// packets (group 'I') and acknowledgements (group 'A'), each from the
// outgoing field set oFlds by the field table of its type.
//
// A builder writes the whole packet into the buffer it is given (size bytes,
// in practice Hold_packet) and returns 0, or -1 when the type cannot be built
// or the packet does not fit (nothing is ever written past size bytes; the
// buffer then holds no sendable packet). The channel device sends the packet
// with the length from its header.
//
// Senders set oFlds.Type (or oFlds.Ack_type for acks) and the members their
// packet needs. Text members that a table sends without a condition are sent
// empty when NULL; optional ("[n]") members are sent when set: a text when it
// is not NULL, a number when it is not 0.
//
// Field 109 (Database requests 203 and 204, the acknowledgement of 204) is
// the text form of the key description oFlds.F109_Ic_spec points to (see
// protocol/keydesc.h); a NULL pointer is sent as an all-zero description.
#pragma once

#include <cstddef>
#include <cstdint>

// Request of type oFlds.Type. Types 0, 9, 16, 24, 29, negative types and
// types above 82 log "Form_request_type: failed" and give -1.
int Form_request_type(uint8_t* buffer, size_t size);

// Info packet of type oFlds.Type (1 to 4, 6 to 12); other types give -1.
int Form_info_type(uint8_t* buffer, size_t size);

// Keep Alive info (type 9) carrying oFlds.F98_Timeout.
int Form_KeepAlive(uint8_t* buffer, size_t size);

// Acknowledgements; the header type is oFlds.Ack_type.
// [76].
int Form_Ack(uint8_t* buffer, size_t size);
// [76], then field number with value as unsigned decimal.
int Form_AckW_Value(uint8_t* buffer, size_t size, uint32_t number, uint32_t value);
// [76], 95 (the job number), [79].
int Form_AckW_JN_LM(uint8_t* buffer, size_t size);
// 101 (the result); for INI_GET_STRING also area 108 with the text of
// F108_Ic_rec and its NUL.
int Form_AckW_INI(uint8_t* buffer, size_t size);
// 101 (the result), then the fields of the remote function F100_Ic_code.
int Form_AckW_IC(uint8_t* buffer, size_t size);
