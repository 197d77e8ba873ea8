#!/usr/bin/python3
"""A timestamp service for the tests: `openssl ts -reply` behind HTTP on 127.0.0.1.

Usage: tsa_server.py DIR [MAX_REQUESTS] [--issuer CERT KEY [--chain PEM] [--ca-config CNF]]
                     [--ocsp-url URL] [--crl-url URL]

Makes its own test CA (DIR/tsa-ca.pem) and the service certificate (extended key
usage critical timeStamping) when they are missing. With --issuer the service
certificate is issued by that CA instead; DIR/tsa-ca.pem is then a copy of --chain
(the issuer's chain up to its root, which the tokens carry), and --ca-config names
the issuer's `openssl ca` configuration, whose index gets the certificate so that
an OCSP responder on that index knows it. --ocsp-url and --crl-url go into the
service certificate (AIA OCSP, CRL distribution point). Prints "port N" once it
listens, answers at most MAX_REQUESTS requests (default 50; later ones get 503)
and ends when its standard input closes. The path chooses the answer:
  /good            a proper reply
  /wrong-imprint   a reply over another digest
  /wrong-nonce     a reply with another nonce
  /bad-status      status "rejection" without a token
  /empty           HTTP 200 without a body
  /garbage         HTTP 200 with bytes that are no reply
  /http-error      HTTP 500
  /silent          no answer at all (until the service ends)
  /slow            a proper reply after 0.3 s
Each request's path is appended to DIR/requests, one line each.
"""

import argparse
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_pki(d, opts):
    if os.path.exists(os.path.join(d, "tsa.pem")):
        return
    p = lambda n: os.path.join(d, n)
    tsa_ext = ("[tsa]\nbasicConstraints = critical, CA:false\nkeyUsage = critical, digitalSignature\n"
               "extendedKeyUsage = critical, timeStamping\nsubjectKeyIdentifier = hash\n"
               "authorityKeyIdentifier = keyid:always\n")
    if opts.ocsp_url:
        tsa_ext += f"authorityInfoAccess = OCSP;URI:{opts.ocsp_url}\n"
    if opts.crl_url:
        tsa_ext += f"crlDistributionPoints = URI:{opts.crl_url}\n"
    with open(p("ext.cnf"), "w") as f:
        f.write("[ca]\nbasicConstraints = critical, CA:true\nkeyUsage = critical, keyCertSign, cRLSign\n"
                "subjectKeyIdentifier = hash\n" + tsa_ext)
    ec = ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"]
    if opts.issuer:
        ca_cert, ca_key = opts.issuer
        shutil.copyfile(opts.chain or ca_cert, p("tsa-ca.pem"))
    else:
        ca_cert, ca_key = p("tsa-ca.pem"), p("ca.key")
        openssl("genpkey", *ec, "-out", ca_key)
        openssl("req", "-new", "-x509", "-key", ca_key, "-subj", "/C=DE/O=Quillmark Test/CN=Quillmark Test TSA Root",
                "-days", "3650", "-config", p("ext.cnf"), "-extensions", "ca", "-out", ca_cert)
    openssl("genpkey", *ec, "-out", p("tsa.key"))
    openssl("req", "-new", "-key", p("tsa.key"), "-subj", "/C=DE/O=Quillmark Test/CN=Quillmark Test TSA",
            "-out", p("tsa.csr"))
    # Not beyond a demo intermediate's own five years.
    openssl("x509", "-req", "-in", p("tsa.csr"), "-CA", ca_cert, "-CAkey", ca_key,
            "-days", "365" if opts.issuer else "3650",
            "-set_serial", "0x" + os.urandom(8).hex(), "-extfile", p("ext.cnf"), "-extensions", "tsa",
            "-out", p("tsa.pem"))
    if opts.ca_config:
        openssl("ca", "-config", opts.ca_config, "-valid", p("tsa.pem"))
    with open(p("serial"), "w") as f:
        f.write("01\n")
    with open(p("ts.cnf"), "w") as f:
        f.write(f"""[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {p("serial")}
crypto_device = builtin
signer_cert = {p("tsa.pem")}
certs = {p("tsa-ca.pem")}
signer_key = {p("tsa.key")}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
""")


def tlv(b, i):
    """Tag, content start and content length of the DER element at i."""
    length, head = b[i + 1], 2
    if length & 0x80:
        n = length & 0x7F
        length, head = int.from_bytes(b[i + 2:i + 2 + n], "big"), 2 + n
    return b[i], i + head, length


def flip(query, what):
    """The query with the last byte of its hashed message or of its nonce changed."""
    q = bytearray(query)
    _, i, _ = tlv(q, 0)
    _, s, l = tlv(q, i)  # version
    i = s + l
    _, s, l = tlv(q, i)  # messageImprint
    if what == "imprint":
        _, s2, l2 = tlv(q, s)  # hashAlgorithm
        _, s3, l3 = tlv(q, s2 + l2)  # hashedMessage
        q[s3 + l3 - 1] ^= 0x01
        return bytes(q)
    i = s + l
    while i < len(q):
        tag, s, l = tlv(q, i)
        if tag == 0x02:  # nonce
            q[s + l - 1] ^= 0x01
            break
        i = s + l
    return bytes(q)


class Service(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, folder, max_requests):
        super().__init__(("127.0.0.1", 0), Handler)
        self.folder, self.left = folder, max_requests
        self.lock, self.stop = threading.Lock(), threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", kind="application/timestamp-reply"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        srv = self.server
        query = self.rfile.read(min(int(self.headers.get("Content-Length", "0")), 65536))
        with srv.lock:
            srv.left -= 1
            allowed = srv.left >= 0
        if not allowed:
            return self.answer(503, b"", "text/plain")
        mode = self.path.strip("/")
        with srv.lock, open(os.path.join(srv.folder, "requests"), "a") as f:
            f.write(mode + "\n")
        if mode == "silent":
            srv.stop.wait(120)
            return
        if mode == "bad-status":
            return self.answer(200, bytes.fromhex("3005300302 0102".replace(" ", "")))
        if mode == "empty":
            return self.answer(200)
        if mode == "garbage":
            return self.answer(200, b"no timestamp here")
        if mode == "http-error":
            return self.answer(500, b"", "text/plain")
        if mode == "wrong-imprint":
            query = flip(query, "imprint")
        elif mode == "wrong-nonce":
            query = flip(query, "nonce")
        elif mode == "slow":
            time.sleep(0.3)
        elif mode != "good":
            return self.answer(404, b"", "text/plain")
        with srv.lock, tempfile.TemporaryDirectory(dir=srv.folder) as tmp:
            qf, rf = os.path.join(tmp, "q.tsq"), os.path.join(tmp, "r.tsr")
            with open(qf, "wb") as f:
                f.write(query)
            r = subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(srv.folder, "ts.cnf"),
                                "-queryfile", qf, "-out", rf], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if r.returncode != 0:
                sys.stderr.write(r.stderr.decode(errors="replace"))
                return self.answer(500, b"", "text/plain")
            with open(rf, "rb") as f:
                reply = f.read()
        self.answer(200, reply)


def main():
    args = argparse.ArgumentParser()
    args.add_argument("dir")
    args.add_argument("max_requests", nargs="?", type=int, default=50)
    args.add_argument("--issuer", nargs=2, metavar=("CERT", "KEY"))
    args.add_argument("--chain")
    args.add_argument("--ca-config")
    args.add_argument("--ocsp-url")
    args.add_argument("--crl-url")
    opts = args.parse_args()
    folder = os.path.abspath(opts.dir)
    os.makedirs(folder, exist_ok=True)
    make_pki(folder, opts)
    service = Service(folder, opts.max_requests)
    threading.Thread(target=service.serve_forever, daemon=True).start()
    print("port", service.server_address[1], flush=True)
    sys.stdin.read()  # until the test closes it
    service.stop.set()
    service.shutdown()


if __name__ == "__main__":
    main()
