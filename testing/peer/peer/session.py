"""A conversation with a program of the system, standing in for the backup
server. `ServerRole` connects to a program that listens; `ListenerRole` waits
for a program that connects. Both open a control and a data channel."""

import dataclasses
import time

from . import codec, conn, shapes, streams, vocab
from .conn import ConnectionClosed, ConversationError, ErrorInfo

NETPACKET_MIN = 128
NETPACKET_MAX = 122880


@dataclasses.dataclass
class Times:
    """Time limits in seconds, after the programs' own budgets."""
    connect: float = 15.0        # TCP connect
    accept: float = 60.0         # listener: wait for the program's control connection
    control: float = 60.0        # wait for one control packet
    data_accept: float = 30.0    # listener: wait for the data connection after "Connect"
    tls: float = 30.0            # TLS handshake
    data_idle: float = 800.0     # stream reader: longest wait without data
    flush_ack: float = 1200.0    # stream writer: wait for the ack of the flush request
    flush_block: float = 4.0     # stream writer: wait for Step Complete after each block
    flush_blocks: int = 13       # stream writer: blocks sent before giving up
    drain_quiet: float = 2.0     # stream reader: drop data until quiet this long
    step_wait: float = 60.0      # stream reader: wait for the writer's Step Complete
    divisor: float = 1.0         # applied to the seconds of received keep-alives too

    # The limits that only end a conversation whose other side has stopped
    # answering; every one of them is a wait for something that a working
    # program sends or makes, and ends as soon as it comes.
    HANG_LIMITS = ("connect", "accept", "control", "data_accept", "tls", "data_idle", "flush_ack",
                   "flush_block", "step_wait")
    # Seconds a test's divisor leaves to such a limit at least (less only when
    # the unscaled limit is shorter): a loaded machine may take seconds for
    # what a quiet one does at once.
    HANG_LIMIT_FLOOR = 60.0

    def scaled(self, divisor):
        """The same times divided by `divisor` (block count unchanged), except
        that the limits of HANG_LIMITS keep HANG_LIMIT_FLOOR seconds, or their
        unscaled value when that is shorter: a shortened test never fails
        because the program it talks to was slow on a busy machine. What the
        divisor shortens is what a conversation spends waiting by design (the
        quiet time of a drain, the seconds of received keep-alives)."""
        values = {}
        for f in dataclasses.fields(self):
            if f.name in ("flush_blocks", "divisor"):
                continue
            value = getattr(self, f.name)
            values[f.name] = value / divisor
            if f.name in self.HANG_LIMITS:
                values[f.name] = max(values[f.name], min(value, self.HANG_LIMIT_FLOOR))
        return Times(flush_blocks=self.flush_blocks, divisor=self.divisor * divisor, **values)


def describe(packet):
    """One line naming a packet and its fields."""
    if not isinstance(packet, codec.Packet):
        return "raw %d bytes %s" % (len(packet), bytes(packet[:24]).hex())
    parts = ["%s %d %s" % (packet.group, packet.type, vocab.type_name(packet.group, packet.type))]
    for f in packet.fields:
        kind = codec.FIELD_KINDS.get(f.number)
        if kind == "area":
            parts.append("%d=<%d bytes>" % (f.number, len(f.data)))
        elif f.number == 121 or (f.number == 76 and packet.group == "R" and packet.type == 45):
            parts.append("%d=<hidden>" % f.number)  # credentials
        else:
            parts.append("%d=%s" % (f.number, ascii(packet.text(f.number))))
    return " ".join(parts)


class Session:
    """The packet and stream operations shared by both roles."""

    def __init__(self, times=None, netpacket=768, trace=None):
        self.times = times or Times()
        self.netpacket = min(max(netpacket, NETPACKET_MIN), NETPACKET_MAX)
        self.trace = trace
        self.control = None
        self.data = None
        self.data_port = None
        self.keepalives = []
        self.last_request = None
        self.last_drained = 0
        # Seconds from the start of the last stream to the moment its end was
        # known: the flush pattern received (read_stream) or the reader's Step
        # Complete received (write_stream).
        self.stream_seconds = None
        # The last flush written: the blocks sent, the seconds from the
        # first block to the reader's Step Complete, and the keep-alives
        # read from the flush request's acknowledgement to that Step
        # Complete.
        self.flush_blocks = 0
        self.flush_seconds = None
        self.flush_keepalives = 0
        self.flush_started = None  # time.monotonic() of the first block
        self.reader_confirmed = False  # the reader's Step Complete came during the stream's tail

    # -- bytes and packets on the control channel

    def _trace(self, direction, what):
        if self.trace:
            self.trace(direction, what)

    def send_raw(self, data, channel="control", pieces=1, pause=0.0):
        """Send bytes as they are, in `pieces` parts with `pause` seconds between."""
        target = self.control if channel == "control" else self.data
        data = bytes(data)
        try:
            self._trace(">", codec.decode_packet(data))
        except codec.CodecError:
            self._trace(">", data)
        step = max(1, -(-len(data) // max(1, pieces)))
        for i in range(0, len(data), step):
            if i and pause:
                time.sleep(pause)
            target.send(data[i:i + step])

    def send_packet(self, data):
        self._trace(">", codec.decode_packet(data))
        self.control.send(data)

    def note_keepalive(self, packet):
        seconds = packet.number(98, 0)
        self.keepalives.append(seconds)
        return seconds / self.times.divisor

    def read(self, timeout=None, skip_keepalive=True):
        """The next control packet; keep-alives are noted, skipped and extend the wait."""
        timeout = self.times.control if timeout is None else timeout
        deadline = time.monotonic() + timeout
        while True:
            packet = self.control.read_packet(max(0.0, deadline - time.monotonic()))
            self._trace("<", packet)
            if skip_keepalive and packet.group == "I" and packet.type == vocab.INFO_KEEP_ALIVE:
                shapes.check_shape(packet)
                deadline = max(deadline, time.monotonic() + self.note_keepalive(packet))
                continue
            return packet

    def expect(self, group, ptype=None, timeout=None, form=None, field=None, code=None,
               checks=None):
        """Read the next packet and check its group, type, fields and values.
        `checks` maps field numbers to the texts they must hold."""
        packet = self.read(timeout)
        if packet.group != group or (ptype is not None and packet.type != ptype):
            if packet.group == "I" and packet.type == vocab.INFO_ERROR:
                raise ErrorInfo("error info: %s" % describe(packet), packet)
            want = "%s %s" % (group, "any" if ptype is None else ptype)
            raise ConversationError("expected %s, received %s" % (want, describe(packet)), packet)
        shapes.check_shape(packet, form, field, code)
        for number, text in (checks or {}).items():
            if packet.text(number) != text:
                raise ConversationError("field %d is %r, expected %r in %s" % (
                    number, packet.text(number), text, describe(packet)), packet)
        return packet

    def expect_end(self, timeout=None):
        """Wait for the program to close the control channel, reading on until
        it does (keep-alives are skipped); any other packet meanwhile is an
        error. A peer that closes its own side only then never ends a
        conversation before the program has read what was sent to it."""
        try:
            packet = self.read(timeout)
        except ConnectionClosed:
            return None
        raise ConversationError("expected the program to close the control channel, received %s"
                                % describe(packet), packet)

    def expect_request(self, rtype=None, timeout=None, checks=None):
        self.last_request = self.expect("R", rtype, timeout, checks=checks)
        return self.last_request

    def expect_ack(self, approved=True, form="plain", field=None, code=None, timeout=None,
                   checks=None):
        packet = self.expect("A", None, timeout, form, field, code, checks)
        wanted = vocab.ACK_APPROVED if approved else vocab.ACK_DENIED
        if packet.type != wanted:
            raise ConversationError("expected %s, received %s" % (
                vocab.ACK_NAMES[wanted], describe(packet)), packet)
        return packet

    def expect_info(self, itype=None, timeout=None, checks=None):
        return self.expect("I", itype, timeout, checks=checks)

    # -- requests, acknowledgements and infos

    def request(self, rtype, values=None, wait=True, timeout=None, approved=True, **ack_shape):
        """Send a request; with `wait`, return its acknowledgement."""
        self.send_packet(shapes.build_request(rtype, values))
        if wait:
            return self.expect_ack(approved, timeout=timeout, **ack_shape)
        return None

    def ack(self, message=None):
        self.send_packet(shapes.build_ack(message))

    def nak(self, message=None):
        self.send_packet(shapes.build_ack(message, vocab.ACK_DENIED))

    def ack_value(self, field, value, message=None):
        self.send_packet(shapes.build_ack_value(field, value, message))

    def ack_jobno(self, jobno, message=None):
        self.ack_value(95, jobno, message)

    def ack_jn_lm(self, jobno, logical=None, message=None):
        self.send_packet(shapes.build_ack_jn_lm(jobno, logical, message))

    def info(self, itype, values=None):
        self.send_packet(shapes.build_info(itype, values))

    def info_string(self, text):
        self.info(vocab.INFO_STRING, {76: text})

    def step_complete(self, message=None):
        self.info(vocab.INFO_STEP_COMPLETE, {76: message})

    def service_complete(self, message=None):
        self.info(vocab.INFO_SERVICE_COMPLETE, {76: message})

    def error_info(self, message, value=0, value2=0):
        self.info(vocab.INFO_ERROR, {76: message, 77: value, 87: value2})

    def keepalive(self, seconds):
        self.send_packet(shapes.build_keepalive(seconds))

    def read_infos_until(self, itype=vocab.INFO_SERVICE_COMPLETE, timeout=None):
        """Info records up to and including the first of type `itype`."""
        records = []
        while True:
            packet = self.read(timeout)
            if packet.group != "I":
                raise ConversationError("expected info records, received %s" % describe(packet),
                                        packet)
            if packet.type == vocab.INFO_ERROR and itype != vocab.INFO_ERROR:
                raise ErrorInfo("error info: %s" % describe(packet), packet)
            shapes.check_shape(packet)
            records.append(packet)
            if packet.type == itype:
                return records

    # -- ending a conversation

    def disconnect(self, message="Functions Complete", final="DISCONNECT", timeout=None):
        """Ask the other side to end: Disconnect request, its ack, Service Complete."""
        ack = self.request(vocab.REQ_DISCONNECT, {76: message}, timeout=timeout)
        self.service_complete(final)
        self.close()
        return ack

    def answer_disconnect(self, reply="Dis_f:ok", timeout=None, final_timeout=None):
        """Take the other side's Disconnect: ack it and read its Service Complete.
        Returns the request and the final info."""
        request = self.expect_request(vocab.REQ_DISCONNECT, timeout)
        self.ack(reply)
        final = self.expect_info(vocab.INFO_SERVICE_COMPLETE, final_timeout)
        self.close()
        return request, final

    # -- the data stream

    def read_stream(self, out=None, stall=0.0):
        return streams.read_stream(self, out, stall)

    def write_data(self, source):
        return streams.write_data(self, source)

    def flush(self):
        return streams.send_flush(self)

    def write_stream(self, source, split=None, pause=0.5, keepalive=None, in_flight=0,
                     pause_after=None, trailing=0, urgent_at=None, trailing_confirmed=False):
        """The stream and its flush; with `in_flight`, that many of the
        stream's last bytes (all of it at most) go after the flush request's
        ack (streams.send_flush's `tail`); with `pause_after`, the stream
        stops for `pause` seconds after its first `pause_after` bytes; with
        `trailing`, that many bytes follow the first flush block (against
        the protocol; with `trailing_confirmed` only once the reader has
        confirmed it); with `urgent_at`, a byte of urgent data (MSG_OOB)
        goes after the stream's first `urgent_at` bytes."""
        started = time.monotonic()
        tail = None
        if in_flight > 0 or pause_after is not None or urgent_at is not None:
            data = source.read() if hasattr(source, "read") else bytes(source)
            cut = max(0, len(data) - in_flight)
            source, tail = data[:cut], data[cut:]
        head_pause = tail_pause = None
        if pause_after is not None and (pause_after < len(source) or not tail):
            head_pause = (pause_after, pause)
        elif pause_after is not None:
            tail_pause = (pause_after - len(source), pause)
        head_urgent = tail_urgent = None
        if urgent_at is not None and urgent_at < len(source):
            head_urgent = urgent_at
        elif urgent_at is not None:
            tail_urgent = urgent_at - len(source)
        count = streams.write_data(self, source, head_pause, urgent_at=head_urgent)
        self.stream_seconds = (streams.send_flush(self, split, pause, keepalive, tail, tail_pause,
                                                  trailing, tail_urgent, trailing_confirmed)
                               - started)
        return count + (len(tail) if tail else 0)

    # -- faults

    def close_mid_packet(self, data, keep):
        """Send the first `keep` bytes of a packet and close both channels."""
        self._trace(">", bytes(data[:keep]))
        self.control.send(bytes(data[:keep]))
        self.close()

    def close(self):
        for c in (self.data, self.control):
            if c is not None:
                c.close()
        self.control = self.data = None


class ServerRole(Session):
    """Connects to a listening program (a daemon in server direction)."""

    def __init__(self, host, port, tls=None, source=None, data_source=None, **kw):
        super().__init__(**kw)
        self.host = conn.check_loopback(host)
        self.port = port
        self.tls = tls
        self.source = source
        self.data_source = data_source
        self.connect_ack = None

    def _open(self, port, source, sock=None):
        if sock is None:
            sock = conn.connect(self.host, port, self.times.connect, source)
        if self.tls is not None:
            sock = conn.tls_wrap(sock, self.tls.client_context(), False, self.times.tls)
        return sock

    def connect(self, open_data=True, sock=None):
        """Open the control channel (on `sock`, a TCP connection to the program
        made beforehand, when given), read "Connect" with the data port and,
        with `open_data`, open the data channel. Returns the data port."""
        self.control = conn.Conn(self._open(self.port, self.source, sock), "control")
        self.connect_ack = self.expect_ack(form="value", field=120, checks={76: "Connect"})
        self.data_port = self.connect_ack.number(120)
        if open_data:
            self.open_data()
        return self.data_port

    def open_data(self):
        self.data = conn.Conn(self._open(self.data_port, self.data_source), "data")


class ListenerRole(Session):
    """Waits for a program that connects (a client, or a daemon calling back)."""

    def __init__(self, host="127.0.0.1", port=0, data_port=0, tls=None, **kw):
        super().__init__(**kw)
        self.host = conn.check_loopback(host)
        self.tls = tls
        self.wanted_data_port = data_port
        self.listener = conn.listen(self.host, port)
        self.port = self.listener.getsockname()[1]

    def _secure(self, sock):
        if self.tls is None:
            return sock
        return conn.tls_wrap(sock, self.tls.server_context(), True, self.times.tls)

    def accept(self, send_connect=True, open_data=True, timeout=None):
        """Accept the control channel; then, with `send_connect`, listen for the
        data channel, send "Connect" with its port and, with `open_data`, accept it."""
        timeout = self.times.accept if timeout is None else timeout
        sock = conn.accept(self.listener, timeout, "control listener")
        self.control = conn.Conn(self._secure(sock), "control")
        if not send_connect:
            return None
        data_listener = conn.listen(self.host, self.wanted_data_port)
        try:
            self.data_port = data_listener.getsockname()[1]
            self.ack_value(120, self.data_port, "Connect")
            if open_data:
                sock = conn.accept(data_listener, self.times.data_accept, "data listener")
                self.data = conn.Conn(self._secure(sock), "data")
        finally:
            data_listener.close()
        return self.data_port

    def shutdown(self):
        self.close()
        self.listener.close()


__all__ = ["Times", "Session", "ServerRole", "ListenerRole", "describe"]
