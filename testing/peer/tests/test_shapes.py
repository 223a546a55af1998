"""Field tables: the order and conditions of the fields of each packet type."""

import unittest

from peer import codec, shapes
from peer.shapes import BuildError, ShapeError
from tests.test_codec import process_task_values


def numbers(raw):
    _, _, _, _, count = codec.HEADER.unpack_from(raw)
    p = codec.decode_packet(raw)
    assert count == len(p.fields)
    return p.numbers


PROFILE = [152, 151, 150]


class RequestShapeTest(unittest.TestCase):
    def test_process_task_order(self):
        base = [126, 73, 72, 70, 75, 78, 74, 96, 99, 52, 53, 122, 123, 124, 125]
        cases = [
            ("no password, no message", {}, base + PROFILE),
            ("password and message", {"password": 99, "message": "m"},
             base + [121, 76] + PROFILE),
            ("message only", {"message": ""}, base + [76] + PROFILE),
        ]
        for name, kw, want in cases:
            with self.subTest(name):
                got = numbers(shapes.build_request(15, process_task_values(**kw)))
                self.assertEqual(got, want)
                self.assertIn(len(got), range(18, 21))

    def test_request_field_orders(self):
        job = {126: "op@h", 73: "-c", 70: 20, 75: "S", 78: "127.0.0.1", 72: "j1.inc", 95: 7,
               74: "/dev/st0", 96: "/", 99: "", 152: "client", 150: b"x"}
        cases = [
            ("get live files", 1, {**job, 52: "", 53: "", 122: 1},
             [126, 73, 70, 75, 78, 72, 95, 74, 96, 99, 52, 53, 122] + PROFILE),
            ("put live files with password", 2,
             {**job, 52: "", 53: "", 50: 3, 51: 4, 121: 5},
             [126, 73, 70, 75, 78, 72, 95, 74, 96, 99, 52, 53, 50, 51, 121] + PROFILE),
            ("put data, no before/after commands", 3, {**job, 122: 0},
             [126, 74, 70, 95, 73, 72, 75, 78, 96, 99, 122] + PROFILE),
            ("get data with commands", 4, {**job, 50: 1, 51: 2, 52: "a", 53: "b"},
             [126, 74, 70, 95, 73, 72, 75, 78, 96, 99, 50, 51, 52, 53] + PROFILE),
            ("get status", 5, {73: ""}, [73]),
            ("capabilities", 6, {73: "", 76: ""}, [73, 76]),
            ("dir listing", 7, {73: "", 72: "/", 70: 0, 96: "/"}, [73, 72, 70, 96]),
            ("disconnect", 11, {76: "Functions Complete"}, [76]),
            ("summary", 14, {76: "s", 95: 1}, [76, 95]),
            ("backups without password", 18, {78: "h", 121: 0}, [78]),
            ("system info", 20, {91: 2}, [91]),
            ("running tasks", 21, {78: "h", 88: -1}, [78, 88]),
            ("register", 23, {79: "h", 81: 1, 80: 2}, [79, 81, 80]),
            ("perform", 26, {75: "C", 76: "ls"}, [75, 76]),
            ("process list", 55, {}, []),
            ("remote call", 82, {76: "f"}, [76]),
            ("rewind: only the subtype", 10, {91: 201}, [91]),
            ("reboot asking for the ccb", 10, {91: 300, 136: 1}, [91, 136]),
            ("reboot with everything", 10,
             {91: 300, 135: 1, 137: "ccb", 136: 1, 138: 100, 140: "k", 139: 1},
             [91, 135, 137, 136, 138, 140, 139]),
            ("ini get string", 25, {134: 302, 130: "S", 131: "K", 72: "f", 132: ""},
             [134, 130, 131, 72, 132]),
            ("ini put int", 25, {134: 301, 130: "S", 131: "K", 72: "f", 133: 5},
             [134, 130, 131, 72, 133]),
            ("database open", 17, {100: 203, 72: "t", 102: 1, 109: "1,2,3,0"},
             [100, 72, 102, 109]),
            ("database read key", 17, {100: 205, 103: 1, 106: 0, 105: b"key", 107: 64, 102: 0},
             [100, 103, 106, 105, 104, 107, 102]),
            ("database write", 17, {100: 211, 103: 1, 108: b"record", 102: 0},
             [100, 103, 108, 107, 102]),
            ("database start", 17, {100: 213, 103: 1, 102: 0, 106: 0, 105: b"k"},
             [100, 103, 102, 106, 105, 104]),
            ("database term", 17, {100: 201}, [100]),
        ]
        for name, rtype, values, want in cases:
            with self.subTest(name):
                raw = shapes.build_request(rtype, values)
                self.assertEqual(numbers(raw), want)
                shapes.check_shape(codec.decode_packet(raw))

    def test_area_byte_counts(self):
        p = codec.decode_packet(shapes.build_request(17, {100: 205, 103: 1, 106: 0,
                                                          105: b"abcde", 107: 64, 102: 0}))
        self.assertEqual(p.number(104), 5)
        self.assertEqual(p.area(105), b"abcde\0\0\0")

    def test_not_buildable(self):
        for rtype in (0, 9, 16, 24, 29, 83, 1000):
            with self.subTest(request=rtype), self.assertRaises(BuildError):
                shapes.build_request(rtype, {76: "x"})
        for values in ({134: 305, 130: "", 131: "", 72: ""}, {100: 220}, {100: 199}):
            with self.subTest(values=values), self.assertRaises(BuildError):
                shapes.build_request(25 if 134 in values else 17, values)
        for itype in (0, 5, 13):
            with self.subTest(info=itype), self.assertRaises(BuildError):
                shapes.build_info(itype, {76: "x"})

    def test_bad_values(self):
        cases = [
            ("missing field", 7, {73: "", 72: "/", 70: 0}),
            ("field not in the table", 5, {73: "", 76: "x"}),
            ("pair member missing", 10, {91: 300, 135: 1}),
            ("signed out of range", 8, {70: 1 << 31}),
            ("unsigned negative", 20, {91: -1}),
            ("not a number", 8, {70: "one"}),
        ]
        for name, rtype, values in cases:
            with self.subTest(name), self.assertRaises(BuildError):
                shapes.build_request(rtype, values)


class InfoAndAckShapeTest(unittest.TestCase):
    def test_infos(self):
        cases = [
            (1, {76: "5.1,apps", 79: "Linux", 74: "x86", 73: "/zq", 75: "C"}, [76, 79, 74, 73, 75]),
            (2, {76: "line"}, [76]),
            (3, {76: "e", 77: 1, 87: 2}, [76, 77, 87]),
            (4, {76: "x"}, [76]),
            (6, {79: "h", 88: 0, 72: "f", 81: 1, 80: 2}, [79, 88, 72, 81, 80]),
            (7, {78: "h", 79: "l", 89: 3}, [78, 79, 89]),
            (8, {}, []),
            (8, {76: "DISCONNECT"}, [76]),
            (10, {76: None}, []),
            (9, {98: 300}, [98]),
            (11, {76: "c"}, [76]),
            (12, {79: "mb-size", 80: 12}, [79, 80]),
        ]
        for itype, values, want in cases:
            with self.subTest(itype=itype, values=values):
                raw = shapes.build_info(itype, values)
                self.assertEqual(numbers(raw), want)
                shapes.check_shape(codec.decode_packet(raw))

    def test_acks(self):
        cases = [
            ("plain, no message", shapes.build_ack(), [], {}),
            ("denial", shapes.build_ack("no", 2), [76], {}),
            ("data port", shapes.build_ack_value(120, 40000, "Connect"), [76, 120],
             {"form": "value", "field": 120}),
            ("job number", shapes.build_ack_value(95, 12), [95], {"form": "value", "field": 95}),
            ("job and last master", shapes.build_ack_jn_lm(12, "01/02/2003-04:05", "ok"),
             [76, 95, 79], {"form": "jn_lm"}),
            ("ini get string", shapes.build_ack_ini(0, 302, "value"), [101, 108],
             {"form": "ini", "code": 302}),
            ("ini put", shapes.build_ack_ini(-1, 300), [101], {"form": "ini", "code": 300}),
            ("catalog read", shapes.build_ack_ic(0, 205, {107: 3, 108: b"abc"}), [101, 107, 108],
             {"form": "ic", "code": 205}),
            ("catalog read keyto", shapes.build_ack_ic(4294967295, 207,
                                                      {107: 3, 108: b"abc", 105: b"k"}),
             [101, 107, 108, 105, 104], {"form": "ic", "code": 207}),
        ]
        for name, raw, want, form in cases:
            with self.subTest(name):
                self.assertEqual(numbers(raw), want)
                shapes.check_shape(codec.decode_packet(raw), **form)
        p = codec.decode_packet(shapes.build_ack_ini(0, 302, "value"))
        self.assertEqual(p.area(108), b"value\0\0\0")


class CheckShapeTest(unittest.TestCase):
    def test_refusals(self):
        t = codec.text_field
        cases = [
            ("fields out of order",
             codec.encode_packet("R", 7, [t(72, "/"), t(73, ""), t(70, "0"), t(96, "/")]),
             {}, "missing"),
            ("field missing", codec.encode_packet("R", 14, [t(76, "s")]), {}, "95 missing"),
            ("extra field", codec.encode_packet("R", 5, [t(73, ""), t(76, "x")]), {},
             "unexpected"),
            ("optional number sent as 0", codec.encode_packet("R", 18, [t(78, "h"), t(121, "0")]),
             {}, "only when not 0"),
            ("unsigned number with a sign", codec.encode_packet("I", 9, [t(98, "-1")]), {},
             "not unsigned"),
            ("signed number above 32 bits", codec.encode_packet("R", 8, [t(70, "3000000000")]),
             {}, "out of the 32-bit range"),
            ("no table for the type", codec.encode_packet("R", 9, []), {}, "no field table"),
            ("ack with an unexpected value field", shapes.build_ack_value(95, 1), {},
             "unexpected"),
            ("data port ack without the port", shapes.build_ack("Connect"),
             {"form": "value", "field": 120}, "120 missing"),
        ]
        for name, raw, form, why in cases:
            with self.subTest(name):
                p = codec.decode_packet(raw)
                with self.assertRaises(ShapeError) as cm:
                    shapes.check_shape(p, **form)
                self.assertIn(why, str(cm.exception))

    def test_area_count_must_match(self):
        good = codec.decode_packet(shapes.build_request(15, process_task_values()))
        fields = [codec.number_field(151, 12) if f.number == 151 else f for f in good.fields]
        with self.assertRaises(ShapeError) as cm:
            shapes.check_shape(codec.decode_packet(codec.encode_packet("R", 15, fields)))
        self.assertIn("area of 20 bytes, field 151 gives 12", str(cm.exception))


if __name__ == "__main__":
    unittest.main()
