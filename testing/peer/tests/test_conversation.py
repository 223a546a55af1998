"""Two peers, one in each role, holding whole conversations over loopback."""

import io
import os
import time
import unittest

from peer import (FLUSH_PATTERN, ConnectionClosed, ConversationError, ErrorInfo, PeerTimeout,
                  Tls, flush_block)
from tests.support import certificate, converse, fast_times
from tests.test_codec import process_task_values


class ConversationTest(unittest.TestCase):
    def full_conversation(self, listener_tls=None, server_tls=None):
        upload = os.urandom(200000)
        download = os.urandom(50000)

        def listener(lst):
            # The listener stands in for the server a client submits a job to.
            task = lst.expect_request(15)
            lst.ack_jn_lm(42, "01/02/2003-04:05")
            includes = lst.read_infos_until(8)
            received = lst.read_stream()
            lst.keepalive(300)
            lst.write_stream(download)
            lst.answer_disconnect()
            return task, includes, received, lst

        def server(srv):
            srv.request(15, process_task_values(password=9), form="jn_lm",
                        checks={95: "42"})
            for line in ("/etc", "/home"):
                srv.info_string(line)
            srv.service_complete("INCL done")
            srv.keepalive(300)
            srv.write_data(upload[:1000])
            srv.keepalive(200)
            srv.write_stream(upload[1000:])
            back = srv.read_stream()
            ack = srv.disconnect()
            return back, ack, srv

        lout, sout = converse(listener, server, {"tls": listener_tls}, {"tls": server_tls})
        task, includes, received, lst = lout.get()
        back, ack, srv = sout.get()
        self.assertEqual(task.number(121), 9)
        self.assertEqual([p.text(76) for p in includes], ["/etc", "/home", "INCL done"])
        self.assertEqual(received, upload)
        self.assertEqual(back, download)
        self.assertEqual(ack.text(76), "Dis_f:ok")
        self.assertEqual(lst.keepalives, [300, 200])
        self.assertEqual(srv.keepalives, [300])
        self.assertEqual(srv.data_port, lst.data_port)
        self.assertNotEqual(lst.data_port, lst.port)

    def test_plain(self):
        self.full_conversation()

    def test_tls(self):
        cert, key = certificate("good")
        self.full_conversation(Tls(cert, key), Tls(cafile=cert))

    def test_fixed_data_port(self):
        with_port = {}

        def listener(lst):
            with_port["port"] = lst.data_port
            lst.answer_disconnect()

        probe = __import__("socket").socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        lout, sout = converse(listener, lambda srv: srv.disconnect(), {"data_port": port})
        lout.get()
        sout.get()
        self.assertEqual(with_port["port"], port)


class StreamTest(unittest.TestCase):
    def transfer(self, data, netpacket):
        lout, sout = converse(lambda lst: lst.read_stream(),
                              lambda srv: srv.write_stream(data),
                              {"netpacket": netpacket}, {"netpacket": netpacket})
        self.assertEqual(sout.get(), len(data))
        return lout.get()

    def test_streams(self):
        cases = [
            ("empty", b"", 768),
            ("one byte", b"x", 784),
            ("ends with the start of the pattern", b"data" + FLUSH_PATTERN[:6], 768),
            ("ends with the pattern's first two bytes", b"x" * 3000 + FLUSH_PATTERN[:2], 1000),
            ("several packets", os.urandom(768 * 5 + 17), 768),
            ("large pieces", os.urandom(1 << 20), 65536),
            ("a pattern copy short of one byte inside",
             b"a" * 100 + FLUSH_PATTERN[:27] + b"b" * 100, 768),
            ("more than the reader's buffer", os.urandom(3 << 20) + FLUSH_PATTERN[:20], 768),
        ]
        for name, data, netpacket in cases:
            with self.subTest(name):
                self.assertEqual(self.transfer(data, netpacket), data)

    def test_flush_block(self):
        block = flush_block(768)
        self.assertEqual(len(block), 768)
        self.assertEqual(block.count(FLUSH_PATTERN), 27)
        self.assertEqual(block[756:], FLUSH_PATTERN[:12])
        self.assertEqual(flush_block(784), FLUSH_PATTERN * 28)

    def test_stream_into_file(self):
        data = os.urandom(100000)
        sink = io.BytesIO()
        lout, sout = converse(lambda lst: (lst.read_stream(sink), lst.stream_seconds),
                              lambda srv: (srv.write_stream(data), srv.stream_seconds))
        count, written_in = sout.get()
        received, read_in = lout.get()
        self.assertEqual((count, received), (len(data), len(data)))
        self.assertEqual(sink.getvalue(), data)
        # Both ends timed the stream up to the moment its end was known.
        self.assertGreaterEqual(written_in, 0)
        self.assertGreaterEqual(read_in, 0)

    def test_urgent_data_and_bytes_after_the_first_block(self):
        # A byte of urgent data is no byte of the stream (a receive leaves
        # it out); bytes after the first flush block (against the protocol),
        # at once or once the reader confirmed it, are dropped by this
        # peer's reader as the drain after the pattern drops them.
        data = os.urandom(300000)
        cases = [("urgent data", {"urgent_at": 1000}), ("urgent data at the end", {"urgent_at": len(data)}),
                 ("urgent data in the tail", {"urgent_at": len(data) - 1000, "in_flight": 5000}),
                 ("bytes after the block", {"trailing": 5000}),
                 ("bytes after the confirmed block", {"trailing": 5000, "trailing_confirmed": True})]
        for name, options in cases:
            with self.subTest(name):
                lout, sout = converse(lambda lst: lst.read_stream(),
                                      lambda srv: srv.write_stream(data, **options))
                self.assertEqual(sout.get(), len(data))
                self.assertEqual(lout.get(), data)

    def test_pattern_split_across_receives(self):
        # The stream ends with a start of the pattern; the first flush block
        # comes in two receives, the pattern copy it begins with cut in two:
        # the reader holds back what may begin a copy until it knows.
        data = os.urandom(5000) + FLUSH_PATTERN[:5]

        def server(srv):
            srv.write_data(data)
            srv.request(8, {70: 1}, wait=False)
            srv.expect_ack()
            block = flush_block(srv.netpacket)
            srv.data.send(block[:10])
            time.sleep(0.2)
            srv.data.send(block[10:])
            srv.expect_info(10)
            srv.step_complete("done")

        lout, sout = converse(lambda lst: lst.read_stream(), server)
        sout.get()
        self.assertEqual(lout.get(), data)

    def test_error_info_during_stream(self):
        def server(srv):
            srv.write_data(b"partial data")
            srv.error_info("Disk full", 28, 1)
            return srv.read(timeout=5)

        lout, sout = converse(lambda lst: lst.read_stream(), server)
        with self.assertRaises(ErrorInfo) as cm:
            lout.get()
        self.assertEqual(cm.exception.packet.text(76), "Disk full")
        self.assertEqual(cm.exception.packet.number(77), 28)
        with self.assertRaises(ConnectionClosed):
            sout.get()

    def test_writer_gives_up_without_step_complete(self):
        def listener(lst):
            lst.expect_request(8, checks={70: "1"})
            lst.ack("ok")
            time.sleep(1.0)

        times = fast_times(flush_block=0.05, flush_blocks=3)
        lout, sout = converse(listener, lambda srv: srv.write_stream(b"abc"),
                              server_kw={"times": times})
        lout.get()
        with self.assertRaises(ConversationError) as cm:
            sout.get()
        self.assertIn("after 3 flush blocks", str(cm.exception))

    def test_data_closed_before_flush(self):
        def server(srv):
            srv.write_data(b"some bytes")
            srv.data.close()
            time.sleep(0.5)

        lout, sout = converse(lambda lst: lst.read_stream(), server)
        sout.get()
        with self.assertRaises(ConnectionClosed) as cm:
            lout.get()
        self.assertIn("before the flush pattern (10 bytes", str(cm.exception))

    def test_keepalive_stretches_waits(self):
        def listener(lst):
            return lst.expect_request(5, timeout=1.0)

        def server(srv):
            srv.keepalive(6)
            time.sleep(2.0)
            srv.request(5, {73: ""}, wait=False)

        lout, sout = converse(listener, server)
        sout.get()
        self.assertEqual(lout.get().type, 5)

    def test_reader_times_out(self):
        times = fast_times(data_idle=0.3)
        lout, sout = converse(lambda lst: lst.read_stream(), lambda srv: time.sleep(1.0),
                              {"times": times})
        sout.get()
        with self.assertRaises(PeerTimeout):
            lout.get()


if __name__ == "__main__":
    unittest.main()
