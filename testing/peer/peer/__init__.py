"""Test peer standing in for the backup server.

codec   control packet layout, encoder and strict decoder
shapes  field tables of requests, infos and acks: builders and checks
vocab   names of the packet types
conn    sockets of the channels (loopback only, optional TLS)
session the two roles: ServerRole (connects), ListenerRole (accepts)
streams data streams and the flush that ends them
faults  broken packets for fault injection
tlsutil TLS contexts and test certificates
cli     the command line (python3 -m peer, or testing/peer/zqpeer)
"""

from .codec import CodecError, DecodeError, Packet, decode_packet, encode_packet
from .conn import (ConnectionClosed, ConversationError, ErrorInfo, PeerError, PeerTimeout,
                   TlsError)
from .session import ListenerRole, ServerRole, Session, Times, describe
from .shapes import BuildError, ShapeError, build_info, build_request, check_shape
from .streams import FLUSH_PATTERN, flush_block
from .tlsutil import Tls, make_certificate

__all__ = [
    "CodecError", "DecodeError", "Packet", "decode_packet", "encode_packet",
    "ConnectionClosed", "ConversationError", "ErrorInfo", "PeerError", "PeerTimeout", "TlsError",
    "ListenerRole", "ServerRole", "Session", "Times", "describe",
    "BuildError", "ShapeError", "build_info", "build_request", "check_shape",
    "FLUSH_PATTERN", "flush_block", "Tls", "make_certificate",
]
