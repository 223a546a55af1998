"""Golden packets written by hand from the wire rules, and decoder refusals."""

import unittest

from peer import codec, shapes
from peer.codec import DecodeError


def h(text):
    return bytes.fromhex(text.replace(" ", "").replace("\n", ""))


class GoldenPacketTest(unittest.TestCase):
    def test_golden_packets(self):
        cases = [
            ("header only: Get Process List",
             shapes.build_request(55),
             h("a5 52 0037 0000000c 00000000")),
            ("flush request, 70 = 1",
             shapes.build_request(8, {70: 1}),
             h("a5 52 0008 00000018 00000001  00000046 00000004 31000000")),
            ("keep-alive of 300 s",
             shapes.build_keepalive(300),
             h("a5 49 0009 00000018 00000001  00000062 00000004 33303000")),
            ("Connect ack with data port 1743",
             shapes.build_ack_value(120, 1743, "Connect"),
             h("a5 41 0001 0000002c 00000002  0000004c 00000008 436f6e6e65637400"
               "  00000078 00000008 3137343300000000")),
            ("Disconnect with its message",
             shapes.build_request(11, {76: "Functions Complete"}),
             h("a5 52 000b 00000028 00000001  0000004c 00000014")
             + b"Functions Complete\0\0"),
            ("denial without a message",
             shapes.build_ack(None, 2),
             h("a5 41 0002 0000000c 00000000")),
            ("error info",
             shapes.build_info(3, {76: "no", 77: -2, 87: 7}),
             h("a5 49 0003 00000030 00000003  0000004c 00000004 6e6f0000"
               "  0000004d 00000004 2d320000  00000057 00000004 37000000")),
        ]
        for name, built, golden in cases:
            with self.subTest(name):
                self.assertEqual(built.hex(), golden.hex())
                self.assertEqual(codec.decode_packet(golden).encode(), golden)

    def test_text_lengths(self):
        too_long = h("44617461 20746f6f 206c6f6e 67000000")  # "Data too long"
        cases = [
            ("", h("00000004 00000000")),
            ("abc", h("00000004 61626300")),
            ("abcd", h("00000008 61626364 00000000")),
            ("abcdefg", h("00000008 61626364 65666700")),
            ("x" * 10235, h("000027fc") + b"x" * 10235 + b"\0"),
            ("x" * 10236, h("00000010") + too_long),
            ("x" * 20000, h("00000010") + too_long),
        ]
        for text, golden in cases:
            with self.subTest(len(text)):
                self.assertEqual(codec.text_field(76, text).encode(), h("0000004c") + golden)

    def test_text_ends_at_nul(self):
        self.assertEqual(codec.text_field(76, "ab\0cd").encode(), h("0000004c 00000004 61620000"))

    def test_area_lengths(self):
        cases = [
            (b"", h("0000006c 00000000")),
            (bytes([1, 2, 3, 4, 5]), h("0000006c 00000008 01020304 05000000")),
            (b"\xff" * 30720, h("0000006c 00007800") + b"\xff" * 30720),
            (b"\xff" * 30721, h("0000006c 00000000")),
        ]
        for data, golden in cases:
            with self.subTest(len(data)):
                self.assertEqual(codec.area_field(108, data).encode(), golden)

    def test_numbers_keep_32_bits(self):
        self.assertEqual(codec.number_text(-2147483648, "ld"), "-2147483648")
        self.assertEqual(codec.number_text(4294967295, "lu"), "4294967295")
        for value, fmt in ((2147483648, "ld"), (-1, "lu"), (1 << 32, "lu"), ("12x", "ld"),
                           (True, "ld")):
            with self.subTest(value=value, fmt=fmt), self.assertRaises(codec.CodecError):
                codec.number_text(value, fmt)

    def test_total_length_is_header_plus_fields(self):
        packets = [shapes.build_request(15, process_task_values(password=7, message="m")),
                   shapes.build_request(17, {100: 210, 103: 3, 108: b"rec", 102: 1}),
                   shapes.build_info(1, {76: "5.1", 79: "Linux", 74: "x86", 73: "/zq", 75: "C"})]
        for raw in packets:
            _, _, _, length, count = codec.HEADER.unpack_from(raw)
            fields = codec.decode_packet(raw).fields
            self.assertEqual(length, len(raw))
            self.assertEqual(count, len(fields))
            self.assertEqual(length, 12 + sum(8 + len(f.data) for f in fields))
            self.assertTrue(all(len(f.data) % 4 == 0 for f in fields))


def process_task_values(password=0, message=None):
    return {126: "root@host1", 73: "-c -zSTATION=host1", 72: "j12.inc", 70: 20, 75: "C",
            78: "127.0.0.1", 74: "/dev/null", 96: "/", 99: "", 52: "", 53: "",
            122: 0, 123: 0, 124: 0, 125: 3, 121: password, 76: message,
            152: "submit", 150: b"[Backup]\nType=full\n"}


class DecoderTest(unittest.TestCase):
    def test_round_trip_and_accessors(self):
        raw = shapes.build_request(15, process_task_values(password=4000000000, message="hi"))
        p = codec.decode_packet(raw)
        self.assertEqual((p.group, p.type), ("R", 15))
        self.assertEqual(p.text(126), "root@host1")
        self.assertEqual(p.number(70), 20)
        self.assertEqual(p.number(121), 4000000000)
        self.assertEqual(p.text(76), "hi")
        self.assertEqual(p.number(151), 19)
        self.assertEqual(p.area(150), b"[Backup]\nType=full\n\0")
        self.assertEqual(p.area(150, 151), b"[Backup]\nType=full\n")
        self.assertIsNone(p.text(95))
        self.assertEqual(p.raw, raw)

    def test_later_field_replaces_earlier(self):
        raw = codec.encode_packet("I", 2, [codec.text_field(76, "a"), codec.text_field(76, "b")])
        self.assertEqual(codec.decode_packet(raw).text(76), "b")

    def test_thirty_two_fields_accepted(self):
        raw = codec.encode_packet("R", 11, [codec.text_field(76, str(i)) for i in range(32)])
        self.assertEqual(len(codec.decode_packet(raw).fields), 32)

    def test_refusals(self):
        r8 = h("a5 52 0008 00000018 00000001 00000046 00000004 31000000")
        cases = [
            ("empty", b"", "less than a header"),
            ("11 bytes", r8[:11], "less than a header"),
            ("not magic", b"\xa4" + r8[1:], "not magic"),
            ("bad group", r8[:1] + b"X" + r8[2:], "bad group"),
            ("group zero", r8[:1] + b"\0" + r8[2:], "bad group"),
            ("length beyond the bytes", r8[:4] + h("00000020") + r8[8:], "only 24 received"),
            ("bytes beyond the length", r8 + b"\0\0\0\0", "28 received"),
            ("length below 12", r8[:4] + h("00000008") + r8[8:], "less than a header"),
            ("length 0xFFFFFFFF", r8[:4] + h("ffffffff") + r8[8:], "more than a packet buffer"),
            ("33 fields", codec.encode_packet("R", 11, [codec.text_field(76, "x")] * 33),
             "33 fields"),
            ("field running past the end",
             h("a5 52 0008 00000018 00000001 00000046 00000008 31000000"), "run past"),
            ("count above the fields", r8[:8] + h("00000002") + r8[12:], "head runs past"),
            ("count below the fields", r8[:8] + h("00000000") + r8[12:], "after the last"),
            ("length not a multiple of 4",
             h("a5 52 000b 0000001a 00000001 0000004c 00000006 616200000000"), "multiple of 4"),
            ("text without NUL", h("a5 52 000b 00000018 00000001 0000004c 00000004 61626364"),
             "without a NUL"),
            ("bytes after the NUL",
             h("a5 52 000b 00000018 00000001 0000004c 00000004 61007800"), "not zero"),
            ("short text in too many bytes",
             h("a5 52 000b 0000001c 00000001 0000004c 00000008 61620000 00000000"),
             "2 characters in 8 bytes"),
            ("empty text field", h("a5 52 000b 00000014 00000001 0000004c 00000000"),
             "without a NUL"),
            ("number with a letter", h("a5 52 0008 00000018 00000001 00000046 00000004 31610000"),
             "number field"),
            ("number beyond 32 bits",
             h("a5 52 0008 00000020 00000001 00000046 0000000c") + b"4294967296\0\0",
             "32 bits"),
            ("unknown field 54", h("a5 52 000b 00000018 00000001 00000036 00000004 61000000"),
             "not a field number"),
            ("unknown field 200", h("a5 52 000b 00000018 00000001 000000c8 00000004 61000000"),
             "not a field number"),
            ("text above 10236 bytes",
             h("a5 52 000b 00002814 00000001 0000004c 00002800") + b"x" * 10239 + b"\0",
             "text of 10240 bytes"),
            ("area above 30720 bytes",
             h("a5 41 0001 00007818 00000001 0000006c 00007804") + b"\0" * 30724,
             "area of 30724 bytes"),
        ]
        for name, raw, why in cases:
            with self.subTest(name):
                with self.assertRaises(DecodeError) as cm:
                    codec.decode_packet(raw)
                self.assertIn(why, str(cm.exception))

    def test_header_checked_as_it_arrives(self):
        self.assertIsNone(codec.check_header_start(b"\xa5"))
        self.assertIsNone(codec.check_header_start(b"\xa5R\0\x08"))
        self.assertEqual(codec.check_header_start(h("a5 52 0008 00000018 00000001")), 24)
        for start in (b"\x00", b"\xa5Z", h("a5 49 0009 ffffffff 00000001"),
                      h("a5 49 0009 00000018 00000021")):
            with self.subTest(start.hex()), self.assertRaises(DecodeError):
                codec.check_header_start(start)


if __name__ == "__main__":
    unittest.main()
