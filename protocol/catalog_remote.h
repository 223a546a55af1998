// Remote catalog requests: the server-side half of the catalog client's
// dispatch table. Each function sends one Database request (request type 17)
// on the session's control channel through Vwn_ioctl(N_PUT_REQUEST), which
// waits for the acknowledgement, and takes the status and results from iFlds.
//
// Every function returns the catalog status: F101_Ic_status of the
// acknowledgement, or, when the request could not be sent or was not
// acknowledged, 29 (write, rewrite, delete, unlock, update) or 30 (all
// others). Record and key areas travel in network byte order; the caller
// converts them (protocol/catalog_convert.h).
//
// Single-threaded: the requests share oFlds, iFlds and one request buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/keydesc.h"
#include "protocol/vocab.h"

// The remote function codes (IC_INIT ... IC_ENDIAN, F100_Ic_code) are the
// RemoteFunction values of protocol/vocab.h.

// Failure statuses of a request that did not get through.
constexpr int IC_SEND_FAILED = 30;
constexpr int IC_WRITE_SEND_FAILED = 29;

// The shared request buffer, at least `size` bytes. The buffer handed to
// Vwn_ioctl is always a whole packet buffer (kPacketBufferSize bytes), the
// size Vwn_ioctl builds into; `size` (the bytes a request asks for) is
// remembered as the largest asked so far. Owned by this module; valid until
// the process ends. NULL when memory runs out.
uint8_t* ic_request_buffer(size_t size);
// The size remembered by ic_request_buffer (0 before the first call).
uint16_t ic_request_buffer_size(void);
// The result of the last Vwn_ioctl of a catalog request.
int ic_last_ioctl_result(void);

// Opens the table at path in mode (203). *handle is set from field 103 on
// success and left alone otherwise. desc travels as its text (field 109).
int rem_open_indexed(const char* path, int mode, keydesc* desc, int* handle);
// As rem_open_indexed with 204; the server's descriptor of the table is
// copied into *desc (when the acknowledgement carries one).
int rem_open_void(const char* path, int mode, keydesc* desc, int* handle);
int rem_close(int handle);
// Reads by key: sends the key area (key_length bytes) and the record length
// offered (*length); on an acknowledgement *length becomes the record length
// the server gave, cut to what field 108 delivered and to the offered length,
// and that many bytes are copied into record.
int rem_read_key(int handle, int key_no, const char* key, int key_length, char* record,
                 int* length, int mode);
int rem_write(int handle, const char* record, int length, int mode);
int rem_rewrite(int handle, const char* record, int length, int mode);
// As rem_read_key for the following or preceding record.
int rem_read_next(int handle, char* record, int* length, int mode);
int rem_read_prev(int handle, char* record, int* length, int mode);
int rem_start(int handle, int start_mode, int key_no, const char* key, int key_length);
int rem_delete(int handle, const char* key, int key_length);
int rem_unlock(int handle);
int rem_update(int handle);
// Init sends the path (field 76).
int rem_init(const char* path);
int rem_term(void);
int rem_init_index(void);
int rem_term_index(void);
// Asks for the server's text of status; copies at most 127 characters of it
// (bounded by the bytes received) into text (128 bytes or more), always
// terminated; text is left alone when the acknowledgement has none. 0 when
// the request got through, else 30.
int rem_errmsg(int status, char* text);
int rem_endian(void);
