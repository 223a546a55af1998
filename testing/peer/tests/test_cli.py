"""The command line: two peer processes scripting one conversation."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

from tests.support import certificate

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ZQPEER = os.path.join(HERE, "zqpeer")
ENV = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")


def start_listener(tmp, steps, extra=()):
    port_file = os.path.join(tmp, "port")
    cmd = [sys.executable, ZQPEER, "listen", "--port-file", port_file, "--time-divisor", "10"]
    cmd += list(extra)
    for s in steps:
        cmd += ["-e", s]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=ENV, close_fds=True)
    deadline = time.monotonic() + 10
    while not os.path.exists(port_file):
        if proc.poll() is not None or time.monotonic() > deadline:
            out, err = proc.communicate(timeout=10)
            raise AssertionError("listener did not start: %s %s" % (out, err))
        time.sleep(0.02)
    with open(port_file) as f:
        return proc, int(f.read())


def run_connect(port, steps, extra=()):
    cmd = [sys.executable, "-m", "peer", "connect", "127.0.0.1", str(port), "--time-divisor", "10"]
    cmd += list(extra)
    for s in steps:
        cmd += ["-e", s]
    return subprocess.run(cmd, cwd=HERE, capture_output=True, text=True, env=ENV, timeout=60,
                          close_fds=True)


class CliTest(unittest.TestCase):
    def conversation(self, listener_extra=(), connect_extra=()):
        with tempfile.TemporaryDirectory() as tmp:
            up, down = os.path.join(tmp, "up"), os.path.join(tmp, "down")
            with open(up, "wb") as f:
                f.write(os.urandom(30000))
            with open(down, "wb") as f:
                f.write(b"restore data\n" * 100)
            got_up, got_down = os.path.join(tmp, "got_up"), os.path.join(tmp, "got_down")
            listener, port = start_listener(tmp, [
                "expect R 5 73=-x",
                "ack fine",
                "read-stream " + got_up,
                "keepalive 300",
                "write-stream " + down,
                "infos-until 8",
                "answer-disconnect",
            ], listener_extra)
            client = run_connect(port, [
                "request 5 73=-x  # get status",
                "write-stream " + up,
                "read-stream " + got_down,
                "string /etc",
                "info 8 '76=INCL done'",
                "disconnect",
            ], connect_extra)
            out, err = listener.communicate(timeout=30)
            self.assertEqual((client.returncode, client.stderr), (0, ""))
            self.assertEqual((listener.returncode, err), (0, ""))
            for a, b in ((up, got_up), (down, got_down)):
                with open(a, "rb") as fa, open(b, "rb") as fb:
                    self.assertEqual(fa.read(), fb.read())
            self.assertIn("< R 5 Get Status 73='-x'", out)
            self.assertIn("= stream of 30000 bytes read", out)
            self.assertIn("< I 2 String Record 76='/etc'", out)
            self.assertIn("< A 1 Ack Req Approved 76='Connect' 120=", client.stdout)
            self.assertIn("< A 1 Ack Req Approved 76='Dis_f:ok'", client.stdout)

    def test_plain(self):
        self.conversation()

    def test_tls(self):
        cert, key = certificate("good")
        self.conversation(["--tls", "--cert", cert, "--key", key], ["--tls", "--ca", cert])

    def test_failed_expectation(self):
        with tempfile.TemporaryDirectory() as tmp:
            listener, port = start_listener(tmp, ["expect R 6"])
            client = run_connect(port, ["request 5 73=", "disconnect"])
            out, err = listener.communicate(timeout=30)
        self.assertEqual(listener.returncode, 1)
        self.assertIn("step 1 (expect R 6): expected R 6, received R 5 Get Status", err)
        self.assertEqual(client.returncode, 1)
        self.assertIn("step 1 (request 5 73=)", client.stderr)

    def test_single_file_data_and_string_records(self):
        # A raw piece of data whose size an ack announces, then String Records
        # collected into a file.
        with tempfile.TemporaryDirectory() as tmp:
            data, got, lines = (os.path.join(tmp, n) for n in ("data", "got", "lines"))
            with open(data, "wb") as f:
                f.write(os.urandom(20000))
            listener, port = start_listener(tmp, [
                "expect R 27 76=@@@@:/tmp/x", "ack 20000", "write-data " + data,
                "string 'first line'", "info 2 '76=  second '", "info 8 '76=Directory listing'",
                "answer-disconnect",
            ])
            client = run_connect(port, ["request 27 76=@@@@:/tmp/x", "read-data " + got,
                                        "infos-to-file 8 " + lines, "disconnect"])
            out, err = listener.communicate(timeout=30)
            self.assertEqual((client.returncode, client.stderr), (0, ""))
            self.assertEqual((listener.returncode, err), (0, ""))
            with open(data, "rb") as fa, open(got, "rb") as fb:
                self.assertEqual(fa.read(), fb.read())
            with open(lines, "rb") as f:
                self.assertEqual(f.read(), b"first line\n  second \n")
            self.assertIn("= data of 20000 bytes read", client.stdout)
            self.assertIn("76='@@@:/tmp/x'", out)
        # Without a count in the last ack, read-data refuses.
        with tempfile.TemporaryDirectory() as tmp:
            listener, port = start_listener(tmp, ["expect R 27", "ack", "answer-disconnect"])
            client = run_connect(port, ["request 27 76=/tmp/x", "read-data -"])
            listener.communicate(timeout=30)
            self.assertEqual(client.returncode, 1)
            self.assertIn("the last ack carries none", client.stderr)

    def test_read_data_after_status_and_size(self):
        # Remote execution announces "STATUS SIZE": the count is the last word.
        with tempfile.TemporaryDirectory() as tmp:
            answer, got = os.path.join(tmp, "answer"), os.path.join(tmp, "got")
            with open(answer, "wb") as f:
                f.write(b"uid=0\n" * 3000)
            listener, port = start_listener(tmp, [
                "expect R 45", "ack '0 18000'", "write-data " + answer, "answer-disconnect"])
            client = run_connect(port, ["request 45 76=id", "read-data " + got, "disconnect"])
            listener.communicate(timeout=30)
            self.assertEqual((client.returncode, client.stderr), (0, ""))
            self.assertIn("= data of 18000 bytes read", client.stdout)
            with open(answer, "rb") as fa, open(got, "rb") as fb:
                self.assertEqual(fa.read(), fb.read())

    def test_job_submissions(self):
        # A submitting program connects twice: the first job's profile is
        # saved and the job taken with a number, the second (dependent) job is
        # refused after a second accept on the same listener.
        spr = b"[Header]\nAction=2\nClient-Name=a\n"
        with tempfile.TemporaryDirectory() as tmp:
            sent, saved = os.path.join(tmp, "sent.spr"), os.path.join(tmp, "saved.spr")
            with open(sent, "wb") as f:
                f.write(spr)
            fields = ("126=root@h 73=-fcbF '72=/dev/st0 20' 70=20 75=S 78=a 74=/dev/st0 96=/ "
                      "'99=-fcbF /dev/st0 20' 52= 53= 122=1 123=%d 124=%d 125=0 152=submit 150=@" + sent)
            listener, port = start_listener(tmp, [
                "expect R 15 124=0", "save-profile " + saved, "ack-job 4711 - 'Job 4711 queued'",
                "infos-until 8", "answer-disconnect", "accept", "expect R 15 123=1 124=4711",
                "nak 'No verify today'", "answer-disconnect"])
            first = run_connect(port, ["request 15 --job " + fields % (0, 0), "string /etc",
                                       "info 8 '76=INCL done'", "disconnect"])
            second = run_connect(port, ["request 15 --denied " + fields % (1, 4711), "disconnect"])
            out, err = listener.communicate(timeout=30)
            self.assertEqual((first.returncode, first.stderr), (0, ""))
            self.assertEqual((second.returncode, second.stderr), (0, ""))
            self.assertEqual((listener.returncode, err), (0, ""))
            with open(saved, "rb") as f:
                self.assertEqual(f.read(), spr)
            self.assertIn("> A 2 Ack Req Denied 76='No verify today'", out)
            self.assertIn("76='Job 4711 queued' 95='4711'", first.stdout)
        # A job request without a profile (a plain command line) is taken
        # all the same: nothing is saved, the step says so and the
        # conversation goes on.
        with tempfile.TemporaryDirectory() as tmp:
            saved = os.path.join(tmp, "saved.spr")
            listener, port = start_listener(tmp, [
                "expect R 15 124=0", "save-profile " + saved, "ack-job 9 - 'Job 9 queued'",
                "infos-until 8", "answer-disconnect"])
            plain = fields.split(" 150=")[0] % (0, 0) + " 150="
            client = run_connect(port, ["request 15 --job " + plain, "info 8 '76=INCL done'",
                                        "disconnect"])
            out, err = listener.communicate(timeout=30)
            self.assertEqual((client.returncode, client.stderr), (0, ""))
            self.assertEqual((listener.returncode, err), (0, ""))
            self.assertIn("= no job profile in the last request: %s not written" % saved, out)
            self.assertFalse(os.path.exists(saved))
            self.assertIn("76='Job 9 queued' 95='9'", client.stdout)
        # Before any request there is nothing to save from: a mistake in the script.
        with tempfile.TemporaryDirectory() as tmp:
            listener, port = start_listener(tmp, ["save-profile " + os.path.join(tmp, "x")])
            run_connect(port, ["sleep 0.5"])
            out, err = listener.communicate(timeout=30)
            self.assertEqual(listener.returncode, 1)
            self.assertIn("save-profile: no request received yet", err)

    def test_bad_command_lines(self):
        usage = run_connect(1, [], ["--no-such-option"])
        self.assertEqual(usage.returncode, 2)
        for args in (["--ca", "x"], ["--tls"]):
            with self.subTest(args=args):
                bad = subprocess.run([sys.executable, ZQPEER, "listen"] + args, capture_output=True,
                                     text=True, env=ENV, timeout=30)
                self.assertEqual(bad.returncode, 2)
        outside = subprocess.run([sys.executable, ZQPEER, "connect", "10.1.2.3", "1"],
                                 capture_output=True, text=True, env=ENV, timeout=30)
        self.assertEqual(outside.returncode, 1)
        self.assertIn("outside 127.0.0.0/8", outside.stderr)
        with tempfile.TemporaryDirectory() as tmp:
            listener, port = start_listener(tmp, ["frobnicate"])
            client = run_connect(port, ["sleep 0.2"])
            out, err = listener.communicate(timeout=30)
        self.assertEqual(client.returncode, 0)
        self.assertEqual(listener.returncode, 1)
        self.assertIn("unknown step 'frobnicate'", err)


    def test_stream_options(self):
        """A slow reader (--stall), a first flush block sent in two parts
        (--split, --pause), the stream's tail sent after the flush request's
        ack (--in-flight) and a pause in the stream (--pause-after): the
        stream arrives whole either way; a bad option fails the step."""
        data = os.urandom(200000)
        for how in ("--split 0", "--split 5", "--split 27", "--split 5 --in-flight 150000",
                    "--split 0 --in-flight 300000", "--pause-after 20000",
                    "--pause-after 120000 --in-flight 150000"):
            with self.subTest(how=how), tempfile.TemporaryDirectory() as tmp:
                up, got = os.path.join(tmp, "up"), os.path.join(tmp, "got")
                with open(up, "wb") as f:
                    f.write(data)
                listener, port = start_listener(tmp, ["expect R 5", "ack",
                                                      "read-stream %s --stall 0.3" % got,
                                                      "answer-disconnect"])
                client = run_connect(port, ["request 5 73=x",
                                            "write-stream %s %s --pause 0.1" % (up, how),
                                            "disconnect"])
                out, err = listener.communicate(timeout=30)
                self.assertEqual((client.returncode, client.stderr), (0, ""))
                self.assertEqual((listener.returncode, err), (0, ""))
                with open(got, "rb") as f:
                    self.assertEqual(f.read(), data)
                # The reader confirmed the first block.
                self.assertRegex(client.stdout, r"= flush of 768 bytes: 1 blocks, Step Complete "
                                                r"[0-9.]+ s after the first, 0 keep-alives\n")
        for step, why in (("write-stream /dev/null --split x", "--split: not a number: 'x'"),
                          ("write-stream /dev/null --pause 1", "--pause goes with --split"),
                          ("write-stream /dev/null --in-flight -1", "--in-flight must not be negative"),
                          ("write-stream /dev/null --split 1 --pause-after 2", "go alone"),
                          ("write-stream /dev/null --pause-after -1", "--pause-after must not be negative"),
                          ("read-stream - --stall", "usage: read-stream FILE [--stall SECONDS]")):
            with self.subTest(step=step), tempfile.TemporaryDirectory() as tmp:
                listener, port = start_listener(tmp, ["expect R 5", "ack"])
                client = run_connect(port, ["request 5 73=x", step])
                listener.communicate(timeout=30)
                self.assertEqual(client.returncode, 1)
                self.assertIn(why, client.stderr)

    def test_run_step(self):
        """A program run between two steps: its status decides the step."""
        with tempfile.TemporaryDirectory() as tmp:
            mark = os.path.join(tmp, "mark")
            listener, port = start_listener(tmp, ["expect R 5", "ack", "answer-disconnect"])
            client = run_connect(port, ["request 5 73=x", "run /usr/bin/touch " + mark, "disconnect"])
            listener.communicate(timeout=30)
            self.assertEqual((client.returncode, client.stderr), (0, ""))
            self.assertTrue(os.path.exists(mark))
            self.assertIn("= run /usr/bin/touch: status 0", client.stdout)
            os.unlink(os.path.join(tmp, "port"))
            listener, port = start_listener(tmp, ["expect R 5", "ack"])
            client = run_connect(port, ["request 5 73=x", "run /bin/false", "disconnect"])
            listener.communicate(timeout=30)
            self.assertEqual(client.returncode, 1)
            self.assertIn("run /bin/false: exit status 1", client.stderr)

    def test_expect_end_step(self):
        """The other side's close ends the step; a packet before it fails it."""
        with tempfile.TemporaryDirectory() as tmp:
            for last, status, why in (("close", 0, ""),
                                      ("info 8", 1, "expected the program to close the control channel")):
                listener, port = start_listener(tmp, ["expect R 5", "ack", "keepalive 30", last])
                client = run_connect(port, ["request 5 73=x", "expect-end"])
                listener.communicate(timeout=30)
                os.unlink(os.path.join(tmp, "port"))
                self.assertEqual(client.returncode, status, client.stderr)
                self.assertIn(why, client.stderr)

    def test_reconnect_step(self):
        """A hang-up without a Disconnect, then the next conversation at once."""
        with tempfile.TemporaryDirectory() as tmp:
            listener, port = start_listener(tmp, ["expect R 62", "ack 1.0", "accept",
                                                  "expect R 62", "ack 2.0", "answer-disconnect"])
            client = run_connect(port, ["request 62", "reconnect", "request 62", "disconnect"])
            out, err = listener.communicate(timeout=30)
            self.assertEqual((client.returncode, client.stderr), (0, ""))
            self.assertEqual((listener.returncode, err), (0, ""))
            self.assertEqual(client.stdout.count("76='Connect' 120="), 2)
            self.assertIn("76='2.0'", client.stdout)


class Md4TextTest(unittest.TestCase):
    def test_rfc1320_vectors(self):
        from peer.cli import md4_text
        with tempfile.TemporaryDirectory() as tmp:
            for data, text in ((b"", "e0cfd631+31e96ad1+d7593cb7+c089c0e0"),
                               (b"abc", "7a0148a4+52d821af+e80ac15f+9d72a67a")):
                path = os.path.join(tmp, "data")
                with open(path, "wb") as f:
                    f.write(data)
                self.assertEqual(md4_text(path), text)


if __name__ == "__main__":
    unittest.main()
