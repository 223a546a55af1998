"""Broken packets for fault injection. Each function returns bytes to send on
the control channel with `Session.send_raw` (or part of them, with
`Session.close_mid_packet`)."""

import struct

from . import codec, shapes

GARBAGE = b"\x00\x01garbage\xff\xa4"


def sample_packet():
    """A valid packet to break: the Disconnect request with its message."""
    return shapes.build_request(11, {76: "Functions Complete"})


def garbage_before(packet=None, garbage=GARBAGE):
    """Bytes that are not the magic byte in front of a packet."""
    return bytes(garbage) + (packet or sample_packet())


def bad_group(packet=None, group=b"X"):
    packet = bytearray(packet or sample_packet())
    packet[1:2] = group
    return bytes(packet)


def with_length(packet=None, length=None, extra=64):
    """The packet with its total-length word replaced (by default announcing
    `extra` bytes more than are sent). 0xFFFFFFFF and values below 12 are the
    other faults of this kind."""
    packet = bytearray(packet or sample_packet())
    if length is None:
        length = len(packet) + extra
    struct.pack_into(">I", packet, 4, length)
    return bytes(packet)


def too_many_fields(count=33):
    """A request with `count` message fields and a matching header."""
    fields = [codec.text_field(76, "field %d" % i) for i in range(count)]
    return codec.encode_packet("R", 11, fields)


def field_past_end(packet=None, extra=4096):
    """The packet with the length word of its last field announcing `extra`
    bytes more than the packet holds (the header's length stays true)."""
    decoded = codec.decode_packet(packet or sample_packet())
    last = decoded.fields[-1]
    fields = decoded.fields[:-1] + [codec.Field(last.number, last.data, len(last.data) + extra)]
    return codec.encode_packet(decoded.group, decoded.type, fields)


def unknown_field(number=200):
    """A Disconnect request with a field number that the protocol does not know."""
    return codec.encode_packet("R", 11, [codec.text_field(number, "x"),
                                         codec.text_field(76, "Functions Complete")])


FAULTS = {
    "garbage": garbage_before,
    "badgroup": bad_group,
    "longheader": with_length,
    "hugeheader": lambda: with_length(length=0xFFFFFFFF),
    "shortheader": lambda: with_length(length=8),
    "fields33": too_many_fields,
    "fieldpast": field_past_end,
    "unknownfield": unknown_field,
}
