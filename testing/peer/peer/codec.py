"""Control packet codec: the wire layout of a control packet.

A packet is a 12-byte header (magic 0xA5, group byte, 16-bit type, 32-bit
total length, 32-bit field count; all big-endian) followed by numbered fields.
A field is its 32-bit number, its 32-bit data length and the data; the data
length is always a multiple of 4.

Text fields carry the characters, a NUL and zero padding: n characters take
floor((n + 4) / 4) * 4 bytes. A text longer than 10235 characters is replaced
by "Data too long". Numbers travel as decimal text. Binary areas are padded
with zeros to a multiple of 4; an area whose padded length would exceed 30720
bytes is sent with length 0.

The decoder is strict: it checks every length against the bytes it was given
and refuses anything that the encoder rules could not have produced.
"""

import re
import struct

MAGIC = 0xA5
HEADER = struct.Struct(">BcHII")  # magic, group, type, total length, field count
FIELD_HEAD = struct.Struct(">II")  # field number, data length
HEADER_SIZE = HEADER.size
MAX_FIELDS = 32
MAX_TEXT_DATA = 10236
MAX_AREA_DATA = 30720
MAX_PACKET = 66560  # the receive buffer of a packet
TOO_LONG_TEXT = "Data too long"
GROUPS = ("R", "A", "I")

INT32_MIN = -(1 << 31)
INT32_MAX = (1 << 31) - 1
UINT32_MAX = (1 << 32) - 1

# Kind of every field number on the wire: text, number (decimal text), area
# (binary), or ignored (accepted and skipped by the receiver).
_TEXT = (52, 53, 72, 73, 74, 75, 76, 78, 79, 92, 93, 96, 99, 109, 126, 130, 131,
         132, 137, 140, 152)
_NUMBER = (50, 51, 70, 77, 80, 81, 87, 88, 89, 91, 94, 95, 98, 100, 101, 102, 103,
           104, 106, 107, 120, 121, 122, 123, 124, 125, 133, 134, 135, 136, 138,
           139, 151)
_AREA = (105, 108, 150)
_IGNORED = (71, 82, 83, 84, 85)
FIELD_KINDS = {}
FIELD_KINDS.update({n: "text" for n in _TEXT})
FIELD_KINDS.update({n: "number" for n in _NUMBER})
FIELD_KINDS.update({n: "area" for n in _AREA})
FIELD_KINDS.update({n: "ignored" for n in _IGNORED})

_DECIMAL = re.compile(rb"-?[0-9]+\Z")


class CodecError(Exception):
    """Base of the codec's errors."""


class DecodeError(CodecError):
    """The bytes are not a packet that the encoder rules allow."""


def as_bytes(text):
    """Bytes of a text as the C side holds it: str is UTF-8 (undecodable bytes
    kept through surrogateescape), and the text ends at its first NUL."""
    if isinstance(text, str):
        text = text.encode("utf-8", "surrogateescape")
    text = bytes(text)
    nul = text.find(b"\0")
    return text if nul < 0 else text[:nul]


def as_text(data):
    return data.decode("utf-8", "surrogateescape")


def text_length(n):
    """Data length of a text field holding n characters."""
    return (n + 4) // 4 * 4


def area_length(c):
    """Data length of an area of c bytes before the size limit is applied."""
    return (c + 3) // 4 * 4


class Field:
    """One field: its number and its data, padding included. `declared`, when
    given, replaces the length word (only for building broken packets)."""

    __slots__ = ("number", "data", "declared")

    def __init__(self, number, data, declared=None):
        self.number = number
        self.data = bytes(data)
        self.declared = declared

    def encode(self):
        length = len(self.data) if self.declared is None else self.declared
        return FIELD_HEAD.pack(self.number, length) + self.data

    def __repr__(self):
        return "Field(%d, %r)" % (self.number, self.data)

    def __eq__(self, other):
        return (isinstance(other, Field) and self.number == other.number
                and self.data == other.data and self.declared == other.declared)


def text_data(text):
    raw = as_bytes(text)
    length = text_length(len(raw))
    if length > MAX_TEXT_DATA:
        raw = TOO_LONG_TEXT.encode()
        length = text_length(len(raw))
    return raw + b"\0" * (length - len(raw))


def text_field(number, text):
    return Field(number, text_data(text))


def number_text(value, fmt="ld"):
    """Decimal text of a 32-bit number: fmt "ld" signed, "lu" unsigned."""
    if isinstance(value, (str, bytes)):
        try:
            value = int(value)
        except ValueError:
            raise CodecError("not a number: %r" % (value,)) from None
    if isinstance(value, bool) or not isinstance(value, int):
        raise CodecError("not a number: %r" % (value,))
    if fmt == "ld":
        if not INT32_MIN <= value <= INT32_MAX:
            raise CodecError("%d does not fit a signed 32-bit number" % value)
    elif fmt == "lu":
        if not 0 <= value <= UINT32_MAX:
            raise CodecError("%d does not fit an unsigned 32-bit number" % value)
    else:
        raise CodecError("unknown number format %r" % (fmt,))
    return str(value)


def number_field(number, value, fmt="ld"):
    return text_field(number, number_text(value, fmt))


def area_data(data):
    data = bytes(data)
    length = area_length(len(data))
    if length > MAX_AREA_DATA:
        return b""
    return data + b"\0" * (length - len(data))


def area_field(number, data):
    return Field(number, area_data(data))


def _group_byte(group):
    if isinstance(group, int):
        return bytes([group])
    if isinstance(group, str):
        group = group.encode("latin-1")
    if len(group) != 1:
        raise CodecError("a group is one byte: %r" % (group,))
    return bytes(group)


def encode_packet(group, ptype, fields, count=None, length=None, magic=MAGIC):
    """The bytes of a packet. `count`, `length` and `magic` replace the header
    words that the fields would give (only for building broken packets)."""
    body = b"".join(f.encode() for f in fields)
    if count is None:
        count = len(fields)
    if length is None:
        length = HEADER_SIZE + len(body)
    return HEADER.pack(magic, _group_byte(group), ptype, length, count) + body


class Packet:
    """A decoded packet. Field accessors take the last field of a number."""

    def __init__(self, group, ptype, fields, raw=b""):
        self.group = group
        self.type = ptype
        self.fields = list(fields)
        self.raw = raw

    @property
    def numbers(self):
        return [f.number for f in self.fields]

    def field(self, number):
        for f in reversed(self.fields):
            if f.number == number:
                return f
        return None

    def has(self, number):
        return self.field(number) is not None

    def text(self, number, default=None):
        f = self.field(number)
        if f is None:
            return default
        nul = f.data.find(b"\0")
        return as_text(f.data if nul < 0 else f.data[:nul])

    def number(self, number, default=None):
        f = self.field(number)
        if f is None:
            return default
        return parse_number(f.data)

    def area(self, number, count_field=None, default=None):
        """Data of an area field; cut to the byte count of `count_field`."""
        f = self.field(number)
        if f is None:
            return default
        if count_field is None:
            return f.data
        count = self.number(count_field)
        if count is None or not 0 <= count <= len(f.data):
            raise DecodeError("field %d does not give the size of area %d" % (count_field, number))
        return f.data[:count]

    def encode(self):
        return encode_packet(self.group, self.type, self.fields)

    def __repr__(self):
        return "Packet(%r, %d, %r)" % (self.group, self.type, self.numbers)


def parse_number(data):
    """Value of a number field (its text up to the NUL)."""
    nul = data.find(b"\0")
    digits = data if nul < 0 else data[:nul]
    if not _DECIMAL.match(digits):
        raise DecodeError("number field holds %r" % (digits,))
    value = int(digits)
    if not INT32_MIN <= value <= UINT32_MAX:
        raise DecodeError("number %d does not fit 32 bits" % value)
    return value


def check_header_start(buf):
    """Check the first bytes of a packet as they arrive (any number of bytes).
    Returns the total length once the header is complete, else None."""
    if len(buf) >= 1 and buf[0] != MAGIC:
        raise DecodeError("not magic: first byte 0x%02x" % buf[0])
    if len(buf) >= 2 and chr(buf[1]) not in GROUPS:
        raise DecodeError("bad group byte 0x%02x" % buf[1])
    if len(buf) < HEADER_SIZE:
        return None
    _, _, _, length, count = HEADER.unpack_from(buf)
    if length < HEADER_SIZE:
        raise DecodeError("header announces %d bytes, less than a header" % length)
    if length > MAX_PACKET:
        raise DecodeError("header announces %d bytes, more than a packet buffer holds" % length)
    if count > MAX_FIELDS:
        raise DecodeError("header announces %d fields, at most %d allowed" % (count, MAX_FIELDS))
    return length


def _check_text(number, data):
    nul = data.find(b"\0")
    if nul < 0:
        raise DecodeError("field %d: text without a NUL" % number)
    if len(data) != text_length(nul):
        raise DecodeError("field %d: text of %d characters in %d bytes" % (number, nul, len(data)))
    if data[nul:].count(0) != len(data) - nul:
        raise DecodeError("field %d: padding after the text is not zero" % number)


def decode_packet(buf):
    """Decode exactly one packet. Raises DecodeError on any broken rule."""
    buf = bytes(buf)
    if len(buf) < HEADER_SIZE:
        raise DecodeError("%d bytes, less than a header" % len(buf))
    length = check_header_start(buf)
    _, group, ptype, _, count = HEADER.unpack_from(buf)
    if length > len(buf):
        raise DecodeError("header announces %d bytes, only %d received" % (length, len(buf)))
    if length < len(buf):
        raise DecodeError("header announces %d bytes, %d received" % (length, len(buf)))
    fields = []
    pos = HEADER_SIZE
    for i in range(count):
        if pos + FIELD_HEAD.size > length:
            raise DecodeError("field %d of %d: its head runs past the packet end" % (i + 1, count))
        number, size = FIELD_HEAD.unpack_from(buf, pos)
        pos += FIELD_HEAD.size
        if size > length - pos:
            raise DecodeError("field %d (number %d): %d data bytes run past the packet end"
                              % (i + 1, number, size))
        data = buf[pos:pos + size]
        pos += size
        if size % 4:
            raise DecodeError("field %d: length %d is not a multiple of 4" % (number, size))
        kind = FIELD_KINDS.get(number)
        if kind is None:
            raise DecodeError("field %d: not a field number of the protocol" % number)
        if kind in ("text", "number"):
            if size > MAX_TEXT_DATA:
                raise DecodeError("field %d: text of %d bytes" % (number, size))
            _check_text(number, data)
            if kind == "number":
                parse_number(data)
        elif kind == "area" and size > MAX_AREA_DATA:
            raise DecodeError("field %d: area of %d bytes" % (number, size))
        fields.append(Field(number, data))
    if pos != length:
        raise DecodeError("%d bytes after the last of %d fields" % (length - pos, count))
    return Packet(group.decode("latin-1"), ptype, fields, buf)
