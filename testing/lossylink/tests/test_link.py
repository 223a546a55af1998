"""testing/lossylink inside the private namespaces of testing/nsrun: the
link joins the two hosts, delays every packet each way and loses about the
share asked for; a TCP stream over it arrives whole (TCP sends the lost
segments again); the link goes when its owner ends. A link with a rate
carries no faster than that. A link that stalls
stops after the packet that holds its text, for as long as asked, loses
nothing meanwhile, and begins no stall right after another; the server's
send buffer is as asked. runs_store
writes the runs where it says, each ended by a line feed."""

import os
import socket
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOSSYLINK = os.path.join(HERE, "lossylink")
RUNS_STORE = os.path.join(HERE, "runs_store")


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def pattern():
    return "".join(["**Trov Flush", " Block Pattern**"]).encode("ascii")


def in_private_namespaces():
    with open("/proc/net/dev") as f:
        names = [line.split(":")[0].strip() for line in f.readlines()[2:]]
    return names == ["lo"]


# A server on the server's host that counts what one client sends until it
# shuts its side, answers "x" and prints the count.
COUNTING_SERVER = (
    "import socket\n"
    "s = socket.socket(); s.bind(('192.0.2.2', 9000)); s.listen(1)\n"
    "print('ready', flush=True)\n"
    "c, _ = s.accept(); n = 0\n"
    "while True:\n"
    "    b = c.recv(65536)\n"
    "    if not b: break\n"
    "    n += len(b)\n"
    "c.sendall(b'x'); print(n, flush=True)\n")


def link_here():
    """True while this namespace has a link's device."""
    with open("/proc/net/dev") as f:
        return "zqclient0" in f.read()


def link_counts(log):
    """The counts of packets carried and lost each way, from the link's log."""
    counts = {}
    for line in log.splitlines():
        if "packets carried" not in line:
            continue
        words = line.split()
        way = " ".join(words[1:4]).rstrip(":")
        counts[way] = (int(words[4]), int(words[7]))
    return counts


class Link(unittest.TestCase):
    """A link made with OPTIONS for each test."""
    OPTIONS = []

    def setUp(self):
        os.makedirs("/var/tmp", exist_ok=True)
        self.netns = tempfile.mktemp(dir="/var/tmp", prefix="lossylink.")
        # The owner: a process of the test's own, ended at the test's end.
        self.owner = subprocess.Popen(["sleep", "600"])
        self.addCleanup(self.end)
        subprocess.run([LOSSYLINK, self.netns] + self.OPTIONS + ["--owner", str(self.owner.pid)], check=True)

    def end(self):
        if self.owner.poll() is None:
            self.owner.kill()
            self.owner.wait()
        # The link ends a moment after its owner; until its device is gone,
        # lossylink would take it for the next test's link and make none.
        deadline = time.monotonic() + 60
        while link_here() and time.monotonic() < deadline:
            time.sleep(0.05)
        subprocess.run(["umount", self.netns], stderr=subprocess.DEVNULL)

    def server(self, script):
        return subprocess.Popen(["nsenter", "--net=" + self.netns, "/usr/bin/python3", "-c", script],
                                stdout=subprocess.PIPE, text=True)

    def final_log(self):
        """The link's log once it has ended (sent SIGTERM)."""
        subprocess.run(["kill", read(self.netns + ".pid").strip()], check=True)
        deadline = time.monotonic() + 60
        while "to the client" not in read(self.netns + ".log") and time.monotonic() < deadline:
            time.sleep(0.05)
        return read(self.netns + ".log")


@unittest.skipUnless(in_private_namespaces(), "run through testing/nsrun")
class LinkTest(Link):
    OPTIONS = ["--delay-ms", "40", "--loss", "0.1", "--seed", "7"]

    def test_a_stream_over_the_link(self):
        srv = self.server(COUNTING_SERVER)
        self.assertEqual(srv.stdout.readline().strip(), "ready")
        # The connection's first round trip: at least twice the delay.
        started = time.monotonic()
        c = socket.create_connection(("192.0.2.2", 9000), timeout=60)
        self.assertGreaterEqual(time.monotonic() - started, 0.08)
        c.sendall(os.urandom(1 << 20))
        c.shutdown(socket.SHUT_WR)
        self.assertEqual(c.recv(1), b"x")
        self.assertEqual(srv.stdout.readline().strip(), str(1 << 20))
        srv.wait()
        # The counts when the link ends: about a tenth of each way lost.
        counts = link_counts(self.final_log())
        carried, lost = counts["to the server"]
        self.assertGreater(carried, 700)
        self.assertTrue(0.05 < lost / (carried + lost) < 0.16, counts)

    def test_the_link_goes_with_its_owner(self):
        pid = int(read(self.netns + ".pid"))
        self.owner.kill()
        self.owner.wait()
        deadline = time.monotonic() + 60
        while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists("/proc/%d" % pid))
        self.assertFalse(link_here())


@unittest.skipUnless(in_private_namespaces(), "run through testing/nsrun")
class StallTest(Link):
    """A link without losses that stalls for 1.5 s after a packet holding
    "STALL-NOW", and then not again for 30 s; the server's sockets take
    1 MiB to send."""
    OPTIONS = ["--delay-ms", "20", "--loss", "0", "--stall", "1.5", "--stall-on", "STALL-NOW",
               "--stall-gap", "30", "--send-buffer", "1048576"]

    def test_the_servers_send_buffer(self):
        wmem = subprocess.run(["nsenter", "--net=" + self.netns, "cat", "/proc/sys/net/ipv4/tcp_wmem"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)
        self.assertEqual(wmem.returncode, 0, wmem.stderr)
        wmem = wmem.stdout.split()
        self.assertEqual(wmem, ["4096", "1048576", "1048576"])

    def test_a_stall_after_the_packet_that_holds_its_text(self):
        size = 256 << 10
        srv = self.server(
            "import socket, time\n"
            "s = socket.socket(); s.bind(('192.0.2.2', 9000)); s.listen(1)\n"
            "print('ready', flush=True)\n"
            "c, _ = s.accept(); f = c.makefile('rb')\n"
            "f.readline(); print(time.monotonic(), flush=True); c.sendall(b'x')\n"
            "print(len(f.read(%d)), flush=True); c.sendall(b'y')\n"
            "f.readline(); c.sendall(b'z')\n" % size)
        self.assertEqual(srv.stdout.readline().strip(), "ready")
        c = socket.create_connection(("192.0.2.2", 9000), timeout=60)
        # The packet with the text passes at once; the link stops after it,
        # so the answer comes only once the stall has ended, and what was
        # sent meanwhile waits and arrives whole.
        data = os.urandom(size)
        c.sendall(b"please STALL-NOW\n")
        c.sendall(data)
        self.assertEqual(c.recv(1), b"x")
        answered = time.monotonic()
        arrived = float(srv.stdout.readline())
        self.assertGreaterEqual(answered - arrived, 1.5)
        self.assertEqual(c.recv(1), b"y")
        self.assertEqual(srv.stdout.readline().strip(), str(size))
        # Within the gap after the stall the text begins none.
        c.sendall(b"again STALL-NOW\n")
        self.assertEqual(c.recv(1), b"z")
        srv.wait()
        log = self.final_log()
        self.assertEqual(log.count("zqlink: stall "), 1, log)
        self.assertIn("zqlink: 1 stalls", log)


@unittest.skipUnless(in_private_namespaces(), "run through testing/nsrun")
class RateTest(Link):
    """A link of 8 Mbit/s each way, without losses."""
    OPTIONS = ["--delay-ms", "10", "--loss", "0", "--rate", "8"]

    def test_the_rate_bounds_a_stream(self):
        size = 1 << 20
        srv = self.server(COUNTING_SERVER)
        self.assertEqual(srv.stdout.readline().strip(), "ready")
        c = socket.create_connection(("192.0.2.2", 9000), timeout=60)
        started = time.monotonic()
        c.sendall(os.urandom(size))
        c.shutdown(socket.SHUT_WR)
        self.assertEqual(c.recv(1), b"x")
        # 1 MiB at 8 Mbit/s: at least 1.05 s, whatever else the machine does.
        self.assertGreaterEqual(time.monotonic() - started, size * 8 / 8e6)
        self.assertEqual(srv.stdout.readline().strip(), str(size))
        srv.wait()


class RunsStoreTest(unittest.TestCase):
    def test_runs_in_the_tail(self):
        # (options, runs, the longest run allowed)
        for options, runs, longest in ((["--size", "300000", "--runs", "10", "--span", "200000"], 10, 767),
                                       (["--size", "300000", "--runs", "40", "--span", "200000",
                                         "--longest", "2000"], 40, 2000)):
            with self.subTest(options=options):
                with tempfile.TemporaryDirectory() as tmp:
                    path = os.path.join(tmp, "store")
                    subprocess.run([RUNS_STORE, path, "--seed", "3"] + options, check=True)
                    data = read(path, "rb")
                self.assertEqual(len(data), 300000)
                p = pattern()
                starts = []
                at = data.find(p)
                while at >= 0:
                    end = at
                    while end < len(data) and data[end] == p[(end - at) % len(p)]:
                        end += 1
                    starts.append((at, end - at))
                    at = data.find(p, end)
                self.assertEqual(len(starts), runs)
                for at, length in starts:
                    self.assertGreaterEqual(at, 100000)
                    self.assertTrue(128 <= length <= longest, length)
                    self.assertEqual(data[at + length], 0x0A)
                if longest > 767:
                    self.assertGreater(max(length for _, length in starts), 767)

if __name__ == "__main__":
    unittest.main()
