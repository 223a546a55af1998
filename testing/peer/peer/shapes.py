"""Field tables of the requests, infos and acknowledgements.

Every packet type carries a fixed list of fields in a fixed order. An entry is
(field number, format, condition): format "text", "area", "ld" (signed decimal),
"lu" (unsigned decimal) or "num" (either); condition None for a field that is
always sent, True for a field sent only when set (a number only when non-zero),
or a label shared by fields that are sent together, the first one deciding.

The same tables build packets (`build_request`, `build_info`, the ack
builders) and check received ones (`check_shape`).
"""

import re

from . import codec
from .codec import CodecError

_SIGNED = re.compile(r"-?[0-9]+\Z")
_UNSIGNED = re.compile(r"[0-9]+\Z")


class BuildError(CodecError):
    """The packet cannot be built from the values given."""


class ShapeError(CodecError):
    """A packet's fields do not follow its type's table."""


def _t(n, cond=None):
    return (n, "text", cond)


def _d(n, cond=None):
    return (n, "ld", cond)


def _u(n, cond=None):
    return (n, "lu", cond)


def _a(n, cond=None):
    return (n, "area", cond)


PROFILE = [_t(152), _d(151), _a(150)]
# Byte count fields of the areas, when both travel in one packet.
AREA_COUNTS = {150: 151, 105: 104, 108: 107}

REQUEST_SHAPES = {
    1: [_t(126), _t(73), _d(70), _t(75), _t(78), _t(72), _d(95), _t(74), _t(96), _t(99),
        _t(52), _t(53), _d(122), _u(121, True)] + PROFILE,
    2: [_t(126), _t(73), _d(70), _t(75), _t(78), _t(72), _d(95), _t(74), _t(96), _t(99),
        _t(52), _t(53), _d(50), _u(51), _u(121, True)] + PROFILE,
    3: [_t(126), _t(74), _d(70), _d(95), _t(73), _t(72), _t(75), _t(78), _t(96), _t(99),
        _d(122), _u(121, True), _t(52, True), _t(53, True)] + PROFILE,
    4: [_t(126), _t(74), _d(70), _d(95), _t(73), _t(72), _t(75), _t(78), _t(96), _t(99),
        _d(50), _u(51), _u(121, True), _t(52, True), _t(53, True)] + PROFILE,
    5: [_t(73)],
    6: [_t(73), _t(76)],
    7: [_t(73), _t(72), _d(70), _t(96)],
    8: [_d(70)],
    14: [_t(76), _d(95)],
    15: [_t(126), _t(73), _t(72), _d(70), _t(75), _t(78), _t(74), _t(96), _t(99), _t(52),
         _t(53), _d(122), _d(123), _d(124), _d(125), _u(121, True), _t(76, True)] + PROFILE,
    18: [_t(78), _u(121, True)],
    19: [_d(50)],
    20: [_u(91)],
    21: [_t(78), _d(88)],
    22: [_d(95)],
    23: [_t(79), _d(81), _d(80)],
    26: [_t(75), _t(76)],
    60: [_t(75), _t(76)],
}
for _n in (31, 32, 55, 61, 62, 69):
    REQUEST_SHAPES[_n] = []
for _n in [11, 12, 13, 27, 28, 30] + list(range(33, 55)) + list(range(56, 60)) + \
        list(range(63, 69)) + list(range(70, 83)):
    REQUEST_SHAPES[_n] = [_t(76)]

A_REBOOT = 300
_REBOOT_EXTRA = [_d(135, "ccb"), _t(137, "ccb"), _d(136, True), _d(138, "kernel"),
                 _t(140, "kernel"), _d(139, True)]

_DATABASE = {200: [_t(76)], 201: [], 216: [], 217: [], 219: [],
             203: [_t(72), _u(102), _t(109)], 204: [_t(72), _u(102), _t(109)],
             205: [_u(103), _u(106), _a(105), _u(104), _u(107), _u(102)],
             206: [_u(103), _u(107), _u(102)], 208: [_u(103), _u(107), _u(102)],
             207: [_u(103), _u(107), _u(102), _u(104)], 209: [_u(103), _u(107), _u(102), _u(104)],
             210: [_u(103), _a(108), _u(107), _u(102)], 211: [_u(103), _a(108), _u(107), _u(102)],
             212: [_u(103), _a(105), _u(104)],
             213: [_u(103), _u(102), _u(106), _a(105), _u(104)],
             218: [_u(101)]}
for _n in (202, 214, 215):
    _DATABASE[_n] = [_u(103)]

INFO_SHAPES = {
    1: [_t(76), _t(79), _t(74), _t(73), _t(75)],
    2: [_t(76)], 4: [_t(76)], 11: [_t(76)],
    3: [_t(76), _d(77), _d(87)],
    6: [_t(79), _d(88), _t(72), _d(81), _d(80)],
    7: [_t(78), _t(79), _d(89)],
    8: [_t(76, True)], 10: [_t(76, True)],
    9: [_u(98)],
    12: [_t(79), _d(80)],
}

_IC_ACK = {203: [(103, "num", None)], 204: [(103, "num", None), _t(109)],
           205: [(107, "num", None), _a(108)], 206: [(107, "num", None), _a(108)],
           208: [(107, "num", None), _a(108)],
           207: [(107, "num", None), _a(108), _a(105), (104, "num", None)],
           209: [(107, "num", None), _a(108), _a(105), (104, "num", None)],
           218: [_a(108)]}

ACK_FORMS = ("plain", "value", "jn_lm", "ini", "ic")


def request_shape(rtype, values):
    """Field table of a request; `values` gives the subtype fields 91, 100 and
    134 where the table depends on them. None when the type cannot be built."""
    if rtype == 10:
        entries = [_d(91)]
        if _value_number(values.get(91)) == A_REBOOT:
            entries += _REBOOT_EXTRA
        return entries
    if rtype == 17:
        more = _DATABASE.get(_value_number(values.get(100)))
        return None if more is None else [_d(100)] + more
    if rtype == 25:
        code = _value_number(values.get(134))
        base = [_d(134), _t(130), _t(131), _t(72)]
        if code in (300, 302):
            return base + [_t(132)]
        if code in (301, 303):
            return base + [_d(133)]
        return None
    return REQUEST_SHAPES.get(rtype)


def info_shape(itype):
    return INFO_SHAPES.get(itype)


def ack_shape(form="plain", field=None, code=None):
    if form == "plain":
        return [_t(76, True)]
    if form == "value":
        if field is None:
            raise BuildError("an ack with a value needs its field number")
        return [_t(76, True), _u(field)]
    if form == "jn_lm":
        return [_t(76, True), _d(95), _t(79, True)]
    if form == "ini":
        return [_d(101)] + ([_a(108)] if code == 302 else [])
    if form == "ic":
        return [_u(101)] + _IC_ACK.get(code, [])
    raise BuildError("unknown ack form %r" % (form,))


def _value_number(value):
    if value is None:
        return None
    try:
        return int(value)
    except (TypeError, ValueError):
        return None


def _groups(entries):
    """Entries grouped: a labelled run of entries is one group."""
    groups = []
    for e in entries:
        label = e[2]
        if isinstance(label, str) and groups and groups[-1][0][2] == label:
            groups[-1].append(e)
        else:
            groups.append([e])
    return groups


def _is_set(value, fmt):
    if value is None:
        return False
    if fmt in ("ld", "lu", "num"):
        return _value_number(value) != 0
    return True


def _encode(number, fmt, value):
    if fmt == "text":
        return codec.text_field(number, value)
    if fmt == "area":
        if isinstance(value, str):
            value = value.encode("utf-8", "surrogateescape")
        return codec.area_field(number, value)
    return codec.number_field(number, value, "lu" if fmt == "num" else fmt)


def lay_fields(entries, values, what="packet"):
    """The fields of `values` (a dict from field number to value) in table order."""
    values = dict(values)
    numbers = {e[0] for e in entries}
    for area, count in AREA_COUNTS.items():
        if area in numbers and count in numbers and area in values and count not in values:
            data = values[area]
            values[count] = len(data.encode() if isinstance(data, str) else data)
    fields = []
    for group in _groups(entries):
        number, fmt, cond = group[0]
        if cond is None:
            if number not in values or values[number] is None:
                raise BuildError("%s: field %d is missing" % (what, number))
        elif not _is_set(values.get(number), fmt):
            continue
        for n, f, _ in group:
            if values.get(n) is None:
                raise BuildError("%s: field %d goes with field %d and is missing" % (what, n, number))
            try:
                fields.append(_encode(n, f, values[n]))
            except CodecError as e:
                raise BuildError("%s: field %d: %s" % (what, n, e)) from None
    extra = sorted(set(values) - numbers)
    if extra:
        raise BuildError("%s: fields %s are not part of it" % (what, extra))
    return fields


def build_request(rtype, values=None):
    values = values or {}
    entries = request_shape(rtype, values)
    if entries is None:
        raise BuildError("request type %d cannot be built" % rtype)
    return codec.encode_packet("R", rtype, lay_fields(entries, values, "request %d" % rtype))


def build_info(itype, values=None):
    entries = info_shape(itype)
    if entries is None:
        raise BuildError("info type %d cannot be built" % itype)
    return codec.encode_packet("I", itype, lay_fields(entries, values or {}, "info %d" % itype))


def build_keepalive(seconds):
    return build_info(9, {98: seconds})


def build_ack(message=None, ack_type=1):
    return codec.encode_packet("A", ack_type, lay_fields(ack_shape("plain"), {76: message}, "ack"))


def build_ack_value(field, value, message=None, ack_type=1):
    fields = lay_fields(ack_shape("value", field), {76: message, field: value}, "ack")
    return codec.encode_packet("A", ack_type, fields)


def build_ack_jn_lm(jobno, logical=None, message=None, ack_type=1):
    fields = lay_fields(ack_shape("jn_lm"), {76: message, 95: jobno, 79: logical}, "ack")
    return codec.encode_packet("A", ack_type, fields)


def build_ack_ini(status, code, text=None, ack_type=1):
    values = {101: status}
    if code == 302:
        values[108] = codec.as_bytes(text or b"") + b"\0"
    return codec.encode_packet("A", ack_type, lay_fields(ack_shape("ini", code=code), values, "ack"))


def build_ack_ic(status, code, values=None, ack_type=1):
    values = dict(values or {})
    values[101] = status
    return codec.encode_packet("A", ack_type, lay_fields(ack_shape("ic", code=code), values, "ack"))


def _check_number(field, fmt):
    text = codec.as_bytes(field.data).decode("latin-1")
    pattern = _UNSIGNED if fmt == "lu" else _SIGNED
    if not pattern.match(text):
        return "field %d: %r is not %s decimal" % (
            field.number, text, "unsigned" if fmt == "lu" else "signed")
    value = int(text)
    low, high = {"ld": (codec.INT32_MIN, codec.INT32_MAX), "lu": (0, codec.UINT32_MAX),
                 "num": (codec.INT32_MIN, codec.UINT32_MAX)}[fmt]
    if not low <= value <= high:
        return "field %d: %d is out of the 32-bit range of %%%s" % (field.number, value, fmt)
    return None


def match_entries(entries, packet):
    """Problems found when laying `packet`'s fields over `entries` (a list of texts)."""
    problems = []
    fields = packet.fields
    i = 0
    matched = {}
    for group in _groups(entries):
        number, fmt, cond = group[0]
        here = fields[i].number if i < len(fields) else None
        if here != number:
            if cond is None:
                problems.append("field %d missing at position %d (found %s)" % (
                    number, i + 1, "nothing" if here is None else here))
            continue
        for n, f, _ in group:
            if i >= len(fields) or fields[i].number != n:
                problems.append("field %d must follow field %d" % (n, number))
                break
            if f in ("ld", "lu", "num"):
                p = _check_number(fields[i], f)
                if p:
                    problems.append(p)
                elif cond is not None and n == number and codec.parse_number(fields[i].data) == 0:
                    problems.append("field %d is sent only when not 0" % n)
            matched[n] = fields[i]
            i += 1
    if i < len(fields):
        problems.append("unexpected fields %s" % [f.number for f in fields[i:]])
    for area, count in AREA_COUNTS.items():
        if area in matched and count in matched:
            problems.extend(_check_area(matched[area], matched[count]))
    return problems


def _check_area(area, count_field):
    count = codec.parse_number(count_field.data)
    want = codec.area_length(count)
    if want > codec.MAX_AREA_DATA:
        want = 0
    if len(area.data) != want:
        return ["field %d: area of %d bytes, field %d gives %d" % (
            area.number, len(area.data), count_field.number, count)]
    if area.data[count:].count(0) != len(area.data) - count:
        return ["field %d: padding after %d bytes is not zero" % (area.number, count)]
    return []


def packet_entries(packet, form=None, field=None, code=None):
    """The table that `packet` must follow; acks need their form (see ack_shape)."""
    if packet.group == "R":
        values = {n: packet.number(n) for n in (91, 100, 134) if packet.has(n)}
        return request_shape(packet.type, values)
    if packet.group == "I":
        return info_shape(packet.type)
    if packet.group == "A":
        return ack_shape(form or "plain", field, code)
    return None


def check_shape(packet, form=None, field=None, code=None):
    """Raise ShapeError when `packet` does not follow its table."""
    entries = packet_entries(packet, form, field, code)
    if entries is None:
        raise ShapeError("%s %d has no field table" % (packet.group, packet.type))
    problems = match_entries(entries, packet)
    if problems:
        raise ShapeError("%s %d: %s" % (packet.group, packet.type, "; ".join(problems)))
