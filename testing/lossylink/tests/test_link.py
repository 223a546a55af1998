"""testing/lossylink inside the private namespaces of testing/nsrun: the
link joins the two hosts, delays every packet each way and loses about the
share asked for; a TCP stream over it arrives whole (TCP sends the lost
segments again); the link goes when its owner ends. runs_store writes the
runs where it says, each ended by a line feed."""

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


@unittest.skipUnless(in_private_namespaces(), "run through testing/nsrun")
class LinkTest(unittest.TestCase):
    def setUp(self):
        os.makedirs("/var/tmp", exist_ok=True)
        self.netns = tempfile.mktemp(dir="/var/tmp", prefix="lossylink.")
        # The owner: a process of the test's own, ended at the test's end.
        self.owner = subprocess.Popen(["sleep", "600"])
        self.addCleanup(self.end)
        subprocess.run([LOSSYLINK, self.netns, "--delay-ms", "40", "--loss", "0.1", "--seed", "7",
                        "--owner", str(self.owner.pid)], check=True)

    def end(self):
        if self.owner.poll() is None:
            self.owner.kill()
            self.owner.wait()
        subprocess.run(["umount", self.netns], stderr=subprocess.DEVNULL)

    def server(self, script):
        return subprocess.Popen(["nsenter", "--net=" + self.netns, "/usr/bin/python3", "-c", script],
                                stdout=subprocess.PIPE, text=True)

    def test_a_stream_over_the_link(self):
        srv = self.server(
            "import socket\n"
            "s = socket.socket(); s.bind(('192.0.2.2', 9000)); s.listen(1)\n"
            "print('ready', flush=True)\n"
            "c, _ = s.accept(); n = 0\n"
            "while True:\n"
            "    b = c.recv(65536)\n"
            "    if not b: break\n"
            "    n += len(b)\n"
            "c.sendall(b'x'); print(n)\n")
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
        subprocess.run(["kill", read(self.netns + ".pid").strip()], check=True)
        deadline = time.monotonic() + 60
        while "to the client" not in read(self.netns + ".log") and time.monotonic() < deadline:
            time.sleep(0.05)
        counts = {}
        for line in read(self.netns + ".log").splitlines():
            words = line.split()
            way = " ".join(words[1:4]).rstrip(":")
            counts[way] = (int(words[4]), int(words[7]))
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
        with open("/proc/net/dev") as f:
            self.assertNotIn("zqclient0", f.read())


class RunsStoreTest(unittest.TestCase):
    def test_runs_in_the_tail(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "store")
            subprocess.run([RUNS_STORE, path, "--size", "300000", "--runs", "10", "--span", "200000",
                            "--seed", "3"], check=True)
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
        self.assertEqual(len(starts), 10)
        for at, length in starts:
            self.assertGreaterEqual(at, 100000)
            self.assertTrue(128 <= length <= 767, length)
            self.assertEqual(data[at + length], 0x0A)


if __name__ == "__main__":
    unittest.main()
