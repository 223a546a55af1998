"""Helpers of the peer's self-tests: certificates and two peers in one process."""

import atexit
import shutil
import socket
import tempfile
import threading

from peer import ListenerRole, ServerRole, Times, make_certificate

_certs = {}
_dir = None


def certificate(name):
    """(certfile, keyfile) of a self-signed certificate made once per run."""
    global _dir
    if name not in _certs:
        if _dir is None:
            _dir = tempfile.mkdtemp(prefix="peer-certs-")
            atexit.register(shutil.rmtree, _dir, True)
        _certs[name] = make_certificate(_dir, name)
    return _certs[name]


def fast_times(**kw):
    """Short limits so that failures show quickly; waits that succeed stay short anyway."""
    values = dict(accept=10, control=10, data_accept=10, tls=10, data_idle=10, flush_ack=10,
                  flush_block=2, drain_quiet=0.1, step_wait=10)
    values.update(kw)
    return Times(**values)


class Outcome:
    def __init__(self):
        self.result = None
        self.error = None

    def get(self):
        if self.error is not None:
            raise self.error
        return self.result


def converse(listener_part, server_part, listener_kw=None, server_kw=None, connect=True,
             accept=True):
    """Run `listener_part(listener)` in a thread and `server_part(server)` here,
    the server role connecting to the listener (`connect`), the listener
    accepting it (`accept`) first. Returns both Outcomes."""
    listener_kw = dict(listener_kw or {})
    server_kw = dict(server_kw or {})
    listener_kw.setdefault("times", fast_times())
    server_kw.setdefault("times", fast_times())
    listener = ListenerRole(**listener_kw)
    lout, sout = Outcome(), Outcome()

    def run_listener():
        try:
            if accept:
                listener.accept()
            lout.result = listener_part(listener)
        except Exception as e:  # handed to the test thread
            lout.error = e
            listener.close()

    thread = threading.Thread(target=run_listener, daemon=True)
    thread.start()
    server = ServerRole("127.0.0.1", listener.port, **server_kw)
    try:
        if connect:
            server.connect()
        sout.result = server_part(server)
    except Exception as e:
        sout.error = e
        # End the listener's waits at once: its accept and its reads.
        server.close()
        try:
            listener.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    finally:
        thread.join(60)
        server.close()
        listener.shutdown()
    if thread.is_alive():
        raise AssertionError("listener did not finish")
    return lout, sout
