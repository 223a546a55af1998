"""Data streams and the flush that ends them.

The writer sends its data on the data channel, then the request "To Send Flush
Block" (8, field 70 = 1) on the control channel, waits for its ack, and writes
flush blocks (the 28-byte pattern repeated over one packet size) until the
reader's Step Complete arrives; it then sends its own Step Complete.

The reader acks the flush request with "ok"; the stream ends at the first copy
of the pattern in what arrives from then on (the held-back end of what came
before included). The reader sends Step Complete "RR: Flush Received", drops
what else arrives until the data channel is quiet, and waits for the writer's
Step Complete. Keep-alives are noted and stretch the waits; an error info
ends the stream with ErrorInfo.
"""

import random
import socket
import time

from . import conn, shapes, vocab
from .conn import ConnectionClosed, ConversationError, ErrorInfo, PeerTimeout


def _pattern():
    # Built from pieces so that no file holds the pattern whole: a stream that
    # carries such a file would end early.
    return "".join(["**Trov Flush", " Block Pattern**"]).encode("ascii")


FLUSH_PATTERN = _pattern()
FLUSH_PATTERN_LENGTH = 28
assert len(FLUSH_PATTERN) == FLUSH_PATTERN_LENGTH

READER_STEP_TEXT = "RR: Flush Received"
WRITER_STEP_TEXT = "CloseBackup Flush was success"


def flush_block(netpacket):
    """One flush block: the pattern repeated from its first byte, cut at `netpacket`."""
    copies = netpacket // FLUSH_PATTERN_LENGTH + 1
    return (FLUSH_PATTERN * copies)[:netpacket]


def _control_packet_in_data_phase(session, packet, flush_allowed, confirmation_allowed):
    """Act on a control packet that came during a stream. Returns True for a
    flush request (already acknowledged). With `confirmation_allowed` (the
    stream's tail written after the flush request's ack), the reader's Step
    Complete is noted in session.reader_confirmed: a reader may confirm the
    flush as soon as the bytes it has end as a flush block does."""
    if packet.group == "I" and packet.type == vocab.INFO_KEEP_ALIVE:
        shapes.check_shape(packet)
        session.note_keepalive(packet)
        return False
    if confirmation_allowed and packet.group == "I" and packet.type == vocab.INFO_STEP_COMPLETE:
        shapes.check_shape(packet)
        session.reader_confirmed = True
        return False
    if packet.group == "I" and packet.type == vocab.INFO_ERROR:
        raise ErrorInfo("error info during the stream: %s" % packet.text(76), packet)
    if flush_allowed and packet.group == "R" and packet.type == vocab.REQ_FLUSH:
        shapes.check_shape(packet)
        session.ack("ok")
        return True
    from .session import describe
    raise ConversationError("unexpected packet during the stream: %s" % describe(packet), packet)


def _pending_control(session, flush_allowed=False, confirmation_allowed=False):
    """Handle every whole control packet already received; True if one was a flush request."""
    ctrl = session.control
    flush = False
    while ctrl.packet_ready():
        packet = ctrl.read_packet(0)
        session._trace("<", packet)
        flush |= _control_packet_in_data_phase(session, packet, flush_allowed, confirmation_allowed)
    if ctrl.eof:
        raise ConnectionClosed("control channel closed during the stream"
                               + (" inside a packet" if ctrl.rbuf else ""))
    return flush


# The reader's receive buffer and the writer's piece: large, so that the
# peer keeps up with a program that sends at the speed of loopback whatever
# its packet size (what crosses the wire does not depend on them).
READ_BUFFER = 1 << 20
WRITE_PIECE = 1 << 20


class _Sink:
    def __init__(self, out):
        self.out = out
        self.buf = bytearray() if out is None else None
        self.count = 0

    def write(self, data):
        if len(data):
            self.count += len(data)
            if self.out is None:
                self.buf += data
            else:
                self.out.write(data)

    def result(self):
        return bytes(self.buf) if self.out is None else self.count


def read_stream(session, out=None, stall=0.0):
    """Read the other side's stream up to the flush pattern and answer the
    flush. Returns the stream's bytes, or their count when written to `out`.
    Notes in session.stream_seconds the time from the start to the pattern.
    With `stall`, nothing is read for that many seconds first (a slow reader:
    the writer's socket fills)."""
    times = session.times
    data = session.data
    sink = _Sink(out)
    if stall > 0:
        time.sleep(stall)
    buf = bytearray(READ_BUFFER)
    view = memoryview(buf)
    tail = FLUSH_PATTERN_LENGTH - 1
    held = 0                # bytes at the start of buf not yet known to be stream data
    found = False           # the pattern arrived; whatever follows it is dropped
    flushing = False
    started = time.monotonic()
    ended = None
    deadline = started + times.data_idle
    control_ready = True
    while True:
        # Act on every control packet received, take what the data channel
        # has (a bounded amount, so that the control channel is seen during a
        # long stream too), then wait for more on either.
        if control_ready:
            session.control.fill()
        kept = len(session.keepalives)
        flushing |= _pending_control(session, flush_allowed=not flushing)
        if len(session.keepalives) > kept:
            extend = session.keepalives[-1] / times.divisor
            deadline = max(deadline, time.monotonic() + extend)
        drained = False
        for _ in range(64):
            n = data.recv_into(view[held:] if not found else view)
            if not n:
                drained = True
                break
            deadline = time.monotonic() + times.data_idle
            if found:
                continue
            end = held + n
            # The writer sends flush blocks only after the flush request's
            # ack: what came before it is stream data through and through.
            at = buf.find(FLUSH_PATTERN, 0, end) if flushing else -1
            if at >= 0:
                sink.write(view[:at])
                found = True
                ended = time.monotonic()
                continue
            # Everything but a possible start of the pattern is stream data.
            release = end - tail
            if release > 0:
                sink.write(view[:release])
                buf[:tail] = buf[release:end]
                held = tail
            else:
                held = end
        if data.eof and not found:
            _closed_early(session, sink.count + held)
        if flushing and found:
            break
        if not drained:
            control_ready = True
            continue
        watched = [session.control] if data.eof else [session.control, data]
        ready = conn.wait_readable(watched, max(0.0, deadline - time.monotonic()))
        if not ready:
            raise PeerTimeout("stream: nothing received for %.1f s (%d bytes so far)"
                              % (times.data_idle, sink.count + held))
        control_ready = session.control in ready
    session.stream_seconds = ended - started
    session.step_complete(READER_STEP_TEXT)
    dropped = _drain(data, times.drain_quiet)
    session.last_drained = dropped
    session.expect_info(vocab.INFO_STEP_COMPLETE, times.step_wait)
    return sink.result()


def _closed_early(session, count):
    # An error info sent just before the close says more than the close.
    try:
        packet = session.read(session.times.drain_quiet)
    except (PeerTimeout, ConnectionClosed):
        packet = None
    if packet is not None and packet.group == "I" and packet.type == vocab.INFO_ERROR:
        raise ErrorInfo("error info during the stream: %s" % packet.text(76), packet)
    raise ConnectionClosed("data channel closed before the flush pattern (%d bytes received)"
                           % count)


def _drain(data, quiet):
    """Drop data until none arrives for `quiet` seconds or the channel ends."""
    dropped = 0
    while not data.eof:
        if not data.wait(time.monotonic() + quiet):
            break
        dropped += len(data.take())
    return dropped


def _chunks(source, size):
    if hasattr(source, "read"):
        while True:
            chunk = source.read(size)
            if not chunk:
                return
            yield chunk
    else:
        source = memoryview(bytes(source))
        for i in range(0, len(source), size):
            yield source[i:i + size]


def send_urgent(session):
    """One byte of urgent data (MSG_OOB) on the data channel: no byte of the
    stream (a reader's receive leaves it out). Plain channels only."""
    if session.data.is_tls:
        raise ConversationError("urgent data needs a plain data channel")
    session.data.sock.send(b"!", socket.MSG_OOB)


def write_data(session, source, pause=None, confirmation_allowed=False, urgent_at=None):
    """Write stream data (bytes or a binary file) in large pieces, watching the
    control channel for error infos and keep-alives between them (and, with
    `confirmation_allowed`, the reader's Step Complete). With `pause`
    (OFFSET, SECONDS), the data stops for SECONDS after its first OFFSET
    bytes; with `urgent_at` (OFFSET), a byte of urgent data (MSG_OOB) goes
    after its first OFFSET bytes. Returns the byte count."""
    count = 0
    at, seconds = pause if pause is not None else (None, 0.0)
    for chunk in _chunks(source, max(session.netpacket, WRITE_PIECE)):
        session.control.fill()
        _pending_control(session, confirmation_allowed=confirmation_allowed)
        # The offsets within the chunk where something else happens.
        stops = sorted(set(o - count for o in (at, urgent_at)
                           if o is not None and count <= o < count + len(chunk)))
        done = 0
        for stop in stops:
            session.data.send(chunk[done:stop])
            done = stop
            if count + stop == urgent_at:
                send_urgent(session)
                urgent_at = None
            if count + stop == at:
                time.sleep(seconds)
                at = None
        session.data.send(chunk[done:])
        count += len(chunk)
    if urgent_at is not None and urgent_at == count:
        send_urgent(session)
    if at is not None and at == count:
        time.sleep(seconds)
    return count


def send_flush(session, split=None, pause=0.5, keepalive=None, tail=None, tail_pause=None,
               trailing=0, tail_urgent=None, trailing_confirmed=False):
    """End the written stream: flush request, its ack, flush blocks until the
    reader's Step Complete, then this side's Step Complete. Returns the time
    (time.monotonic()) at which the reader's Step Complete arrived.

    With `split`, the first block goes in two sends with a pause of `pause`
    seconds between them: its first `split` bytes (a pattern copy cut in two
    for 1 to 27), then the rest (0: the pattern arrives after the pause, at
    the start of what the reader receives next). With `keepalive`, a Keep
    Alive of that many seconds follows the flush request's ack, and the
    blocks follow it after `pause` seconds. With `tail` (bytes), those last
    bytes of the stream go after the flush request's ack, before the blocks:
    the reader learns of the flush while they are still on their way, as it
    does when the request overtakes the stream's last bytes in flight (and
    `tail_pause`, (OFFSET, SECONDS), stops them for SECONDS after their first
    OFFSET bytes). The reader may confirm the flush while they go (where they
    end with what may be a block); the confirmation then counts once the
    first block is written, as it would for a writer that reads it only
    after that block. `tail_urgent` (OFFSET) sends a byte of urgent data
    after the tail's first OFFSET bytes. With `trailing`, that many
    pseudo-random bytes follow the first block at once (in the same send): a
    writer against the protocol, which sends nothing after its block; with
    `trailing_confirmed` they go only once the reader has confirmed that
    block, before this side's Step Complete."""
    times = session.times
    session.request(vocab.REQ_FLUSH, {70: 1}, wait=False)
    session.expect_ack(timeout=times.flush_ack)
    keepalives = len(session.keepalives)
    session.reader_confirmed = False
    if tail:
        write_data(session, tail, tail_pause, confirmation_allowed=True, urgent_at=tail_urgent)
    if keepalive is not None:
        session.keepalive(keepalive)
        time.sleep(pause)
    block = flush_block(session.netpacket)
    session.flush_blocks = 0
    session.flush_seconds = None
    first = None
    for i in range(times.flush_blocks):
        if i == 0 and split is not None:
            if split > 0:
                session.data.send(block[:split])
                first = session.flush_started = time.monotonic()
            time.sleep(pause)
            session.data.send(block[split:])
        elif i == 0 and trailing > 0 and not trailing_confirmed:
            session.data.send(block + random.Random(trailing).randbytes(trailing))
        else:
            session.data.send(block)
        if first is None:
            first = time.monotonic()
            session.flush_started = first
        session.flush_blocks += 1
        if not session.reader_confirmed:
            try:
                session.expect_info(vocab.INFO_STEP_COMPLETE, times.flush_block)
            except PeerTimeout:
                continue
        received = time.monotonic()
        if trailing > 0 and trailing_confirmed:
            session.data.send(random.Random(trailing).randbytes(trailing))
        session.flush_seconds = received - first
        session.flush_keepalives = len(session.keepalives) - keepalives
        session.step_complete(WRITER_STEP_TEXT)
        return received
    raise ConversationError("no Step Complete after %d flush blocks" % times.flush_blocks)


def flush_report(session):
    """The "= " line that says how the last flush written ended: the blocks
    sent, the seconds from the first block's first byte to the reader's Step
    Complete, and the keep-alives read from the flush request's
    acknowledgement to that Step Complete."""
    return ("flush of %d bytes: %d blocks, Step Complete %.3f s after the first, %d keep-alives"
            % (session.netpacket, session.flush_blocks, session.flush_seconds,
               session.flush_keepalives))


def read_data(session, count, out=None):
    """Read exactly `count` bytes of raw data (no flush pattern ends them).
    Only the data channel is watched: control packets that the other side
    sends after its data stay for the next steps, whichever socket delivers
    first. When the data stops, a pending error info is reported. Returns the
    bytes, or their count when written to `out`."""
    times = session.times
    data = session.data
    sink = _Sink(out)
    while sink.count < count:
        chunk = data.take(count - sink.count)
        if chunk:
            sink.write(chunk)
            continue
        if data.eof:
            raise ConnectionClosed("data channel closed after %d of %d bytes" % (sink.count, count))
        # Only what the count needs: a sender faster than this reader must
        # not keep it reading past the count.
        if not data.wait(time.monotonic() + times.data_idle, count - sink.count):
            session.control.fill()
            if session.control.packet_ready():
                packet = session.control.read_packet(0)
                session._trace("<", packet)
                if packet.group == "I" and packet.type == vocab.INFO_ERROR:
                    raise ErrorInfo("error info during the data: %s" % packet.text(76), packet)
            raise PeerTimeout("data: nothing received for %.1f s (%d of %d bytes)"
                              % (times.data_idle, sink.count, count))
    return sink.result()
