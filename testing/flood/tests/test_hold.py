"""zqflood hold against a listener of the test's own on 127.0.0.1 that takes
each connection and closes it, or keeps it: every kind connects from the
addresses asked for, a held connection that the listener closes is opened
again at once, and garbage is 4 KiB that arrive."""

import os
import socket
import subprocess
import sys
import threading
import unittest

ZQFLOOD = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "zqflood")


class Listener:
    """Accepts on 127.0.0.1 in a thread; closes each connection at once, or
    keeps it after reading what arrives up to the flood's end."""

    def __init__(self, close):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.close = close
        self.sources = set()
        self.accepted = 0
        self.received = 0
        self.kept = []
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        self.sock.settimeout(0.1)
        while not self.stop:
            try:
                conn, (address, _) = self.sock.accept()
            except socket.timeout:
                continue
            self.accepted += 1
            self.sources.add(address)
            if self.close:
                conn.close()
                continue
            # Everything the flood sends, up to its end (it closes its
            # connections when its seconds are over): not up to a quiet
            # moment, which a busy machine may make in the middle.
            conn.settimeout(30)
            try:
                while True:
                    data = conn.recv(65536)
                    if not data:
                        break
                    self.received += len(data)
            except socket.timeout:
                pass
            self.kept.append(conn)

    def shutdown(self):
        self.stop = True
        self.thread.join()
        for c in self.kept:
            c.close()
        self.sock.close()


def hold(port, kind, seconds, connections, addresses):
    out = subprocess.run([sys.executable, ZQFLOOD, "hold", "--port", str(port), "--first", "127.3.0.1",
                          "--addresses", str(addresses), "--connections", str(connections), "--kind", kind,
                          "--seconds", str(seconds)],
                         capture_output=True, text=True, timeout=60)
    return out.returncode, out.stdout + out.stderr


class HoldTest(unittest.TestCase):
    def test_closed_connections_are_opened_again(self):
        listener = Listener(close=True)
        try:
            status, out = hold(listener.port, "held", 1.0, connections=4, addresses=3)
        finally:
            listener.shutdown()
        self.assertEqual(status, 0, out)
        opened, closed = (int(w.split("=")[1]) for w in out.split()[1:3])
        self.assertGreater(closed, 4, out)
        self.assertGreaterEqual(opened, closed)
        self.assertEqual(listener.sources, {"127.3.0.1", "127.3.0.2", "127.3.0.3"})

    def test_held_and_garbage_kinds_stay_connected(self):
        for kind, received in (("held", 0), ("garbage", 2 * 4096)):
            with self.subTest(kind=kind):
                listener = Listener(close=False)
                try:
                    status, out = hold(listener.port, kind, 1.5, connections=2, addresses=1)
                finally:
                    listener.shutdown()
                self.assertEqual(status, 0, out)
                self.assertEqual(listener.accepted, 2, out)
                self.assertEqual(listener.received, received)
                self.assertIn("closed_by_peer=0", out)

    def test_addresses_outside_loopback_are_refused(self):
        out = subprocess.run([sys.executable, ZQFLOOD, "hold", "--port", "1", "--first", "10.0.0.1"],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 2, out.stderr)


if __name__ == "__main__":
    unittest.main()
