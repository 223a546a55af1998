"""TLS contexts of the two roles and test certificates made with openssl(1)."""

import os
import shutil
import ssl
import subprocess


class Tls:
    """TLS settings of a peer.

    certfile/keyfile: the certificate a listening peer presents. cafile: for
    a connecting peer, the program's certificate must verify against it;
    without it the certificate is not checked, as the programs' own
    connecting side does not check it either.
    """

    def __init__(self, certfile=None, keyfile=None, cafile=None):
        self.certfile = certfile
        self.keyfile = keyfile
        self.cafile = cafile

    def server_context(self):
        if not self.certfile or not self.keyfile:
            raise ValueError("a TLS listener needs a certificate and a key")
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.certfile, self.keyfile)
        return ctx

    def client_context(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        if self.cafile:
            ctx.verify_mode = ssl.CERT_REQUIRED
            ctx.load_verify_locations(self.cafile)
        else:
            ctx.verify_mode = ssl.CERT_NONE
        return ctx


def find_openssl():
    path = shutil.which("openssl", path="/usr/bin:/bin:/usr/local/bin")
    if path is None:
        raise FileNotFoundError("openssl(1) is not installed")
    return path


def make_certificate(directory, name="peer", common_name="127.0.0.1", days=2):
    """Make a self-signed certificate and its key in `directory` with
    `openssl req -x509`; returns (certfile, keyfile)."""
    cert = os.path.join(directory, name + ".crt")
    key = os.path.join(directory, name + ".key")
    cmd = [find_openssl(), "req", "-x509", "-newkey", "rsa:2048", "-nodes",
           "-keyout", key, "-out", cert, "-days", str(days),
           "-subj", "/CN=" + common_name,
           "-addext", "subjectAltName=IP:" + common_name]
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
    subprocess.run(cmd, check=True, env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, close_fds=True)
    os.chmod(key, 0o600)
    return cert, key
