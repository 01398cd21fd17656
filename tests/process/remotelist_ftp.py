#!/usr/bin/python3
"""FTP peer for the folder download tests, built on pyftpdlib.

usage: remotelist_ftp.py ROOT [flag...]
Serves ROOT to the anonymous user on a free loopback port and prints the port.
Flags change the name listings (NLST):
  hostile  the listing names other places: "../x", "a/b", absolute paths...
  big      the listing holds ok.log and then far more than 256 KiB of names
  fail550  the listing is refused with a 550 answer
  connlog=PATH  a line is added to PATH for every connection
  notplain SIZE of a name ending in "/sub" is answered "550 sub: not a plain file."
"""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root = sys.argv[1]
flags = set(sys.argv[2:])
connlog = next((f[8:] for f in flags if f.startswith("connlog=")), None)

HOSTILE = ["../x", "a/b", "/etc/passwd", "..", ".", "..\\x", "sub/../../x", "ok.log"]


class Handler(FTPHandler):
    def on_connect(self):
        if connlog:
            with open(connlog, "a") as f:
                f.write("connect\n")

    def ftp_NLST(self, path):
        if "fail550" in flags:
            self.respond("550 No such directory.")
            return
        if "hostile" in flags:
            names = HOSTILE
        elif "big" in flags:
            names = ["ok.log"] + ["n%07d.txt" % i for i in range(30000)]
        else:
            return FTPHandler.ftp_NLST(self, path)
        data = "".join(n + "\r\n" for n in names).encode()
        self.push_dtp_data(data, isproducer=False, cmd="NLST")

    def ftp_SIZE(self, path):
        if "notplain" in flags and path.endswith("/sub"):
            self.respond("550 sub: not a plain file.")
            return
        return FTPHandler.ftp_SIZE(self, path)


logging.basicConfig(level=logging.ERROR)
logging.getLogger("pyftpdlib").setLevel(logging.ERROR)
auth = DummyAuthorizer()
auth.add_anonymous(root, perm="elr")
Handler.authorizer = auth
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.address[1], flush=True)
server.serve_forever(timeout=1)
