"""The road of a queued job: `zqpeer road` against a stand-in daemon written
here from the protocol's rules (queue, disconnect, call-back on the same
port, announcement, include list, stream, checksum, summary, disconnect)."""

import io
import os
import select
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from peer import ListenerRole, PeerTimeout, ServerRole, Tls, build_request, flush_block
from peer import conn
from peer.conn import PeerError
from peer.road import WRONG_CHECKSUM, RoadJob, md4_text, run_road
from tests.support import certificate, fast_times

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENV = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")


class StandInDaemon:
    """Plays the daemon's side in a thread; `seen` collects what it received."""

    def __init__(self, stream=b"", refused=False, verify=False, tls=None, stopped=False,
                 next_conversation=False):
        self.stream = stream
        self.next_conversation = next_conversation
        self.refused = refused
        self.stopped = stopped
        self.verify = verify
        self.tls = tls
        self.seen = {}
        self.error = None
        self.listener = ListenerRole(times=fast_times(), tls=tls)
        self.port = self.listener.port
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            self._serve()
        except Exception as e:  # handed to the test
            self.error = e

    def _serve(self):
        lst = self.listener
        lst.accept()
        lst.listener.close()  # as the daemon does once the server is connected
        queued = lst.read()  # read as it is: a request may lack fields on purpose
        assert queued.group == "R", queued
        self.seen["queued"] = queued
        lst.ack()
        self.seen["include"] = [p.text(76) for p in lst.read_infos_until(8) if p.type == 2]
        lst.answer_disconnect()
        # The call-back goes to the server's address on our own control port.
        cb = ServerRole(queued.text(78), self.port, times=fast_times(), tls=self.tls)
        deadline = time.monotonic() + 10
        while True:
            try:
                cb.connect()
                break
            except (OSError, PeerError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        backup = queued.type == 1
        announce = 3 if backup else 4
        values = {126: queued.text(126), 74: "-", 70: 20, 95: queued.number(95),
                  73: queued.text(73), 72: queued.text(72), 75: "S", 78: "127.0.0.1",
                  96: queued.text(96), 99: queued.text(99), 152: "media", 150: b"[Header]\n"}
        if backup:
            values[122] = 3 if self.verify else 0
        else:
            values[50] = 0
            values[51] = 0
        ack = cb.request(announce, values, approved=not self.refused)
        self.seen["answer"] = ack.text(76)
        if self.refused:
            cb.disconnect()
            return
        for line in self.seen["include"]:
            cb.info_string(line)
        cb.service_complete("INCL done")
        if backup and self.stopped:
            # The before-command stopped the job: CloseBackup's empty stream.
            cb.write_stream(b"")
            cb.disconnect()
            return
        if backup:
            self._send_backup(cb)
            cb.expect_info(8)
            if self.verify:
                cb.send_packet(build_request(68, {76: "3 md4"}))
                self.seen["checksum"] = cb.expect("A").text(76)
        else:
            self.seen["restored"] = cb.read_stream()
            cb.step_complete("Restore/Verify complete")
            cb.expect_info(8)
        cb.request(14, {76: "ReqToSendSummary", 95: 0})
        cb.info_string("Exit Code......: 0")
        cb.info_string("Files..........: 3")
        cb.service_complete("Summary is done")
        if not self.next_conversation:
            cb.disconnect()
            return
        # Listening again before the Disconnect, as the daemon's kept port
        # does; whether the next conversation's connection already waits when
        # the Disconnect's ack has come.
        lst.listener = conn.listen("127.0.0.1", self.port)
        cb.request(11, {76: "Functions Complete"})
        self.seen["waiting_at_ack"] = bool(select.select([lst.listener], [], [], 0)[0])
        cb.service_complete("DISCONNECT")
        cb.close()
        lst.close()
        lst.accept()
        self.seen["next"] = lst.expect_request(62)
        lst.ack("9.9")
        lst.answer_disconnect()
        lst.shutdown()

    def _send_backup(self, cb):
        """The job runner's stream: data, flush, and its own Step Complete."""
        cb.write_data(self.stream)
        cb.request(8, {70: 1}, wait=False)
        cb.expect_ack()
        for _ in range(13):
            cb.data.send(flush_block(cb.netpacket))
            try:
                cb.expect_info(10, timeout=0.5)
            except PeerTimeout:
                continue
            cb.step_complete("run_bkup: Flush was success")
            return
        raise AssertionError("no Step Complete after the flush")

    def join(self):
        self.thread.join(60)
        if self.thread.is_alive():
            raise AssertionError("stand-in daemon did not finish")
        if self.error is not None:
            raise self.error


class RoadTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def run_job(self, daemon, road_kw=None, **kw):
        out = io.StringIO()
        job = RoadJob(**kw)
        run_road("127.0.0.1", daemon.port, job, out, tls=daemon.tls, times=fast_times(),
                 **(road_kw or {}))
        daemon.join()
        return out.getvalue()

    def test_backup_with_checksum(self):
        data = os.urandom(200000)
        daemon = StandInDaemon(stream=data, verify=True)
        out = self.run_job(daemon, kind="backup", command="-fcbF - 20 F -zWHERE=/src",
                           store=self.path("store"), include=["a", "b c"], job=42, verify=3,
                           summary=self.path("summary"))
        queued = daemon.seen["queued"]
        self.assertEqual(queued.type, 1)
        self.assertEqual(queued.text(99), "-fcbF - 20 F -zWHERE=/src")
        self.assertEqual(queued.text(73), "fcbF ")
        self.assertEqual(queued.number(95), 42)
        self.assertEqual(queued.number(122), 3)
        self.assertIn(b"VerifyLevel=3", queued.field(150).data)
        self.assertEqual(queued.text(152), "client")
        self.assertEqual(daemon.seen["include"], ["a", "b c"])
        with open(self.path("store"), "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertEqual(daemon.seen["checksum"], md4_text(self.path("store")))
        with open(self.path("summary")) as f:
            self.assertEqual(f.read(), "Exit Code......: 0\nFiles..........: 3\n")
        self.assertIn("= disconnect: Functions Complete", out)

    def test_wrong_checksum(self):
        daemon = StandInDaemon(stream=b"x" * 1000, verify=True)
        self.run_job(daemon, kind="backup", command="-fcbF - 20 F", store=self.path("store"),
                     include=["a"], verify=3, checksum="wrong")
        self.assertEqual(daemon.seen["checksum"], WRONG_CHECKSUM)

    def test_restore(self):
        data = os.urandom(70000)
        with open(self.path("store"), "wb") as f:
            f.write(data)
        daemon = StandInDaemon()
        self.run_job(daemon, kind="restore", command="-fxbV - 20 -zWHERE=/dst",
                     store=self.path("store"), include=["/"])
        self.assertEqual(daemon.seen["queued"].type, 2)
        self.assertEqual(daemon.seen["queued"].text(73), "fxbV ")
        self.assertEqual(daemon.seen["restored"], data)

    def test_restore_with_a_stop_in_its_tail(self):
        # The stream's last 30000 bytes go after the flush request's ack,
        # stopped for 0.3 s after its first 50000: the stand-in reads them
        # all the same.
        data = os.urandom(70000)
        with open(self.path("store"), "wb") as f:
            f.write(data)
        daemon = StandInDaemon()
        started = time.monotonic()
        self.run_job(daemon, kind="restore", command="-fxbV - 20 -zWHERE=/dst",
                     store=self.path("store"), include=["/"], in_flight=30000, pause_after=50000,
                     pause=0.3)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.assertEqual(daemon.seen["restored"], data)

    def test_refused_announcement(self):
        daemon = StandInDaemon(refused=True)
        out = self.run_job(daemon, kind="backup", command="-fcbF - 20 F",
                           store=self.path("store"), include=["a"], refuse="Not today")
        self.assertEqual(daemon.seen["answer"], "Not today")
        self.assertIn("= announcement refused", out)

    def test_stopped_before_the_agent(self):
        daemon = StandInDaemon(stopped=True)
        out = self.run_job(daemon, kind="backup", command="-fcbF - 20 F",
                           store=self.path("store"), include=["a"], before="exit 100")
        self.assertEqual(daemon.seen["queued"].text(52), "exit 100")
        self.assertIn("= stream of 0 bytes stored", out)
        self.assertIn("= job stopped before the agent", out)
        self.assertIn("= disconnect: Functions Complete", out)

    def test_omitted_fields(self):
        daemon = StandInDaemon(stream=b"y" * 100)
        self.run_job(daemon, kind="backup", command="-fcbF - 20 F", store=self.path("store"),
                     include=["a"], omit=(52, 53))
        numbers = daemon.seen["queued"].numbers
        self.assertNotIn(52, numbers)
        self.assertNotIn(53, numbers)
        self.assertIn(99, numbers)

    def test_tls(self):
        cert, key = certificate("road")
        daemon = StandInDaemon(stream=b"secret" * 500, tls=Tls(cert, key))
        self.run_job(daemon, kind="backup", command="-fcbF - 20 F", store=self.path("store"),
                     include=["a"])
        with open(self.path("store"), "rb") as f:
            self.assertEqual(f.read(), b"secret" * 500)

    def test_next_conversation_at_once(self):
        # Connected once the Disconnect is answered, or already before the
        # answer; either way the next conversation runs on that connection.
        for at, waiting in (("answer", False), ("disconnect", True)):
            with self.subTest(at=at):
                daemon = StandInDaemon(stream=b"z" * 100, next_conversation=True)
                out = self.run_job(daemon, road_kw=dict(
                    next_steps=lambda s: (s.request(62), s.disconnect()), next_at=at),
                    kind="backup", command="-fcbF - 20 F", store=self.path("store"),
                    include=["a"])
                self.assertEqual(daemon.seen["waiting_at_ack"], waiting)
                self.assertEqual(daemon.seen["next"].type, 62)
                self.assertIn("= disconnect: Functions Complete", out)
                self.assertIn("= next conversation served", out)

    def test_md4_text(self):
        with open(self.path("empty"), "wb"):
            pass
        with open(self.path("abc"), "wb") as f:
            f.write(b"abc")
        self.assertEqual(md4_text(self.path("empty")), "e0cfd631+31e96ad1+d7593cb7+c089c0e0")
        self.assertEqual(md4_text(self.path("abc")), "7a0148a4+52d821af+e80ac15f+9d72a67a")

    def test_command_line(self):
        out = subprocess.run([sys.executable, "-m", "peer", "road", "--help"], cwd=HERE, env=ENV,
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0)
        self.assertIn("--callback-port", out.stdout)
        bad = subprocess.run([sys.executable, "-m", "peer", "road", "backup", "127.0.0.1", "1",
                              "--store", "x"], cwd=HERE, env=ENV, capture_output=True,
                             text=True, timeout=30)
        self.assertEqual(bad.returncode, 2)


if __name__ == "__main__":
    unittest.main()
