"""Drives a listening program: sends a request on the control channel before
it opens the data channel, opens the data channel late, reads the ack of the
request and disconnects. Exit 0 when the conversation went as expected.

    late_data.py PEER_DIR PORT plain|tls DELAY_SECONDS DIVISOR
"""
import sys
import time

sys.path.insert(0, sys.argv[1])
from peer import ServerRole, Times, Tls  # noqa: E402

port = int(sys.argv[2])
tls = Tls() if sys.argv[3] == "tls" else None
delay = float(sys.argv[4])
divisor = float(sys.argv[5])

srv = ServerRole("127.0.0.1", port, tls=tls, times=Times().scaled(divisor))
srv.connect(open_data=False)
srv.request(55, wait=False)
time.sleep(delay)
srv.open_data()
srv.expect_ack()
srv.disconnect()
print("late data: done")
