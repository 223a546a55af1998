"""The in-memory catalog: opens, writes, reads by key, cursors, locks, faults."""
import struct
import unittest

from peer import catalog as cat
from peer.codec import Packet, area_field, number_field, text_field

DESC = "7,192,8,2,0,4,0,128,4,4"  # record: u32 id (unique), u32 group (duplicates)


def req(code, **f):
    fields = [number_field(100, code)]
    for num, val in f.items():
        n = int(num[1:])
        if isinstance(val, bytes):
            fields.append(area_field(n, val))
        elif isinstance(val, str):
            fields.append(text_field(n, val))
        else:
            fields.append(number_field(n, val, "lu"))
    return Packet("R", 17, fields)


def rec(i, g):
    return struct.pack(">II", i, g)


class CatalogTest(unittest.TestCase):
    def setUp(self):
        self.c = cat.Catalog()
        st, f = self.c.handle(req(203, f72="jobs", f102=0xE000, f109=DESC))
        self.assertEqual(st, 0)
        self.fd = int(f[0].data.rstrip(b"\0"))
        for i, g in [(3, 1), (1, 2), (2, 1)]:
            r = rec(i, g)
            self.assertEqual(self.c.handle(req(211, f103=self.fd, f108=r, f107=8, f102=0))[0], 0)

    def read(self, code, **f):
        st, fields = self.c.handle(req(code, f103=self.fd, f107=8, **f))
        data = Packet("A", 1, fields).area(108, 107) if st == 0 else None
        return st, data

    def test_keydesc_round_trip(self):
        self.assertEqual(cat.parse_keydesc(DESC), (8, [(0, 4, 0), (128, 4, 4)]))
        self.assertEqual(cat.keydesc_text(8, [(0, 4, 0), (128, 4, 4)]), DESC)

    def test_duplicate_key_refused(self):
        st, _ = self.c.handle(req(211, f103=self.fd, f108=rec(1, 9), f107=8, f102=0))
        self.assertEqual(st, cat.Codes.duplicate)

    def test_read_key_and_cursor(self):
        st, data = self.read(205, f106=0, f105=struct.pack(">I", 2), f104=4, f102=0)
        self.assertEqual((st, data), (0, rec(2, 1)))
        self.assertEqual(self.read(206, f102=0), (0, rec(3, 1)))
        self.assertEqual(self.read(206, f102=0)[0], cat.Codes.end_of_file)
        # key 1 (duplicates) from the beginning: group order, then key 0
        self.assertEqual(self.c.handle(req(213, f103=self.fd, f102=6, f106=1,
                                           f105=b"\0" * 4, f104=4))[0], 0)
        seen = [self.read(206, f102=0)[1] for _ in range(3)]
        self.assertEqual(seen, [rec(2, 1), rec(3, 1), rec(1, 2)])
        self.assertEqual(self.read(206, f102=0)[0], cat.Codes.end_of_file)
        # turning back after the end gives the last record
        self.assertEqual(self.read(208, f102=0), (0, rec(1, 2)))
        self.assertEqual(self.read(208, f102=0), (0, rec(3, 1)))

    def test_duplicates_in_the_order_written(self):
        c = cat.Catalog()
        c.dup_insertion = True
        st, f = c.handle(req(203, f72="hist", f102=0xE000, f109=DESC))
        fd = int(f[0].data.rstrip(b"\0"))

        def write(code, r):
            self.assertEqual(c.handle(req(code, f103=fd, f108=r, f107=8, f102=0))[0], 0)

        for i, g in [(9, 1), (4, 1), (7, 2), (6, 1)]:
            write(211, rec(i, g))
        write(210, rec(4, 1))                      # a rewrite keeps its place
        self.assertEqual(c.handle(req(212, f103=fd, f105=struct.pack(">I", 9), f104=4))[0], 0)
        write(211, rec(9, 1))                      # deleted and written again: last

        def scan():
            c.handle(req(213, f103=fd, f102=6, f106=1, f105=b"\0" * 4, f104=4))
            out = []
            while True:
                st, fields = c.handle(req(206, f103=fd, f107=8, f102=0))
                if st:
                    return out
                out.append(struct.unpack(">I", Packet("A", 1, fields).area(108, 107)[:4])[0])

        self.assertEqual(scan(), [4, 6, 9, 7])
        # a start on the duplicated value lands on the first written
        c.handle(req(213, f103=fd, f102=2, f106=1, f105=struct.pack(">I", 1), f104=4))
        st, fields = c.handle(req(206, f103=fd, f107=8, f102=0))
        self.assertEqual(Packet("A", 1, fields).area(108, 107), rec(4, 1))

    def test_start_modes(self):
        for mode, key, first in [(1, 2, 2), (2, 2, 2), (3, 2, 3), (4, 2, 2), (5, 2, 1)]:
            st, _ = self.c.handle(req(213, f103=self.fd, f102=mode, f106=0,
                                      f105=struct.pack(">I", key), f104=4))
            self.assertEqual(st, 0, mode)
            self.assertEqual(self.read(206, f102=0)[1], rec(first, 2 if first == 1 else 1), mode)

    def test_rewrite_delete(self):
        self.assertEqual(self.c.handle(req(210, f103=self.fd, f108=rec(2, 7), f107=8, f102=0))[0], 0)
        self.assertEqual(self.read(205, f106=0, f105=struct.pack(">I", 2), f104=4, f102=0)[1],
                         rec(2, 7))
        self.assertEqual(self.c.handle(req(212, f103=self.fd, f105=struct.pack(">I", 2),
                                           f104=4))[0], 0)
        self.assertEqual(self.read(205, f106=0, f105=struct.pack(">I", 2), f104=4, f102=0)[0],
                         cat.Codes.not_found)

    def test_lock_held_by_another_handle(self):
        st, f = self.c.handle(req(203, f72="jobs", f102=0xE000, f109=DESC))
        other = int(f[0].data.rstrip(b"\0"))
        key = struct.pack(">I", 1)
        self.assertEqual(self.read(205, f106=0, f105=key, f104=4, f102=0x8000)[0], 0)
        st, _ = self.c.handle(req(205, f103=other, f106=0, f105=key, f104=4, f107=8, f102=0))
        self.assertEqual(st, 62)
        self.assertEqual(self.c.handle(req(210, f103=other, f108=rec(1, 5), f107=8, f102=0))[0], 62)
        self.c.handle(req(214, f103=self.fd))
        st, _ = self.c.handle(req(205, f103=other, f106=0, f105=key, f104=4, f107=8, f102=0))
        self.assertEqual(st, 0)

    def test_faults_and_errmsg(self):
        self.c.lock_answers = 2
        self.assertEqual(self.read(206, f102=0)[0], 62)
        self.assertEqual(self.read(206, f102=0)[0], 62)
        self.c.oversize = 100
        st, fields = self.c.handle(req(206, f103=self.fd, f107=8, f102=0))
        self.assertEqual(Packet("A", 1, fields).number(107), 108)
        st, fields = self.c.handle(req(218, f101=62))
        self.assertEqual(Packet("A", 1, fields).text(108), "Record locked by another user")


if __name__ == "__main__":
    unittest.main()
