#!/usr/bin/python3
"""A scripted SFTP (version 3) server on standard input and output, run in
place of ssh by the SFTP client tests.

usage: sftpclient_fake.py MODE LOG ROOT
Serves the files under ROOT and appends one line per request to LOG
("READ <length>", "DATA <bytes>", "READDIR", "NAME <count>", ...). Modes:
  ok          a well-behaved server (READDIR answers 100 names at a time)
  noversion   INIT is answered with a STATUS
  badseq      the answer to STAT carries another request id
  silent      INIT is read and never answered
  stderr      writes an ssh-style error to standard error and leaves
  stderrescape  the same with a terminal escape and a second, forged line
"""
import os
import struct
import sys
import time

mode, log_path, root = sys.argv[1], sys.argv[2], sys.argv[3]
inp = sys.stdin.buffer
out = sys.stdout.buffer


def log(text):
    with open(log_path, "a") as f:
        f.write(text + "\n")


def read_exact(n):
    data = b""
    while len(data) < n:
        chunk = inp.read(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def send(kind, payload, rid=None):
    body = bytes([kind]) + (struct.pack(">I", rid) if rid is not None else b"") + payload
    out.write(struct.pack(">I", len(body)) + body)
    out.flush()


def string(b):
    return struct.pack(">I", len(b)) + b


def status(rid, code, text=b""):
    send(101, struct.pack(">I", code) + string(text) + string(b""), rid)


def attrs(path):
    st = os.stat(path)
    return struct.pack(">IQII", 1 | 8, st.st_size, int(st.st_atime), int(st.st_mtime))


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def u32(self):
        v = struct.unpack(">I", self.data[self.pos:self.pos + 4])[0]
        self.pos += 4
        return v

    def u64(self):
        v = struct.unpack(">Q", self.data[self.pos:self.pos + 8])[0]
        self.pos += 8
        return v

    def string(self):
        n = self.u32()
        s = self.data[self.pos:self.pos + n]
        self.pos += n
        return s


def local(path):
    p = path.decode()
    return p if p.startswith("/") else os.path.join(root, p)


if mode == "stderrescape":
    sys.stderr.write("ssh: banner\x1b[31m red\x07\nSFTP: forged line\r\n")
    sys.stderr.flush()
    sys.exit(255)

if mode == "stderr":
    sys.stderr.write("ssh: connect to host fake port 22: Connection refused\r\n")
    sys.stderr.flush()
    sys.exit(255)

handles = {}
next_handle = 0
while True:
    size = struct.unpack(">I", read_exact(4))[0]
    msg = read_exact(size)
    kind = msg[0]
    if kind == 1:
        log("INIT %d" % struct.unpack(">I", msg[1:5])[0])
        if mode == "silent":
            time.sleep(30)
            sys.exit(0)
        if mode == "noversion":
            send(101, struct.pack(">I", 4) + string(b"no") + string(b""), 0)
            continue
        send(2, struct.pack(">I", 3) + string(b"ext@test") + string(b"1"))
        continue
    rid = struct.unpack(">I", msg[1:5])[0]
    r = Reader(msg[5:])
    if kind in (17, 7):
        path = local(r.string())
        log("STAT %s" % path)
        if mode == "badseq":
            send(105, attrs(root), rid + 7)
        elif os.path.exists(path):
            send(105, attrs(path), rid)
        else:
            status(rid, 2, b"No such file")
    elif kind in (3, 11):
        path = local(r.string())
        log(("OPEN %s" if kind == 3 else "OPENDIR %s") % path)
        try:
            if kind == 3:
                obj = open(path, "rb")
            else:
                obj = [".", ".."] + sorted(os.listdir(path))
        except OSError:
            status(rid, 3 if os.path.exists(path) else 2, b"cannot open")
            continue
        next_handle += 1
        h = b"h%d" % next_handle
        handles[h] = obj
        send(102, string(h), rid)
    elif kind == 5:
        h = r.string()
        offset = r.u64()
        length = r.u32()
        log("READ %d %d" % (offset, length))
        f = handles[h]
        f.seek(offset)
        data = f.read(length)
        if not data:
            log("EOF")
            status(rid, 1, b"EOF")
        else:
            log("DATA %d" % len(data))
            send(103, string(data), rid)
    elif kind == 12:
        h = r.string()
        names = handles[h]
        log("READDIR")
        if not names:
            status(rid, 1, b"EOF")
            continue
        part, handles[h] = names[:100], names[100:]
        log("NAME %d" % len(part))
        body = struct.pack(">I", len(part))
        for n in part:
            b = n.encode()
            body += string(b) + string(b"-rw-r--r-- 1 x x 0 Jan 1 00:00 " + b) + struct.pack(">I", 0)
        send(104, body, rid)
    elif kind == 4:
        h = r.string()
        log("CLOSE")
        obj = handles.pop(h, None)
        if hasattr(obj, "close"):
            obj.close()
        status(rid, 0)
    else:
        log("UNKNOWN %d" % kind)
        status(rid, 8, b"unsupported")
