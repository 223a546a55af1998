"""The server's part of a queued backup or restore, the whole road:

1. connect to the listening daemon and queue the job: request 1 (backup) or
   2 (restore) with the command line, the job's profile and the server's
   address, its ack, then the include list as String Records ended by
   Service Complete;
2. start listening for the call-back, then disconnect;
3. accept the daemon's call-back ("Connect" with the data port, the data
   channel), read its announcement (request 3 or 4) and approve (or refuse)
   it, read the include list it sends back;
4. receive the stream into the store (backup) or send the store (restore),
   then Service Complete once the data phase is over (not after a backup
   that the daemon's before-command stopped: its empty stream ends with the
   Step Complete of "CloseBackup", and nobody waits for Service Complete);
5. answer the checksum request (68) with the MD4 text of the received stream
   (computed by openssl), take the summary (request 14 and its String
   Records) and the daemon's Disconnect;
6. optionally, the server's next conversation at once (`NextConversation`):
   its control connection made as soon as the daemon's Disconnect has been
   answered, as a server starting its next job does, or already on receipt
   of the Disconnect, before the answer.

Every packet is traced; the lines that start with "=" report the outcome.
"""

import dataclasses
import socket
import subprocess
import time

from . import codec, conn, shapes, streams, vocab
from .conn import ConnectionClosed, ConversationError, PeerError
from .session import ListenerRole, ServerRole, Times, describe

REQ_GET_LIVE_FILES = 1
REQ_PUT_LIVE_FILES = 2
REQ_PUT_DATA = 3
REQ_GET_DATA = 4
REQ_SEND_SUMMARY = 14
REQ_VERIFY = 68
WRONG_CHECKSUM = "00000000+00000000+00000000+00000000"


@dataclasses.dataclass
class RoadJob:
    kind: str                      # "backup" or "restore"
    command: str                   # field 99, the agent's command line
    store: str                     # backup: stream received here; restore: stream sent from here
    include: list = dataclasses.field(default_factory=list)  # include list lines
    options: str = None            # field 73 (default: the key letters of the command and a blank)
    job: int = 1                   # field 95
    dest: str = "127.0.0.1"        # field 78: the server's address, where the daemon calls back
    operator: str = None           # field 126 (default root@<host name>)
    startdir: str = "/"            # field 96
    before: str = ""               # field 52
    after: str = ""                # field 53
    verify: int = 0                # field 122 and the profile's VerifyLevel
    blocking: int = 20             # field 70
    extra: str = ""                # the profile's ExtraCmdStr
    profile: bytes = None          # the job profile (default: made from the fields above)
    refuse: str = None             # refuse the announcement with this message
    checksum: str = "md4"          # answer to request 68: md4, wrong, or refuse
    summary: str = None            # write the summary records here
    credential: int = 0            # field 121
    omit: tuple = ()               # fields left out of the queued request (fault injection)
    cancel_after: int = None       # restore: send an error info after this many bytes, no flush
    in_flight: int = 0             # restore: the stream's last bytes go after the flush request's ack
    pause_after: int = None        # restore: the stream stops for `pause` seconds after this many bytes
    pause: float = 0.5


class NextConversation:
    """The server's next conversation with the daemon, begun at once after the
    job's Disconnect. Its control connection (TCP only; TLS and "Connect"
    follow when it runs) is made at `at`: "answer" once the Disconnect has been
    answered (ack, Service Complete read, channels closed), "disconnect" on
    receipt of the Disconnect, before the ack. `steps(session)` then plays the
    conversation on a ServerRole."""

    AT = ("answer", "disconnect")

    def __init__(self, host, port, steps, at="answer", tls=None, **kw):
        if at not in self.AT:
            raise ValueError("next conversation: 'at' is one of %s" % ", ".join(self.AT))
        self.host = host
        self.port = port
        self.steps = steps
        self.at = at
        self.tls = tls
        self.kw = kw
        self.sock = None

    def open(self, out, moment):
        """Makes the control connection now, at the named moment."""
        if self.sock is not None:
            return
        times = self.kw.get("times") or Times()
        self.sock = conn.connect(self.host, self.port, times.connect)
        _report(out, "next conversation connected %s" % moment)

    def run(self, out):
        """The conversation on the connection made (made now when the job's
        Disconnect never came)."""
        self.open(out, "after the job")
        server = ServerRole(self.host, self.port, tls=self.tls, **self.kw)
        sock, self.sock = self.sock, None
        try:
            server.connect(sock=sock)
            self.steps(server)
        except (PeerError, codec.CodecError, OSError) as e:
            raise PeerError("next conversation: %s" % e) from None
        finally:
            server.close()
        _report(out, "next conversation served")

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None


def md4_text(path):
    """The MD4 of a file as the daemon writes it: the four state words, each
    "%08x", joined by "+". The digest bytes are those words little-endian."""
    out = subprocess.run(["/usr/bin/openssl", "dgst", "-md4", "-provider", "legacy", "-provider",
                          "default", "-binary", path], capture_output=True, check=False,
                         timeout=600)
    if out.returncode != 0 or len(out.stdout) != 16:
        raise PeerError("openssl md4 failed: %s" % out.stderr.decode(errors="replace").strip())
    words = [int.from_bytes(out.stdout[i:i + 4], "little") for i in range(0, 16, 4)]
    return "+".join("%08x" % w for w in words)


def default_profile(job):
    text = ("[Header]\nProfile-Name=road job %d\n[Backup]\nVerifyLevel=%d\n"
            % (job.job, job.verify))
    if job.extra:
        text += "ExtraCmdStr=%s\n" % job.extra
    return text.encode()


def _queue_fields(job):
    rtype = REQ_GET_LIVE_FILES if job.kind == "backup" else REQ_PUT_LIVE_FILES
    options = job.options
    if options is None:
        options = job.command.split(" ", 1)[0].lstrip("-") + " "
    values = {
        126: job.operator or "root@%s" % socket.gethostname(),
        73: options, 70: job.blocking, 75: "S", 78: job.dest,
        72: job.command.split(" ", 1)[1] if " " in job.command else "",
        95: job.job, 74: "-", 96: job.startdir, 99: job.command,
        52: job.before, 53: job.after,
        152: "client", 150: job.profile if job.profile is not None else default_profile(job),
    }
    if job.credential:
        values[121] = job.credential
    if rtype == REQ_GET_LIVE_FILES:
        values[122] = job.verify
    else:
        values[50] = 0
        values[51] = 0
    return rtype, values


def queue(server, job):
    """Step 1: request 1 or 2, its ack and the include list."""
    rtype, values = _queue_fields(job)
    if job.omit:
        entries = [e for e in shapes.request_shape(rtype, values) if e[0] not in job.omit]
        values = {n: v for n, v in values.items() if n not in job.omit}
        server.send_packet(codec.encode_packet("R", rtype, shapes.lay_fields(entries, values)))
        server.expect_ack()
    else:
        server.request(rtype, values)
    for line in job.include:
        server.info_string(line)
    server.service_complete("INCL done")


def _report(out, text):
    print("= " + text, file=out, flush=True)


def serve_callback(session, job, out, following=None):
    """Steps 3 to 5 on the call-back's channels; `following` is the
    NextConversation whose connection the Disconnect starts, or None. Returns
    the announcement."""
    want = REQ_PUT_DATA if job.kind == "backup" else REQ_GET_DATA
    announce = session.expect_request(want)
    if job.refuse is not None:
        session.nak(job.refuse)
        _report(out, "announcement refused")
        try:
            _finish(session, job, out, None, following=following)
        except ConnectionClosed:
            # After a refusal the daemon hangs up without a Disconnect.
            _report(out, "closed by the daemon")
        return announce
    session.ack()
    includes = [p.text(76) for p in session.read_infos_until(vocab.INFO_SERVICE_COMPLETE)
                if p.type == vocab.INFO_STRING]
    _report(out, "include list of %d lines" % len(includes))
    received = None
    if job.kind == "backup":
        steps = _watch_step_complete(session)
        with open(job.store, "wb") as f:
            count = session.read_stream(f)
        _report(out, "stream of %d bytes stored" % count)
        _report(out, "stream phase %.3f s" % session.stream_seconds)
        if steps and steps[-1].startswith("CloseBackup"):
            _report(out, "job stopped before the agent")
        else:
            session.service_complete("Service complete")
        received = job.store
        _finish(session, job, out, received, following=following)
    elif job.cancel_after is not None:
        with open(job.store, "rb") as f:
            count = session.write_data(f.read(job.cancel_after))
        session.error_info("Job cancelled by the server")
        _report(out, "stream cancelled after %d bytes" % count)
        _finish(session, job, out, None, service_complete_after_step=True, following=following)
    else:
        with open(job.store, "rb") as f:
            count = session.write_stream(f, pause=job.pause, in_flight=job.in_flight,
                                         pause_after=job.pause_after)
        _report(out, "stream of %d bytes sent" % count)
        _report(out, "stream phase %.3f s" % session.stream_seconds)
        _report(out, streams.flush_report(session))
        _finish(session, job, out, None, service_complete_after_step=True, following=following)
    return announce


def _watch_step_complete(session):
    """The texts of the Step Complete infos received from now on."""
    texts = []
    traced = session.trace

    def trace(direction, what):
        if (direction == "<" and isinstance(what, codec.Packet) and what.group == "I"
                and what.type == vocab.INFO_STEP_COMPLETE):
            texts.append(what.text(76) or "")
        if traced:
            traced(direction, what)
    session.trace = trace
    return texts


def _finish(session, job, out, received, service_complete_after_step=False, following=None):
    """The end of the call-back: Service Complete after the daemon's Step
    Complete (restore), the checksum, the summary, the Disconnect (and the
    connection of the `following` conversation at its moment)."""
    summary = []
    while True:
        packet = session.read()
        if packet.group == "I" and packet.type == vocab.INFO_STEP_COMPLETE:
            if service_complete_after_step:
                session.service_complete("Service complete")
                service_complete_after_step = False
            continue
        if packet.group == "I" and packet.type in (vocab.INFO_ERROR, vocab.INFO_STRING):
            continue
        if packet.group == "A":
            _report(out, "unexpected %s" % describe(packet))
            continue
        if packet.group != "R":
            raise ConversationError("unexpected %s" % describe(packet), packet)
        if packet.type == REQ_VERIFY:
            _answer_checksum(session, job, out, received)
        elif packet.type == REQ_SEND_SUMMARY:
            session.ack("Ok send summary")
            records = session.read_infos_until(vocab.INFO_SERVICE_COMPLETE)
            summary += [p.text(76) for p in records if p.type == vocab.INFO_STRING]
            _report(out, "summary of %d records" % len(summary))
            if job.summary:
                with open(job.summary, "w") as f:
                    f.writelines(line + "\n" for line in summary)
        elif packet.type == vocab.REQ_DISCONNECT:
            session.last_request = packet
            if following is not None and following.at == "disconnect":
                following.open(out, "on receipt of the Disconnect")
            session.ack("Dis_f:ok")
            session.expect_info(vocab.INFO_SERVICE_COMPLETE)
            session.close()
            if following is not None and following.at == "answer":
                following.open(out, "once the Disconnect was answered")
            _report(out, "disconnect: %s" % packet.text(76))
            if session.flush_started is not None:
                _report(out, "disconnect %.3f s after the first flush block"
                        % (time.monotonic() - session.flush_started))
            return
        else:
            raise ConversationError("unexpected %s" % describe(packet), packet)


def _answer_checksum(session, job, out, received):
    if job.checksum == "refuse" or received is None:
        session.nak("No checksum")
        _report(out, "checksum refused")
        return
    text = WRONG_CHECKSUM if job.checksum == "wrong" else md4_text(received)
    session.ack(text)
    _report(out, "checksum answered %s" % text)


def run_road(host, port, job, out, tls=None, times=None, netpacket=768, trace=None,
             callback_host="127.0.0.1", callback_port=None, next_steps=None, next_at="answer"):
    """The whole road; with `next_steps` (a procedure given the ServerRole of
    the next conversation) the server's next conversation follows at once,
    its connection made at `next_at` (see NextConversation). Raises PeerError
    (or OSError) when a step fails."""
    kw = dict(times=times, netpacket=netpacket, trace=trace)
    following = None
    if next_steps is not None:
        following = NextConversation(host, port, next_steps, next_at, tls=tls, **kw)
    try:
        server = ServerRole(host, port, tls=tls, **kw)
        server.connect()
        queue(server, job)
        # Listen before the disconnect: the daemon calls back as soon as it is gone.
        callback = ListenerRole(callback_host, callback_port if callback_port else port, tls=tls, **kw)
        try:
            print("listening %s %d" % (callback.host, callback.port), file=out, flush=True)
            server.disconnect()
            started = time.monotonic()
            callback.accept()
            callback.listener.close()
            _report(out, "call-back after %.1f s" % (time.monotonic() - started))
            serve_callback(callback, job, out, following)
        finally:
            callback.shutdown()
        if following is not None:
            following.run(out)
    finally:
        if following is not None:
            following.close()
    return 0
