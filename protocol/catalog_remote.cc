// Remote catalog requests (see catalog_remote.h).
#include "protocol/catalog_remote.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "protocol/device.h"
#include "runtime/logger.h"
#include "runtime/records.h"

namespace {

// Turns each catalog operation into one blocking request and response over the session channel.
// Begin resets the shared outgoing fields, the operation fills in what it needs, and Send passes
// them on and returns once the exchange is over. Results are then read from the shared iFlds, so
// they must be taken before another request runs. Open, ReadOn, WriteOn and Plain hold the
// sequences that several operations share, while the remaining operations spell out their own
// fields.
std::vector<uint8_t> g_request_buffer;
// Largest size asked for so far, not the size of the current request or of the allocation.
uint16_t g_request_size = 0;
int g_last_ioctl = 0;

// Fresh outgoing fields for a Database request of the code.
void Begin(int32_t code) {
  // Clearing the whole structure keeps a key, record or handle from the previous request out of
  // this one. Fields must therefore be set after Begin, not before it.
  oFlds = Flds{};
  oFlds.Type = RQ_DATABASE;
  oFlds.F100_Ic_code = code;
}

// Sends the request prepared in oFlds and waits for its acknowledgement;
// true when it was approved. Info packets are not watched meanwhile.
bool Send(size_t size, bool clear_watch = true) {
  // The buffer is obtained before any state changes, so a refused size leaves Info_watch and
  // g_last_ioctl as they were.
  uint8_t* buffer = ic_request_buffer(size);
  if (buffer == nullptr) return false;
  if (clear_watch) State.Info_watch = 0;
  g_last_ioctl = Vwn_ioctl(State.Channel_handle, N_PUT_REQUEST, buffer);
  // Set to 1 on success and failure alike, and also when clear_watch is false; the earlier value
  // is not restored.
  State.Info_watch = 1;
  return g_last_ioctl >= 0;
}

// True when the acknowledgement carried field 108 (a member still pointing at
// the shared default text means it did not).
bool RecordArrived() {
  return iFlds.F108_Ic_rec != nullptr && iFlds.F108_Ic_rec != State.Message;
}

// Takes the record of a read's acknowledgement: at most the bytes offered,
// and never more than field 108 delivered (the decoder cuts F107 to that).
void TakeRecord(char* record, int* length) {
  int offered = std::max(*length, 0);
  // With 100 bytes offered, a delivered length of 80 copies 80 and one of 120 copies 100. Without
  // a record the result is 0, which also replaces the caller's length.
  int n = RecordArrived() ? std::min<int>(iFlds.F107_Ic_rec_length, offered) : 0;
  if (n > 0) memcpy(record, iFlds.F108_Ic_rec, static_cast<size_t>(n));
  *length = n;
}

// The path must not be null, because its length is measured. The value in *handle is sent too, so
// the caller must set it beforehand.
int Open(int32_t code, const char* path, int mode, keydesc* desc, int* handle) {
  Begin(code);
  oFlds.F72_Filename = const_cast<char*>(path);
  oFlds.F102_Ic_mode = static_cast<uint16_t>(mode);
  oFlds.F109_Ic_spec = desc;
  oFlds.F103_Ic_fd = static_cast<uint16_t>(*handle);
  // 608 bytes covered a short path; a long one gets room of its own.
  if (!Send(std::max<size_t>(608, strlen(path) + 608))) return IC_SEND_FAILED;
  *handle = iFlds.F103_Ic_fd;
  // Only the void open hands a descriptor back; an indexed open leaves the caller's desc
  // untouched. The copy is made whatever the catalog status is.
  if (code == IC_OPEN_VOID && desc != nullptr && iFlds.F109_Ic_spec != nullptr) {
    *desc = *iFlds.F109_Ic_spec;
  }
  return iFlds.F101_Ic_status;
}

// The size passed to Send includes the record offered, so a length above 65,279 is refused (65,280
// + 256 = 65,536) and the narrowed 16-bit length never goes out. In that case *length keeps its
// value.
int ReadOn(int32_t code, int handle, char* record, int* length, int mode) {
  Begin(code);
  oFlds.F102_Ic_mode = static_cast<uint16_t>(mode);
  oFlds.F103_Ic_fd = static_cast<uint16_t>(handle);
  oFlds.F107_Ic_rec_length = static_cast<uint16_t>(*length);
  if (!Send(static_cast<size_t>(std::max(*length, 0)) + 256)) return IC_SEND_FAILED;
  TakeRecord(record, length);
  return iFlds.F101_Ic_status;
}

int WriteOn(int32_t code, int handle, const char* record, int length, int mode) {
  Begin(code);
  oFlds.F102_Ic_mode = static_cast<uint16_t>(mode);
  oFlds.F103_Ic_fd = static_cast<uint16_t>(handle);
  // Only the pointer is stored here, so the caller's record must stay valid until Send returns.
  oFlds.F108_Ic_rec = const_cast<char*>(record);
  oFlds.F107_Ic_rec_length = static_cast<uint16_t>(length);
  if (!Send(static_cast<size_t>(std::max(length, 0)) + 256)) return IC_WRITE_SEND_FAILED;
  return iFlds.F101_Ic_status;
}

// The caller picks the failure status, since some operations report 29 and others 30. A negative
// handle means none applies, and field 103 keeps its reset value.
int Plain(int32_t code, int failure, int handle = -1) {
  Begin(code);
  if (handle >= 0) oFlds.F103_Ic_fd = static_cast<uint16_t>(handle);
  if (!Send(256)) return failure;
  return iFlds.F101_Ic_status;
}

}  // namespace

uint8_t* ic_request_buffer(size_t size) {
  // Checked before the narrowing below, where 65,536 would turn into 0.
  if (size > UINT16_MAX) return nullptr;
  // Allocated on first use and then kept at that size, so later calls return the same pointer.
  if (g_request_buffer.size() < kPacketBufferSize) g_request_buffer.assign(kPacketBufferSize, 0);
  // Sizes of 256, 608 and 128 in turn leave 608 remembered.
  g_request_size = std::max(g_request_size, static_cast<uint16_t>(size));
  return g_request_buffer.data();
}

uint16_t ic_request_buffer_size(void) { return g_request_size; }

int ic_last_ioctl_result(void) { return g_last_ioctl; }

int rem_open_indexed(const char* path, int mode, keydesc* desc, int* handle) {
  return Open(IC_OPEN_INDEXED, path, mode, desc, handle);
}

int rem_open_void(const char* path, int mode, keydesc* desc, int* handle) {
  return Open(IC_OPEN_VOID, path, mode, desc, handle);
}

int rem_close(int handle) {
  Begin(IC_CLOSE);
  oFlds.F103_Ic_fd = static_cast<uint16_t>(handle);
  if (!Send(128)) return IC_SEND_FAILED;
  return iFlds.F101_Ic_status;
}

int rem_read_key(int handle, int key_no, const char* key, int key_length, char* record,
                 int* length, int mode) {
  Begin(IC_READ_KEY);
  oFlds.F102_Ic_mode = static_cast<uint16_t>(mode);
  oFlds.F103_Ic_fd = static_cast<uint16_t>(handle);
  oFlds.F106_Ic_value = static_cast<uint16_t>(key_no);
  oFlds.F105_Ic_key = const_cast<char*>(key);
  oFlds.F104_Ic_key_length = static_cast<uint16_t>(key_length);
  oFlds.F107_Ic_rec_length = static_cast<uint16_t>(*length);
  // The size counts the key but not the record, which travels only in the acknowledgement. A
  // 20-byte key asks for 276 bytes.
  if (!Send(static_cast<size_t>(std::max(key_length, 0)) + 256)) return IC_SEND_FAILED;
  TakeRecord(record, length);
  return iFlds.F101_Ic_status;
}

int rem_write(int handle, const char* record, int length, int mode) {
  return WriteOn(IC_WRITE, handle, record, length, mode);
}

int rem_rewrite(int handle, const char* record, int length, int mode) {
  return WriteOn(IC_REWRITE, handle, record, length, mode);
}

int rem_read_next(int handle, char* record, int* length, int mode) {
  return ReadOn(IC_READ_NEXT, handle, record, length, mode);
}

int rem_read_prev(int handle, char* record, int* length, int mode) {
  return ReadOn(IC_READ_PREV, handle, record, length, mode);
}

// Sends the same key fields as rem_read_key but offers no record length and takes no record back;
// only the status is returned.
int rem_start(int handle, int start_mode, int key_no, const char* key, int key_length) {
  Begin(IC_START);
  oFlds.F102_Ic_mode = static_cast<uint16_t>(start_mode);
  oFlds.F103_Ic_fd = static_cast<uint16_t>(handle);
  oFlds.F106_Ic_value = static_cast<uint16_t>(key_no);
  oFlds.F105_Ic_key = const_cast<char*>(key);
  oFlds.F104_Ic_key_length = static_cast<uint16_t>(key_length);
  if (!Send(static_cast<size_t>(std::max(key_length, 0)) + 256)) return IC_SEND_FAILED;
  return iFlds.F101_Ic_status;
}

// Neither a key number nor a mode is set, so both go out with their reset values.
int rem_delete(int handle, const char* key, int key_length) {
  Begin(IC_DELETE);
  oFlds.F103_Ic_fd = static_cast<uint16_t>(handle);
  oFlds.F105_Ic_key = const_cast<char*>(key);
  oFlds.F104_Ic_key_length = static_cast<uint16_t>(key_length);
  if (!Send(static_cast<size_t>(std::max(key_length, 0)) + 256)) return IC_WRITE_SEND_FAILED;
  return iFlds.F101_Ic_status;
}

int rem_unlock(int handle) { return Plain(IC_UNLOCK, IC_WRITE_SEND_FAILED, handle); }

int rem_update(int handle) { return Plain(IC_UPDATE, IC_WRITE_SEND_FAILED, handle); }

int rem_init(const char* path) {
  Begin(IC_INIT);
  // A null path is replaced so that field 76 always points at text.
  oFlds.F76_Message = const_cast<char*>(path != nullptr ? path : "");
  if (!Send(256)) return IC_SEND_FAILED;
  return iFlds.F101_Ic_status;
}

int rem_term(void) { return Plain(IC_TERM, IC_SEND_FAILED); }

int rem_init_index(void) { return Plain(IC_INIT_INDEX, IC_SEND_FAILED); }

int rem_term_index(void) { return Plain(IC_TERM_INDEX, IC_SEND_FAILED); }

int rem_errmsg(int status, char* text) {
  Begin(IC_ERRMSG);
  // Here field 101 carries the status outward as the question, whereas other requests only read it
  // from the reply.
  oFlds.F101_Ic_status = status;
  // Passing false leaves Info_watch as it stands during the exchange.
  if (!Send(256, false)) return IC_SEND_FAILED;
  if (RecordArrived() && text != nullptr) {
    // The decoder's copy of the area ends in zero bytes, so strnlen stays
    // inside what was received.
    size_t n = strnlen(iFlds.F108_Ic_rec, 127);
    memcpy(text, iFlds.F108_Ic_rec, n);
    text[n] = '\0';
  }
  // The reply's own status is not consulted, so 0 does not tell the caller whether text was filled
  // in.
  return 0;
}

int rem_endian(void) { return Plain(IC_ENDIAN, IC_SEND_FAILED); }
