"""Sockets of the two channels: loopback and test-network addresses only,
optional TLS, buffered reads with deadlines, and control packets read strictly
from the byte stream."""

import ipaddress
import select
import socket
import ssl
import time

from . import codec

LOOPBACK = ipaddress.ip_network("127.0.0.0/8")
# TEST-NET-1: the addresses of the two hosts that testing/servernet joins
# inside private namespaces; no real network uses them.
TEST_NET = ipaddress.ip_network("192.0.2.0/24")


class PeerError(Exception):
    """Base of the conversation errors."""


class PeerTimeout(PeerError):
    pass


class ConnectionClosed(PeerError):
    pass


class TlsError(PeerError):
    pass


class ConversationError(PeerError):
    """The other side sent something that the conversation does not allow here."""

    def __init__(self, message, packet=None):
        super().__init__(message)
        self.packet = packet


class ErrorInfo(ConversationError):
    """The other side sent an Error During Service info."""


def _servernet_only():
    """True when this network namespace has no interface besides loopback and
    the ends of testing/servernet's pair."""
    try:
        with open("/proc/self/net/dev") as f:
            names = [line.split(":", 1)[0].strip() for line in f.readlines()[2:]]
    except OSError:
        return False
    return all(n in ("lo", "zqclient0", "zqserver0") for n in names)


def check_loopback(host):
    """The address itself when it is a numeric address in 127.0.0.0/8, or in
    192.0.2.0/24 inside the private namespaces of testing/servernet."""
    try:
        addr = ipaddress.IPv4Address(host)
    except ValueError:
        raise ValueError("%r is not a numeric IPv4 address" % (host,)) from None
    if addr not in LOOPBACK and not (addr in TEST_NET and _servernet_only()):
        raise ValueError("%s is outside 127.0.0.0/8 (and 192.0.2.0/24 inside testing/servernet)" % host)
    return str(addr)


def _deadline(timeout):
    return None if timeout is None else time.monotonic() + timeout


def _remaining(deadline):
    if deadline is None:
        return None
    return max(0.0, deadline - time.monotonic())


# The most a close reads of what has arrived before it closes.
CLOSE_READ_LIMIT = 16 << 20


class Conn:
    """One connected socket (plain or TLS) with a read buffer."""

    def __init__(self, sock, name):
        self.sock = sock
        self.name = name
        self.rbuf = bytearray()
        self.eof = False
        self.error = None
        self.peer = sock.getpeername()

    @property
    def is_tls(self):
        return isinstance(self.sock, ssl.SSLSocket)

    def fileno(self):
        return self.sock.fileno()

    def _tls_pending(self):
        return self.is_tls and self.sock.fileno() >= 0 and self.sock.pending() > 0

    def fill(self, limit=None):
        """Read whatever has arrived, without waiting (with `limit`, stop once
        that many bytes were read). Returns the byte count."""
        got = 0
        self.sock.settimeout(0)
        try:
            while not self.eof and (limit is None or got < limit):
                try:
                    chunk = self.sock.recv(65536)
                except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError,
                        InterruptedError):
                    break
                except ssl.SSLZeroReturnError:
                    chunk = b""
                except (ConnectionError, ssl.SSLError) as e:
                    self.error = e
                    chunk = b""
                if not chunk:
                    self.eof = True
                    break
                self.rbuf += chunk
                got += len(chunk)
        finally:
            if self.sock.fileno() >= 0:
                self.sock.settimeout(None)
        return got

    def wait(self, deadline, limit=None):
        """Wait for new bytes (or the end of the stream) and buffer them (with
        `limit`, at most about that many); False when the deadline passed
        first."""
        while not self.eof:
            if self._tls_pending() and self.fill(limit):
                return True
            remaining = _remaining(deadline)
            if remaining is not None and remaining <= 0:
                return False
            r, _, _ = select.select([self.sock], [], [], remaining)
            if r and (self.fill(limit) or self.eof):
                return True
        return True

    def recv_into(self, view):
        """Receive into the writable buffer `view` without waiting, bytes already
        buffered first. Returns the count, 0 at the end of the stream, None when
        nothing is there now."""
        if self.rbuf:
            n = min(len(self.rbuf), len(view))
            view[:n] = self.rbuf[:n]
            del self.rbuf[:n]
            return n
        if self.eof:
            return 0
        try:
            if self.is_tls:
                self.sock.settimeout(0)
                try:
                    n = self.sock.recv_into(view)
                finally:
                    if self.sock.fileno() >= 0:
                        self.sock.settimeout(None)
            else:
                n = self.sock.recv_into(view, len(view), socket.MSG_DONTWAIT)
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError, InterruptedError):
            return None
        except ssl.SSLZeroReturnError:
            n = 0
        except (ConnectionError, ssl.SSLError) as e:
            self.error = e
            n = 0
        if n == 0:
            self.eof = True
        return n

    def take(self, n=None):
        if n is None:
            n = len(self.rbuf)
        data = bytes(self.rbuf[:n])
        del self.rbuf[:n]
        return data

    def recv_some(self, timeout):
        """Some bytes, b"" at the end of the stream; PeerTimeout when none came."""
        if not self.rbuf and not self.eof and not self.wait(_deadline(timeout)):
            raise PeerTimeout("%s channel: nothing received in %.1f s" % (self.name, timeout))
        return self.take()

    def packet_ready(self):
        """True when a whole packet is buffered (checking the header as it comes)."""
        length = codec.check_header_start(self.rbuf)
        return length is not None and len(self.rbuf) >= length

    def read_packet(self, timeout):
        """Read one control packet within `timeout` seconds and decode it."""
        deadline = _deadline(timeout)
        while True:
            try:
                length = codec.check_header_start(self.rbuf)
            except codec.DecodeError as e:
                raise codec.DecodeError("%s channel: %s (received %r)" % (
                    self.name, e, bytes(self.rbuf[:16]))) from None
            if length is not None and len(self.rbuf) >= length:
                return codec.decode_packet(self.take(length))
            if self.eof:
                what = "inside a packet after %d bytes" % len(self.rbuf) if self.rbuf else ""
                raise ConnectionClosed(("%s channel closed %s" % (self.name, what)).strip()
                                       + (" (%s)" % self.error if self.error else ""))
            if not self.wait(deadline):
                raise PeerTimeout("%s channel: no whole packet in %.1f s (%d bytes buffered)"
                                  % (self.name, timeout, len(self.rbuf)))

    def send(self, data, timeout=60.0):
        self.sock.settimeout(timeout)
        try:
            self.sock.sendall(data)
        except socket.timeout:
            raise PeerTimeout("%s channel: send blocked for %.1f s" % (self.name, timeout)) from None
        except (ConnectionError, ssl.SSLError) as e:
            raise ConnectionClosed("%s channel: send failed: %s" % (self.name, e)) from None
        finally:
            if self.sock.fileno() >= 0:
                self.sock.settimeout(None)

    def close(self):
        if self.sock.fileno() < 0:
            return
        # Unread bytes would turn the close into a reset, which can destroy
        # what the other side has not read yet. A sender that never pauses
        # (an agent streaming without end) is not waited for: after
        # CLOSE_READ_LIMIT bytes the close goes ahead.
        if not self.eof:
            try:
                self.fill(CLOSE_READ_LIMIT)
            except OSError:
                pass
        if self.is_tls:
            # Send the TLS close alert without waiting for the other side's.
            self.sock.settimeout(0)
            try:
                self.sock.unwrap()
            except (OSError, ValueError):
                pass
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def wait_any(conns, timeout):
    """Wait until some of `conns` receive new bytes or reach their end; returns
    those (their bytes buffered), or [] when `timeout` seconds passed."""
    conns = [c for c in conns if c is not None]
    ended = [c for c in conns if c.eof]
    if ended:
        return ended
    ready = [c for c in conns if c._tls_pending() and c.fill()]
    if ready:
        return ready
    deadline = _deadline(timeout)
    while True:
        r, _, _ = select.select([c.sock for c in conns], [], [], _remaining(deadline))
        ready = [c for c in conns if c.sock in r and (c.fill() or c.eof)]
        if ready or (deadline is not None and time.monotonic() >= deadline):
            return ready


def wait_readable(conns, timeout):
    """Wait until some of `conns` can be read (bytes or the end of the stream)
    without reading them; returns those, or [] when `timeout` seconds passed.
    Bytes already buffered are the caller's to use first."""
    conns = [c for c in conns if c is not None]
    ready = [c for c in conns if c.eof or c._tls_pending()]
    if ready:
        return ready
    r, _, _ = select.select([c.sock for c in conns], [], [], timeout)
    return [c for c in conns if c.sock in r]


def tls_wrap(sock, context, server_side, timeout):
    sock.settimeout(timeout)
    try:
        wrapped = context.wrap_socket(sock, server_side=server_side)
    except (ssl.SSLError, OSError) as e:
        sock.close()
        raise TlsError("TLS handshake failed: %s" % e) from None
    wrapped.settimeout(None)
    return wrapped


def connect(host, port, timeout, source=None):
    """A TCP connection to host:port, bound to `source` when given."""
    host = check_loopback(host)
    if source is not None:
        source = check_loopback(source)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        if source is not None:
            sock.bind((source, 0))
        sock.settimeout(timeout)
        sock.connect((host, port))
    except socket.timeout:
        sock.close()
        raise PeerTimeout("connect to %s:%d timed out" % (host, port)) from None
    except OSError as e:
        sock.close()
        raise ConnectionClosed("connect to %s:%d failed: %s" % (host, port, e)) from None
    sock.settimeout(None)
    return sock


def listen(host, port):
    host = check_loopback(host)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    sock.listen(4)
    return sock


def accept(listener, timeout, what):
    listener.settimeout(timeout)
    try:
        sock, _ = listener.accept()
    except socket.timeout:
        raise PeerTimeout("%s: no connection in %.1f s" % (what, timeout)) from None
    sock.settimeout(None)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock
