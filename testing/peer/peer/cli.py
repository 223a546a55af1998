"""Command line of the test peer: one conversation, scripted by steps.

    zqpeer connect HOST PORT [options] [-e STEP]... [--script FILE]
    zqpeer listen [--host H] [--port P] [--data-port D] [--port-file F] [options] [-e STEP]...
    zqpeer road backup|restore HOST PORT --command LINE --store FILE [road options]

Every packet sent or received is printed on standard output as one line
("> " sent, "< " received). The exit status is 0 when every step passed,
1 when one failed (the reason goes to standard error), 2 for a bad command line.

Steps (one per -e, or one per line of a script; "#" starts a comment; words
are split as by the shell; FIELD=VALUE gives a field, FIELD=@FILE its bytes,
FIELD=@@TEXT the text "@TEXT"):

  request TYPE [FIELD=VALUE]... [--nowait] [--denied] [--job]
                                                         send a request, read its ack (--job: one
                                                         carrying a job number, as ack-job sends)
  expect GROUP [TYPE] [FIELD=VALUE]...                   read a packet and check it
  ack [MESSAGE] | nak [MESSAGE]                          answer the last request
  ack-value FIELD VALUE [MESSAGE]                        ack carrying one number
  ack-job JOBNO [LOGICAL [MESSAGE]]                      ack carrying a job number
  ack-md4 FILE                                           ack carrying the stream checksum of FILE
  info TYPE [FIELD=VALUE]...                             send an info record
  string TEXT | error MESSAGE [VALUE [VALUE2]]           String Record / Error During Service
  keepalive SECONDS                                      send a keep-alive
  infos-until TYPE                                       read info records up to one of TYPE
  read-stream FILE | write-stream FILE                   a data stream with its flush ("-": none)
  read-stream FILE --stall SECONDS                       read nothing for SECONDS first (a slow
                                                         reader: the writer's socket fills)
  write-stream FILE --split K [--pause SECONDS]          the first flush block in two sends, its
                                                         first K bytes, then after the pause (0.5 s)
                                                         the rest (K 1-27: a pattern copy cut in
                                                         two; 0: the pattern after the pause)
  write-stream FILE --keepalive SECONDS [--pause SECONDS]
                                                         a Keep Alive after the flush request's ack,
                                                         then the flush blocks after the pause (0.5 s)
  write-stream FILE --in-flight BYTES [other options]    the stream's last BYTES after the flush
                                                         request's ack, before the flush blocks (the
                                                         request overtakes the stream's tail)
  write-stream FILE --pause-after BYTES [--pause SECONDS] [--in-flight BYTES]
                                                         the stream stops for the pause (0.5 s) after
                                                         its first BYTES bytes
  write-stream FILE --trailing BYTES [other options]     BYTES pseudo-random bytes right after the
                                                         first flush block (against the protocol)
  write-stream FILE --trailing-confirmed BYTES [...]     the same once the reader has confirmed that
                                                         block, before the Step Complete
  write-stream FILE --urgent-at BYTES [other options]    a byte of urgent data (MSG_OOB) after the
                                                         stream's first BYTES bytes (plain only)
  write-data FILE | flush                                the two halves of write-stream
  read-data FILE [COUNT]                                 COUNT raw bytes (default: the number in
                                                         field 76 of the last ack received, or
                                                         its last word, as in "STATUS SIZE")
  infos-to-file TYPE FILE                                infos-until TYPE, the texts (field 76)
                                                         of its String Records one per line in FILE
  disconnect [MESSAGE] | answer-disconnect [REPLY]       the end of a conversation
  save-profile FILE                                      the job profile of the last request
                                                         (field 150, field 151 bytes) into FILE;
                                                         without one, FILE is not written
  accept                                                 listen: the next conversation (a program
                                                         connecting again, "Connect", data channel)
  reconnect                                              connect: hang up (both channels closed, no
                                                         Disconnect) and connect again at once: the
                                                         next conversation ("Connect", data channel)
  raw HEX | fault NAME | close-mid KEEP                  fault injection on the control channel
  expect-end                                             wait for the program to close the control
                                                         channel (a packet meanwhile fails the step)
  sleep SECONDS | close
  run PROGRAM [ARG]...                                   run a program (no shell) and wait for it;
                                                         the step fails unless it exits with 0
"""

import argparse
import os
import shlex
import ssl
import subprocess
import sys
import time

from . import codec, faults, streams, vocab
from .conn import PeerError
from .session import ListenerRole, ServerRole, Times, describe
from .tlsutil import Tls


class StepError(Exception):
    pass


def _fields(words):
    values = {}
    flags = set()
    for w in words:
        if w.startswith("--"):
            flags.add(w)
            continue
        number, sep, value = w.partition("=")
        if not sep or not number.isdigit():
            raise StepError("expected FIELD=VALUE, found %r" % w)
        if value.startswith("@@"):
            value = value[1:]   # "@@" stands for a text that begins with "@"
        elif value.startswith("@"):
            with open(value[1:], "rb") as f:
                value = f.read()
        values[int(number)] = value
    return values, flags


def _text_checks(values):
    return {n: (v.decode("utf-8", "surrogateescape") if isinstance(v, bytes) else v)
            for n, v in values.items()}


def _options(words, kinds, usage):
    """The options of a step ("--name VALUE" pairs of the names in `kinds`,
    each value made by its kind) as a dict."""
    options = {}
    if len(words) % 2 != 0:
        raise StepError("usage: " + usage)
    for name, value in zip(words[::2], words[1::2]):
        if name not in kinds or name in options:
            raise StepError("usage: " + usage)
        try:
            options[name] = kinds[name](value)
        except ValueError:
            raise StepError("%s: not a number: %r" % (name, value)) from None
    return options


def _need(words, low, high, usage):
    if not low <= len(words) <= high:
        raise StepError("usage: " + usage)


def _open_out(name):
    return None if name == "-" else open(name, "wb")


def md4_text(path):
    """The inline-verification text of a file's MD4: the digest's four
    little-endian words, each as 8 hex digits, joined by "+". The digest comes
    from openssl (MD4 lives in its legacy provider)."""
    result = subprocess.run(["/usr/bin/openssl", "dgst", "-md4", "-provider", "legacy",
                             "-provider", "default", "-r", path],
                            capture_output=True, text=True, env={"PATH": "/usr/bin:/bin"})
    if result.returncode != 0:
        raise StepError("openssl dgst -md4 failed: " + result.stderr.strip())
    digest = bytes.fromhex(result.stdout.split()[0])
    return "+".join(digest[i:i + 4][::-1].hex() for i in range(0, 16, 4))


def run_step(session, line, out):
    words = shlex.split(line, comments=True)
    if not words:
        return
    op, args = words[0], words[1:]
    if op == "request":
        _need(args, 1, 999, "request TYPE [FIELD=VALUE]... [--nowait] [--denied] [--job]")
        values, flags = _fields(args[1:])
        ack = session.request(int(args[0]), values, wait="--nowait" not in flags,
                              approved="--denied" not in flags,
                              form="jn_lm" if "--job" in flags else "plain")
        session.last_ack = ack
        return ack
    if op == "expect":
        _need(args, 1, 999, "expect GROUP [TYPE] [FIELD=VALUE]...")
        rest = args[1:]
        ptype = None
        if rest and rest[0].isdigit():
            ptype, rest = int(rest[0]), rest[1:]
        values, _ = _fields(rest)
        group = args[0].upper()
        if group == "A":
            # The form of an ack is not known here: check group, type and values only.
            packet = session.read()
            if packet.group != "A" or (ptype is not None and packet.type != ptype):
                raise StepError("expected A %s, received %s" % (ptype, describe(packet)))
            for n, v in _text_checks(values).items():
                if packet.text(n) != v:
                    raise StepError("field %d is %r, expected %r" % (n, packet.text(n), v))
            return packet
        packet = session.expect(group, ptype, checks=_text_checks(values))
        if group == "R":
            session.last_request = packet
        return packet
    if op in ("ack", "nak"):
        _need(args, 0, 1, op + " [MESSAGE]")
        (session.ack if op == "ack" else session.nak)(args[0] if args else None)
        return None
    if op == "ack-value":
        _need(args, 2, 3, "ack-value FIELD VALUE [MESSAGE]")
        session.ack_value(int(args[0]), int(args[1]), args[2] if len(args) > 2 else None)
        return None
    if op == "ack-job":
        _need(args, 1, 3, "ack-job JOBNO [LOGICAL [MESSAGE]]")
        session.ack_jn_lm(int(args[0]), args[1] if len(args) > 1 else None,
                          args[2] if len(args) > 2 else None)
        return None
    if op == "ack-md4":
        _need(args, 1, 1, "ack-md4 FILE")
        session.ack(md4_text(args[0]))
        return None
    if op == "info":
        _need(args, 1, 999, "info TYPE [FIELD=VALUE]...")
        values, _ = _fields(args[1:])
        session.info(int(args[0]), values)
        return None
    if op == "string":
        _need(args, 1, 1, "string TEXT")
        session.info_string(args[0])
        return None
    if op == "error":
        _need(args, 1, 3, "error MESSAGE [VALUE [VALUE2]]")
        session.error_info(args[0], *(int(a) for a in args[1:]))
        return None
    if op == "keepalive":
        _need(args, 1, 1, "keepalive SECONDS")
        session.keepalive(int(args[0]))
        return None
    if op == "infos-until":
        _need(args, 1, 1, "infos-until TYPE")
        return session.read_infos_until(int(args[0]))
    if op == "read-stream":
        usage = "read-stream FILE [--stall SECONDS]"
        _need(args, 1, 3, usage)
        options = _options(args[1:], {"--stall": float}, usage)
        f = _open_out(args[0])
        try:
            result = session.read_stream(f if f is not None else None, options.get("--stall", 0.0))
        finally:
            if f is not None:
                f.close()
        size = result if isinstance(result, int) else len(result)
        print("= stream of %d bytes read" % size, file=out, flush=True)
        return result
    if op == "write-stream":
        usage = ("write-stream FILE [--split K | --keepalive SECONDS | --pause-after BYTES]"
                 " [--pause SECONDS] [--in-flight BYTES] [--trailing BYTES | --trailing-confirmed BYTES]"
                 " [--urgent-at BYTES]")
        _need(args, 1, 11, usage)
        options = _options(args[1:], {"--split": int, "--pause": float, "--keepalive": int,
                                      "--in-flight": int, "--pause-after": int, "--trailing": int,
                                      "--trailing-confirmed": int, "--urgent-at": int}, usage)
        split = options.get("--split")
        keepalive = options.get("--keepalive")
        in_flight = options.get("--in-flight", 0)
        pause_after = options.get("--pause-after")
        if split is not None and split < 0:
            raise StepError("write-stream: --split must not be negative")
        if in_flight < 0:
            raise StepError("write-stream: --in-flight must not be negative")
        if pause_after is not None and pause_after < 0:
            raise StepError("write-stream: --pause-after must not be negative")
        if "--trailing" in options and "--trailing-confirmed" in options:
            raise StepError("write-stream: --trailing and --trailing-confirmed go alone")
        trailing_confirmed = "--trailing-confirmed" in options
        trailing = options.get("--trailing-confirmed" if trailing_confirmed else "--trailing", 0)
        urgent_at = options.get("--urgent-at")
        if trailing < 0 or (urgent_at is not None and urgent_at < 0):
            raise StepError("write-stream: --trailing and --urgent-at must not be negative")
        if sum(o is not None for o in (split, keepalive, pause_after)) > 1:
            raise StepError("write-stream: --split, --keepalive and --pause-after go alone")
        if "--pause" in options and split is None and keepalive is None and pause_after is None:
            raise StepError("write-stream: --pause goes with --split, --keepalive or --pause-after")
        with open(args[0], "rb") as f:
            count = session.write_stream(f, split, options.get("--pause", 0.5), keepalive, in_flight,
                                         pause_after, trailing, urgent_at, trailing_confirmed)
        print("= stream of %d bytes written" % count, file=out, flush=True)
        print("= " + streams.flush_report(session), file=out, flush=True)
        return count
    if op == "write-data":
        _need(args, 1, 1, "write-data FILE")
        with open(args[0], "rb") as f:
            count = session.write_data(f)
        print("= stream of %d bytes written" % count, file=out, flush=True)
        return count
    if op == "read-data":
        return _read_data(session, args, out)
    if op == "infos-to-file":
        return _infos_to_file(session, args)
    if op == "flush":
        _need(args, 0, 0, "flush")
        result = session.flush()
        print("= " + streams.flush_report(session), file=out, flush=True)
        return result
    if op == "disconnect":
        _need(args, 0, 1, "disconnect [MESSAGE]")
        return session.disconnect(*args)
    if op == "answer-disconnect":
        _need(args, 0, 1, "answer-disconnect [REPLY]")
        return session.answer_disconnect(*args)
    if op == "save-profile":
        _need(args, 1, 1, "save-profile FILE")
        return _save_profile(session, args[0], out)
    if op == "accept":
        _need(args, 0, 0, "accept")
        if not isinstance(session, ListenerRole):
            raise StepError("accept: only a listener accepts")
        session.close()
        return session.accept()
    if op == "reconnect":
        _need(args, 0, 0, "reconnect")
        if not isinstance(session, ServerRole):
            raise StepError("reconnect: only a connecting peer connects again")
        # The data channel again when the conversation hung up had one.
        open_data = session.data is not None
        session.close()
        session.connect(open_data=open_data)
        return None
    if op == "raw":
        _need(args, 1, 1, "raw HEX")
        session.send_raw(bytes.fromhex(args[0]))
        return None
    if op == "fault":
        _need(args, 1, 1, "fault NAME (%s)" % ", ".join(sorted(faults.FAULTS)))
        make = faults.FAULTS.get(args[0])
        if make is None:
            raise StepError("unknown fault %r (%s)" % (args[0], ", ".join(sorted(faults.FAULTS))))
        session.send_raw(make())
        return None
    if op == "close-mid":
        _need(args, 1, 1, "close-mid KEEP")
        session.close_mid_packet(faults.sample_packet(), int(args[0]))
        return None
    if op == "expect-end":
        _need(args, 0, 0, "expect-end")
        session.expect_end()
        return None
    if op == "sleep":
        _need(args, 1, 1, "sleep SECONDS")
        time.sleep(float(args[0]))
        return None
    if op == "close":
        session.close()
        return None
    if op == "run":
        _need(args, 1, 999, "run PROGRAM [ARG]...")
        status = subprocess.run(args, stdin=subprocess.DEVNULL, check=False).returncode
        print("= run %s: status %d" % (args[0], status), file=out, flush=True)
        if status != 0:
            raise StepError("run %s: exit status %d" % (args[0], status))
        return None
    raise StepError("unknown step %r" % op)


def _read_data(session, args, out):
    _need(args, 1, 2, "read-data FILE [COUNT]")
    if len(args) == 2:
        count = int(args[1])
    else:
        ack = getattr(session, "last_ack", None)
        # The number is the ack's text, or its last word ("STATUS SIZE").
        words = (ack.text(76) or "").split() if ack is not None else []
        if not words or not words[-1].isdigit():
            raise StepError("read-data: no count given and the last ack carries none")
        count = int(words[-1])
    f = _open_out(args[0])
    try:
        result = streams.read_data(session, count, f)
    finally:
        if f is not None:
            f.close()
    size = result if isinstance(result, int) else len(result)
    print("= data of %d bytes read" % size, file=out, flush=True)
    return result


def _save_profile(session, path, out):
    request = getattr(session, "last_request", None)
    if request is None:
        raise StepError("save-profile: no request received yet")
    if not request.has(150) or not request.number(151, 0):
        # A job request from a plain command line carries none: nothing to
        # save, and nothing is written (a file already there stays as it is).
        print("= no job profile in the last request: %s not written" % path, file=out, flush=True)
        return None
    data = request.area(150, 151)
    with open(path, "wb") as f:
        f.write(data)
    print("= job profile of %d bytes saved" % len(data), file=out, flush=True)
    return data


def _infos_to_file(session, args):
    _need(args, 2, 2, "infos-to-file TYPE FILE")
    records = session.read_infos_until(int(args[0]))
    with open(args[1], "wb") as f:
        for packet in records:
            if packet.group == "I" and packet.type == vocab.INFO_STRING:
                f.write((packet.text(76) or "").encode("utf-8", "surrogateescape") + b"\n")
    return records


def _parser():
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("-e", dest="steps", action="append", default=[], metavar="STEP",
                        help="a step of the conversation (repeatable)")
    common.add_argument("--script", help="a file of steps, one per line")
    common.add_argument("--tls", action="store_true", help="both channels under TLS")
    common.add_argument("--cert", help="listen: the certificate to present (PEM)")
    common.add_argument("--key", help="listen: its private key (PEM)")
    common.add_argument("--ca", help="connect: verify the program's certificate against this "
                        "file (without it the certificate is not checked)")
    common.add_argument("--netpacket", type=int, default=768, help="flush block size")
    common.add_argument("--timeout", type=float, help="wait for a control packet (seconds)")
    common.add_argument("--time-divisor", type=float, default=1.0,
                        help="divide the waits of the conversation by this number (the "
                        "limits for a program that stopped answering keep a minute)")
    common.add_argument("--no-data", action="store_true", help="do not open the data channel")
    common.add_argument("-q", "--quiet", action="store_true", help="print no packet lines")
    p = argparse.ArgumentParser(prog="zqpeer", description="Test peer standing in for the "
                                "backup server.", formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog=__doc__.split("\n\n", 2)[2])
    sub = p.add_subparsers(dest="role", required=True)
    c = sub.add_parser("connect", parents=[common], help="connect to a listening program")
    c.add_argument("host")
    c.add_argument("port", type=int)
    c.add_argument("--source", help="local address of the control channel")
    c.add_argument("--data-source", help="local address of the data channel")
    lst = sub.add_parser("listen", parents=[common], help="wait for a program to connect")
    lst.add_argument("--host", default="127.0.0.1")
    lst.add_argument("--port", type=int, default=0, help="control port (0: any free port)")
    lst.add_argument("--data-port", type=int, default=0, help="data port (0: any free port)")
    lst.add_argument("--port-file", help="write the control port here once listening")
    lst.add_argument("--accept-timeout", type=float, help="wait for the program (seconds)")
    lst.add_argument("--no-connect", action="store_true",
                     help="send no \"Connect\" acknowledgement after the accept")
    _road_parser(sub, common)
    return p


def _road_parser(sub, common):
    r = sub.add_parser("road", parents=[common], help="queue a backup or restore with a listening "
                       "daemon and serve its call-back (see peer/road.py)")
    r.add_argument("kind", choices=("backup", "restore"))
    r.add_argument("host")
    r.add_argument("port", type=int)
    r.add_argument("--command", required=True, help="the agent's command line (field 99)")
    r.add_argument("--store", required=True, help="backup: the stream is stored here; "
                   "restore: the stream to send")
    r.add_argument("--include", help="a file of include-list lines sent with the job")
    r.add_argument("--options", help="field 73 (default: the key letters of the command and a blank)")
    r.add_argument("--job", type=int, default=1, help="job number (field 95)")
    r.add_argument("--dest", default="127.0.0.1", help="server address named in the job (field 78)")
    r.add_argument("--operator", help="field 126 (default root@<host name>)")
    r.add_argument("--startdir", default="/", help="field 96")
    r.add_argument("--before", default="", help="before-command (field 52)")
    r.add_argument("--after", default="", help="after-command (field 53)")
    r.add_argument("--verify", type=int, default=0, help="verify level (field 122, profile)")
    r.add_argument("--extra", default="", help="the profile's ExtraCmdStr")
    r.add_argument("--profile", help="send this job profile instead of the one made here")
    r.add_argument("--refuse", metavar="MESSAGE", help="refuse the daemon's announcement")
    r.add_argument("--checksum", choices=("md4", "wrong", "refuse"), default="md4",
                   help="answer to the checksum request")
    r.add_argument("--summary", help="write the summary records into this file")
    r.add_argument("--credential", type=int, default=0, help="job credential (field 121)")
    r.add_argument("--omit", default="", metavar="N[,N]...",
                   help="leave these fields out of the queued request (fault injection)")
    r.add_argument("--cancel-after", type=int, metavar="BYTES",
                   help="restore: send an error info after this many bytes instead of the rest")
    r.add_argument("--in-flight", type=int, default=0, metavar="BYTES",
                   help="restore: the stream's last BYTES go after the flush request's ack")
    r.add_argument("--pause-after", type=int, metavar="BYTES",
                   help="restore: the stream stops for --pause seconds after its first BYTES")
    r.add_argument("--pause", type=float, default=0.5, help="the stop of --pause-after (seconds)")
    r.add_argument("--callback-host", default="127.0.0.1")
    r.add_argument("--callback-port", type=int, help="where to wait for the call-back "
                   "(default: PORT, the daemon calls back on its own control port)")
    r.add_argument("--next", dest="next_steps", action="append", default=[], metavar="STEP",
                   help="a step of the server's next conversation, which follows the job at "
                   "once: connect to HOST PORT again and play these steps as connect's -e "
                   "(repeatable)")
    r.add_argument("--next-at", choices=("answer", "disconnect"), default="answer",
                   help="when the next conversation connects: once the job's Disconnect is "
                   "answered (default), or on its receipt, before the answer")


def _run_road(args, times, tls, trace, out):
    from .road import RoadJob, run_road
    include = []
    if args.include:
        with open(args.include) as f:
            include = [line.rstrip("\n") for line in f]
    profile = None
    if args.profile:
        with open(args.profile, "rb") as f:
            profile = f.read()
    job = RoadJob(kind=args.kind, command=args.command, store=args.store, include=include,
                  options=args.options, job=args.job, dest=args.dest, operator=args.operator,
                  startdir=args.startdir, before=args.before, after=args.after,
                  verify=args.verify, extra=args.extra, profile=profile, refuse=args.refuse,
                  checksum=args.checksum, summary=args.summary, credential=args.credential,
                  omit=tuple(int(n) for n in args.omit.split(",") if n),
                  cancel_after=args.cancel_after, in_flight=args.in_flight,
                  pause_after=args.pause_after, pause=args.pause)
    next_steps = None
    if args.next_steps:
        def next_steps(session):
            for number, line in enumerate(args.next_steps, 1):
                try:
                    run_step(session, line, out)
                except StepError as e:
                    raise PeerError("step %d (%s): %s" % (number, line.strip(), e)) from None
    return run_road(args.host, args.port, job, out, tls=tls, times=times,
                    netpacket=args.netpacket, trace=trace, callback_host=args.callback_host,
                    callback_port=args.callback_port, next_steps=next_steps,
                    next_at=args.next_at)


def _write_port_file(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    if args.role == "listen" and args.ca:
        parser.error("--ca checks the program's certificate: it goes with connect")
    if args.role in ("listen", "road") and args.tls and not (args.cert and args.key):
        parser.error("a TLS listener needs --cert and --key")
    out = sys.stdout
    steps = list(args.steps)
    if args.script:
        with open(args.script) as f:
            steps += [line.rstrip("\n") for line in f]
    times = Times().scaled(args.time_divisor)
    if args.timeout is not None:
        times.control = args.timeout
    tls = Tls(args.cert, args.key, args.ca) if args.tls else None

    def trace(direction, what):
        if not args.quiet:
            print(direction, describe(what), file=out, flush=True)

    if args.role == "road":
        try:
            return _run_road(args, times, tls, trace, out)
        except (PeerError, codec.CodecError, OSError, ssl.SSLError, ValueError) as e:
            print("zqpeer: road: %s" % e, file=sys.stderr)
            return 1

    session = None
    try:
        if args.role == "connect":
            session = ServerRole(args.host, args.port, tls=tls, source=args.source,
                                 data_source=args.data_source, times=times,
                                 netpacket=args.netpacket, trace=trace)
            session.connect(open_data=not args.no_data)
        else:
            if args.accept_timeout is not None:
                times.accept = args.accept_timeout
            session = ListenerRole(args.host, args.port, args.data_port, tls=tls, times=times,
                                   netpacket=args.netpacket, trace=trace)
            print("listening %s %d" % (session.host, session.port), file=out, flush=True)
            if args.port_file:
                _write_port_file(args.port_file, session.port)
            session.accept(send_connect=not args.no_connect, open_data=not args.no_data)
        number = 0
        for number, line in enumerate(steps, 1):
            try:
                run_step(session, line, out)
            except (StepError, PeerError, codec.CodecError, OSError, ssl.SSLError,
                    ValueError) as e:
                print("zqpeer: step %d (%s): %s" % (number, line.strip(), e), file=sys.stderr)
                return 1
        return 0
    except (PeerError, codec.CodecError, OSError, ssl.SSLError, ValueError) as e:
        print("zqpeer: %s: %s" % (args.role, e), file=sys.stderr)
        return 1
    finally:
        if session is not None:
            if isinstance(session, ListenerRole):
                session.shutdown()
            else:
                session.close()

