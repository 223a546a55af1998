// The three text forms of a 16-byte UUID (kept in stored byte order) and
// their parsers.
//
// The formatters share one static 37-byte buffer: a result stays valid until
// the next call of any of them. Not reentrant.
#pragma once

#include "mdconfig/bmconfig.h"

// 1 when all 16 bytes are 0, else 0.
int UuidIsNull(const Uuid& uuid);
// md 0.90 form "%8.8x:%8.8x:%8.8x:%8.8x": the four 32-bit little-endian words
// of the UUID in order.
const char* UuidToMd0Text(const Uuid& uuid);
// md 1.x form: the 16 bytes in order as hexadecimal pairs, ':' after every
// fourth byte.
const char* UuidToMd1Text(const Uuid& uuid);
// Dashed form 8-4-4-4-12 of the bytes in stored order (no byte swapping of
// the first three groups, unlike a GPT partition GUID's text).
const char* UuidToGuidText(const Uuid& uuid);

// The parsers read the text of their form into *uuid, which is cleared
// first; the bytes the text does not supply (it ends or breaks the form)
// stay 0. NULL reads as the empty text.
void UuidFromMd0Text(const char* text, Uuid* uuid);
void UuidFromMd1Text(const char* text, Uuid* uuid);
void UuidFromGuidText(const char* text, Uuid* uuid);
