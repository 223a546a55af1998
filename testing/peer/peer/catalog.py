"""An in-memory catalog served over Database requests (request type 17).

Tables are made by the first open of their name, from the key description
text of field 109 ("7,192,<reclen>,<nkeys>" then "<flag>,<len>,<offset>" per
key; flag 0 unique, 128 duplicates). Records are kept as the big-endian bytes
received, so comparing key areas bytewise orders them as the server would.

Each handle has one cursor; a read whose mode has 0x8000 locks the record
(by its key 0) for the handle until unlock, rewrite or close, and another
handle touching it gets LOCKED.

The status numbers for "not found", "end of file" and "duplicate key" are the
server's own; they are settable here (Codes).
"""

import argparse
import sys

from . import codec, vocab
from .session import ListenerRole, Times
from .tlsutil import Tls

IC_INIT, IC_TERM, IC_CLOSE, IC_OPEN_INDEXED, IC_OPEN_VOID = 200, 201, 202, 203, 204
IC_READ_KEY, IC_READ_NEXT, IC_READ_PREV = 205, 206, 208
IC_REWRITE, IC_WRITE, IC_DELETE, IC_START, IC_UNLOCK, IC_UPDATE = 210, 211, 212, 213, 214, 215
IC_INIT_INDEX, IC_TERM_INDEX, IC_ERRMSG, IC_ENDIAN = 216, 217, 218, 219

LOCK_BIT = 0x8000


class Codes:
    ok = 0
    not_open = 5
    locked = 62
    duplicate = 100
    end_of_file = 110
    not_found = 111
    bad_request = 120


def parse_keydesc(text):
    """(reclen, [(flag, length, offset), ...]) of a key description text."""
    parts = [int(p) for p in text.split(",")]
    if len(parts) < 4:
        raise ValueError("short key description %r" % text)
    reclen, nkeys = parts[2], parts[3]
    keys = [tuple(parts[4 + 3 * i:7 + 3 * i]) for i in range(nkeys)]
    if any(len(k) != 3 for k in keys):
        raise ValueError("key description %r lacks parts" % text)
    return reclen, keys


def keydesc_text(reclen, keys):
    return ",".join(str(v) for v in [7, 192, reclen, len(keys)] + [x for k in keys for x in k])


class Table:
    def __init__(self, name, reclen, keys, dup_insertion=False):
        self.name, self.reclen, self.keys = name, reclen, keys
        self.records = []
        # With dup_insertion, records equal on a key with duplicates follow
        # each other in the order they were written (a rewrite keeps its
        # place, a delete and write puts the record last); otherwise by key 0.
        self.dup_insertion = dup_insertion
        self.seq = {}           # key 0 -> write sequence number
        self.next_seq = 0

    def key(self, record, k):
        _, length, offset = self.keys[k]
        return record[offset:offset + length]

    def order(self, record, k):
        if self.dup_insertion and k and self.keys[k][0] == 128:
            return (self.key(record, k), self.seq.get(self.key(record, 0), 0))
        return (self.key(record, k), self.key(record, 0))

    def added(self, record):
        self.seq[self.key(record, 0)] = self.next_seq
        self.next_seq += 1

    def find0(self, key0):
        for i, r in enumerate(self.records):
            if self.key(r, 0) == key0:
                return i
        return -1


class Handle:
    def __init__(self, table, mode):
        self.table, self.mode = table, mode
        self.key_no = 0
        self.cursor = None      # (order tuple, inclusive); None before the first record
        self.at_end = False     # the read code that ran past the end


class Catalog:
    """The store and the request handler; `handle(packet)` gives the ack fields."""

    def __init__(self, codes=Codes):
        self.codes = codes
        self.tables = {}
        self.handles = {}
        self.next_fd = 3
        self.locks = {}          # (table name, key0) -> fd
        self.lock_answers = 0    # fault: answer the next N reads with LOCKED
        self.oversize = 0        # fault: claim this many bytes more in 107 than 108 carries
        self.drop_108 = False    # fault: leave 108 out of read answers
        self.texts = {62: "Record locked by another user"}
        self.seen = []           # (code, field numbers, record) of every request
        self.deny = set()        # fault: codes answered with a denied acknowledgement
        self.drop = set()        # fault: codes that make the peer hang up unanswered
        self.keepalive = set()   # codes whose acknowledgement follows a Keep Alive info
        self.dup_insertion = False  # duplicates of a key in the order written

    # -- helpers
    def _h(self, packet):
        return self.handles.get(packet.number(103, -1))

    def _lock_holder(self, table, key0):
        return self.locks.get((table.name, bytes(key0)))

    def _release(self, fd):
        for k in [k for k, v in self.locks.items() if v == fd]:
            del self.locks[k]

    def _answer_record(self, h, record, mode, fd):
        table = h.table
        key0 = table.key(record, 0)
        holder = self._lock_holder(table, key0)
        if holder is not None and holder != fd:
            return self.codes.locked, []
        if mode & LOCK_BIT:
            self.locks[(table.name, bytes(key0))] = fd
        claimed = len(record) + self.oversize
        fields = [codec.number_field(107, claimed, "lu")]
        if not self.drop_108:
            fields.append(codec.area_field(108, record))
        return self.codes.ok, fields

    def _sorted(self, h):
        return sorted(h.table.records, key=lambda r: h.table.order(r, h.key_no))

    # -- operations
    def handle(self, packet):
        """(status, extra fields) for a Database request."""
        code = packet.number(100)
        record = packet.area(108, 107) if code in (IC_WRITE, IC_REWRITE) else b""
        self.seen.append((code, packet.numbers, record))
        c = self.codes
        if code in (IC_READ_KEY, IC_READ_NEXT, IC_READ_PREV) and self.lock_answers > 0:
            self.lock_answers -= 1
            return c.locked, []
        if code in (IC_INIT, IC_TERM, IC_INIT_INDEX, IC_TERM_INDEX, IC_ENDIAN):
            return c.ok, []
        if code == IC_ERRMSG:
            status = packet.number(101, 0)
            return c.ok, [codec.text_field(108, self.texts.get(status, "Catalog error %d" % status))]
        if code in (IC_OPEN_INDEXED, IC_OPEN_VOID):
            name = packet.text(72, "")
            table = self.tables.get(name)
            if table is None:
                if code == IC_OPEN_VOID:
                    return c.not_found, []
                reclen, keys = parse_keydesc(packet.text(109, ""))
                table = self.tables[name] = Table(name, reclen, keys, self.dup_insertion)
            fd = self.next_fd
            self.next_fd += 1
            self.handles[fd] = Handle(table, packet.number(102, 0))
            fields = [codec.number_field(103, fd, "lu")]
            if code == IC_OPEN_VOID:
                fields.append(codec.text_field(109, keydesc_text(table.reclen, table.keys)))
            return c.ok, fields
        h = self._h(packet)
        fd = packet.number(103, -1)
        if h is None:
            return c.not_open, []
        if code == IC_CLOSE:
            self._release(fd)
            del self.handles[fd]
            return c.ok, []
        if code == IC_UPDATE:
            return c.ok, []
        if code == IC_UNLOCK:
            self._release(fd)
            return c.ok, []
        table = h.table
        if code in (IC_WRITE, IC_REWRITE):
            record = packet.area(108, 107)
            if len(record) != table.reclen:
                return c.bad_request, []
            i = table.find0(table.key(record, 0))
            if code == IC_WRITE:
                if i >= 0:
                    return c.duplicate, []
                for k, (flag, _, _) in enumerate(table.keys):
                    if k and flag == 0 and any(table.key(r, k) == table.key(record, k)
                                               for r in table.records):
                        return c.duplicate, []
                table.records.append(bytes(record))
                table.added(bytes(record))
                return c.ok, []
            if i < 0:
                return c.not_found, []
            holder = self._lock_holder(table, table.key(record, 0))
            if holder is not None and holder != fd:
                return c.locked, []
            table.records[i] = bytes(record)
            self._release(fd)
            return c.ok, []
        if code == IC_DELETE:
            key0 = packet.area(105, 104)
            i = table.find0(key0)
            if i < 0:
                return c.not_found, []
            holder = self._lock_holder(table, key0)
            if holder is not None and holder != fd:
                return c.locked, []
            del table.records[i]
            table.seq.pop(bytes(key0), None)
            return c.ok, []
        if code == IC_READ_KEY:
            k = packet.number(106, 0)
            value = packet.area(105, 104)
            if k >= len(table.keys):
                return c.bad_request, []
            h.key_no = k
            h.at_end = False
            for r in self._sorted(h):
                if table.key(r, k) == value:
                    h.cursor = (table.order(r, k), False)
                    return self._answer_record(h, r, packet.number(102, 0), fd)
            return c.not_found, []
        if code == IC_START:
            return self._start(h, packet)
        if code in (IC_READ_NEXT, IC_READ_PREV):
            rows = self._sorted(h)
            if code == IC_READ_PREV:
                rows.reverse()
            pick = None
            if h.at_end and h.at_end != code and h.cursor is not None:
                # Turning back after the end: the record the cursor rests on.
                h.cursor = (h.cursor[0], True)
            h.at_end = False
            for r in rows:
                o = table.order(r, h.key_no)
                if h.cursor is None:
                    pick = r
                    break
                t, inclusive = h.cursor
                after = o > t if code == IC_READ_NEXT else o < t
                if after or (inclusive and o == t):
                    pick = r
                    break
            if pick is None:
                h.at_end = code
                return c.end_of_file, []
            h.cursor = (table.order(pick, h.key_no), False)
            return self._answer_record(h, pick, packet.number(102, 0), fd)
        return c.bad_request, []

    def _start(self, h, packet):
        c = self.codes
        table = h.table
        k = packet.number(106, 0)
        mode = packet.number(102, 0)
        value = packet.area(105, 104)
        if k >= len(table.keys):
            return c.bad_request, []
        h.key_no = k
        h.at_end = False
        rows = self._sorted(h)
        if mode == 6:
            h.cursor = None
            return c.ok, []
        if mode == 7:
            if not rows:
                return c.end_of_file, []
            h.cursor = (table.order(rows[-1], k), True)
            return c.ok, []
        tests = {1: lambda v: v == value, 2: lambda v: v >= value, 3: lambda v: v > value,
                 4: lambda v: v <= value, 5: lambda v: v < value}
        if mode not in tests:
            return c.bad_request, []
        hits = [r for r in rows if tests[mode](table.key(r, k)[:len(value)])]
        if not hits:
            return c.not_found, []
        r = hits[-1] if mode in (4, 5) else hits[0]
        h.cursor = (table.order(r, k), True)
        return c.ok, []


def serve(role, catalog, accept_timeout=None):
    """Accepts one client and answers its Database requests until it disconnects."""
    role.accept(timeout=accept_timeout)
    while True:
        try:
            packet = role.read(timeout=600)
        except Exception:  # the client went away
            return
        if packet.group == "R" and packet.type == vocab.REQ_DISCONNECT:
            role.ack("Dis_f:ok")
            try:
                role.expect_info(vocab.INFO_SERVICE_COMPLETE)
            except Exception:
                pass
            role.close()
            return
        if packet.group != "R" or packet.type != 17:
            continue
        if packet.number(100) in catalog.drop:
            catalog.seen.append((packet.number(100), packet.numbers, b""))
            role.close()
            return
        if packet.number(100) in catalog.deny:
            catalog.seen.append((packet.number(100), packet.numbers, b""))
            role.nak()
            continue
        if packet.number(100) in catalog.keepalive:
            role.keepalive(22)
        status, fields = catalog.handle(packet)
        # The status travels as the unsigned text of its 32 bits.
        role.send_packet(codec.encode_packet(
            "A", 1, [codec.number_field(101, status & 0xFFFFFFFF, "lu")] + fields))


def main(argv=None):
    ap = argparse.ArgumentParser(prog="zqcatalog", description="serve an in-memory catalog")
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--port", type=int, default=0, help="control port to listen on (default: any free one)")
    ap.add_argument("--locked", type=int, default=0, help="answer the first N reads with 62")
    ap.add_argument("--oversize", type=int, default=0, help="claim N bytes more in 107")
    ap.add_argument("--deny", type=int, action="append", default=[],
                    help="answer requests of this code with a denied acknowledgement")
    ap.add_argument("--drop", type=int, action="append", default=[],
                    help="hang up, unanswered, on a request of this code")
    ap.add_argument("--keepalive", type=int, action="append", default=[],
                    help="send a Keep Alive info before the acknowledgement of this code")
    ap.add_argument("--drop-108", action="store_true", help="leave 108 out of read answers")
    ap.add_argument("--dup-order", choices=["key0", "insertion"], default="key0",
                    help="order of records equal on a key with duplicates: by key 0 "
                    "(default) or in the order written")
    ap.add_argument("--log", help="file that receives one line per request at the end: code, "
                    "field numbers in order, record area in hex (or -)")
    ap.add_argument("--time-divisor", type=int, default=1)
    ap.add_argument("--clients", type=int, default=1,
                    help="serve this many clients in turn (a client that only connects and "
                    "disconnects counts), then end")
    ap.add_argument("--tls", action="store_true", help="both channels under TLS")
    ap.add_argument("--cert", help="certificate the TLS listener presents")
    ap.add_argument("--key", help="key of that certificate")
    a = ap.parse_args(argv)
    if a.tls and not (a.cert and a.key):
        ap.error("a TLS listener needs --cert and --key")
    catalog = Catalog()
    catalog.lock_answers, catalog.oversize, catalog.drop_108 = a.locked, a.oversize, a.drop_108
    catalog.deny, catalog.drop = set(a.deny), set(a.drop)
    catalog.keepalive = set(a.keepalive)
    catalog.dup_insertion = a.dup_order == "insertion"
    role = ListenerRole(port=a.port, times=Times().scaled(a.time_divisor),
                        tls=Tls(a.cert, a.key) if a.tls else None)
    with open(a.port_file + ".tmp", "w") as f:
        f.write("%d\n" % role.port)
    import os
    os.rename(a.port_file + ".tmp", a.port_file)
    try:
        for _ in range(max(a.clients, 1)):
            serve(role, catalog, accept_timeout=30)
    finally:
        role.shutdown()
        if a.log:
            with open(a.log, "w") as f:
                for code, numbers, record in catalog.seen:
                    f.write("%d %s %s\n" % (code, ",".join(str(n) for n in numbers),
                                            record.hex() or "-"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
