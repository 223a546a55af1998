"""Fault injection: one peer sends broken bytes, the other must refuse them."""

import socket
import time
import unittest

from peer import (ConnectionClosed, DecodeError, ListenerRole, PeerTimeout, ServerRole, Tls,
                  TlsError, codec, faults)
from tests.support import certificate, converse, fast_times


class BrokenPacketTest(unittest.TestCase):
    def test_refused_by_the_decoder(self):
        for name in ("garbage", "badgroup", "hugeheader", "shortheader", "fields33",
                     "fieldpast", "unknownfield"):
            with self.subTest(name), self.assertRaises(DecodeError):
                codec.decode_packet(faults.FAULTS[name]())
        with self.assertRaises(DecodeError):
            codec.decode_packet(faults.with_length(extra=64))

    def test_faults_break_only_what_they_name(self):
        good = faults.sample_packet()
        self.assertEqual(faults.garbage_before(good, b"zz"), b"zz" + good)
        self.assertEqual(faults.bad_group(good)[2:], good[2:])
        self.assertEqual(faults.with_length(good, 0xFFFFFFFF)[8:], good[8:])
        self.assertEqual(faults.field_past_end(good)[:4 + 4 + 4 + 4], good[:16])
        self.assertEqual(len(codec.decode_packet(faults.too_many_fields(32)).fields), 32)

    def test_refused_across_the_control_channel(self):
        cases = [
            ("garbage", DecodeError, "not magic"),
            ("badgroup", DecodeError, "bad group"),
            ("hugeheader", DecodeError, "more than a packet buffer"),
            ("shortheader", DecodeError, "less than a header"),
            ("fields33", DecodeError, "33 fields"),
            ("fieldpast", DecodeError, "run past"),
            ("longheader", PeerTimeout, "no whole packet"),
        ]
        for name, error, why in cases:
            with self.subTest(name):
                lout, sout = converse(lambda lst: lst.read(timeout=0.5),
                                      lambda srv: srv.send_raw(faults.FAULTS[name]()))
                sout.get()
                with self.assertRaises(error) as cm:
                    lout.get()
                self.assertIn(why, str(cm.exception))

    def test_packet_in_pieces(self):
        raw = faults.sample_packet()
        lout, sout = converse(lambda lst: lst.read(),
                              lambda srv: srv.send_raw(raw, pieces=len(raw), pause=0.002))
        sout.get()
        self.assertEqual(lout.get().text(76), "Functions Complete")

    def test_closed_mid_packet(self):
        lout, sout = converse(lambda lst: lst.read(timeout=5),
                              lambda srv: srv.close_mid_packet(faults.sample_packet(), 20))
        sout.get()
        with self.assertRaises(ConnectionClosed) as cm:
            lout.get()
        self.assertIn("inside a packet after 20 bytes", str(cm.exception))

    def test_keepalive_sequence_is_skipped(self):
        def server(srv):
            for seconds in (300, 300, 1200):
                srv.keepalive(seconds)
            srv.ack("done")

        lout, sout = converse(lambda lst: (lst.read(), lst.keepalives), server)
        sout.get()
        packet, keepalives = lout.get()
        self.assertEqual((packet.group, packet.text(76)), ("A", "done"))
        self.assertEqual(keepalives, [300, 300, 1200])


class ChannelFaultTest(unittest.TestCase):
    def test_wrong_certificate(self):
        good, _ = certificate("good")
        wrong_cert, wrong_key = certificate("wrong")
        lout, sout = converse(lambda lst: None, lambda srv: None,
                              {"tls": Tls(wrong_cert, wrong_key)}, {"tls": Tls(cafile=good)})
        for outcome in (lout, sout):
            with self.assertRaises(TlsError):
                outcome.get()

    def test_plain_against_tls(self):
        cert, key = certificate("good")
        times = fast_times(control=1, tls=1, data_accept=1)
        # A plain program calling a TLS listener.
        lout, sout = converse(lambda lst: None, lambda srv: None,
                              {"tls": Tls(cert, key), "times": times}, {"times": times})
        with self.assertRaises(TlsError):
            lout.get()
        with self.assertRaises((ConnectionClosed, PeerTimeout, DecodeError)):
            sout.get()
        # A TLS client calling a plain listener: the "Connect" ack is no TLS record.
        lout, sout = converse(lambda lst: None, lambda srv: None,
                              {"times": times}, {"tls": Tls(), "times": times})
        with self.assertRaises(TlsError):
            sout.get()
        with self.assertRaises((PeerTimeout, ConnectionClosed)):
            lout.get()

    def test_data_channel_from_another_address(self):
        lout, sout = converse(lambda lst: (lst.data.peer[0], lst.answer_disconnect())[0],
                              lambda srv: srv.disconnect(),
                              server_kw={"data_source": "127.0.0.2"})
        sout.get()
        self.assertEqual(lout.get(), "127.0.0.2")

    def test_quit_instead_of_data_channel(self):
        def server(srv):
            srv.connect(open_data=False)
            srv.send_raw(b"quit\n")
            time.sleep(0.5)

        times = fast_times(data_accept=0.3)
        lout, sout = converse(lambda lst: None, server, {"times": times}, connect=False)
        sout.get()
        with self.assertRaises(PeerTimeout):
            lout.get()

    def test_loopback_only(self):
        for host in ("10.0.0.1", "0.0.0.0", "localhost", "::1", "128.0.0.1"):
            with self.subTest(host):
                with self.assertRaises(ValueError):
                    ServerRole(host, 1)
                with self.assertRaises(ValueError):
                    ListenerRole(host)
        with self.assertRaises(ValueError):
            ServerRole("127.0.0.1", 1, source="192.168.1.1").connect()

    def test_connect_refused(self):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        with self.assertRaises(ConnectionClosed):
            ServerRole("127.0.0.1", port, times=fast_times()).connect()


if __name__ == "__main__":
    unittest.main()
