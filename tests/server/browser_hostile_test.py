#!/usr/bin/env python3
"""A hostile log in a real browser: hosts, paths, queries, referrers, agents,
user names and search phrases that hold script tags, attribute breakers,
javascript: and other URLs, quotes, backslashes and invalid UTF-8 are crunched
by "-Process", and every catalogue report is shown in headless chromium with
listeners for dialogs and console messages installed before the page loads.
No script of the log runs, no attribute breaks, and no link has a scheme
other than http, https or ftp.

Usage: browser_hostile_test.py PROGRAM SHARED_DATA OUTPUT_FOLDER"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_kit as kit  # noqa: E402

M = "QELX"  # every payload names it, so any trace of one is found
HOSTS = ["<script>alert('%s')</script>" % M, "x\"><img/src=x/onerror=alert('%s')>" % M,
         "javascript:alert('%s')" % M, "evil\\host\"q'", "bad\xff\xfehost.example", "10.1.2.3", "www.example.com"]
PATHS = ["/a%%22%%3E%%3Cimg%%20src=x%%20onerror=alert('%s')%%3E.html" % M,
         "/<script>alert('%s')</script>.html" % M,
         "/search.html?q=<script>alert('%s')</script>&r=javascript:alert('%s')" % (M, M),
         "/q\\\"uote'd\\\\back.html", "/bad\xff\xc3\x28utf8.html", "/javascript:alert('%s').html" % M, "/index.html"]
REFERRERS = ["javascript:alert('%s')" % M, "http://evil.example/\\\"><script>alert('%s')</script>" % M,
             "data:text/html,<script>alert('%s')</script>" % M, " javascript:alert('%s')" % M,
             "JaVaScRiPt:alert('%s')" % M,
             "http://www.google.com/search?q=%%22%%3E%%3Cimg+src%%3Dx+onerror%%3Dalert('%s')%%3E" % M,
             "http://www.google.com/search?q=<script>alert('%s')</script>" % M,
             "http://search.yahoo.com/search?p=javascript:alert('%s')" % M,
             "vbscript:msgbox('%s')" % M, "http://ok.example/page\xff\xfe.html", "ftp://files.example/x\\\"y", "-"]
AGENTS = ["Mozilla/5.0 <script>alert('%s')</script> \\\"quoted\\\" back\\\\slash" % M,
          "\\\"><img src=x onerror=alert('%s')>" % M, "Bad\xff\xfeAgent/1.0",
          "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"]
USERS = ["<b>bob</b>", "\"><svg/onload=alert('%s')>" % M, "us\\er", "caf\xe9\xff", "-"]
CODES = [200, 200, 304, 404, 500, 302]


def hostile_log():
    """Three days of every host with every path, the other fields in turn;
    requests that only ever failed, each from one hostile referrer (their
    explanations name the referrer); plain lines, so the log counts as
    readable beside its parse errors."""
    lines, n = [], 0
    for day in range(3):
        for i, host in enumerate(HOSTS):
            for j, path in enumerate(PATHS):
                lines.append('%s - %s [%02d/May/2015:%02d:%02d:00 +0000] "GET %s HTTP/1.1" %d %d "%s" "%s"' % (
                    host, USERS[(i + j + day) % len(USERS)], 17 + day, (i + j) % 24, (n * 7) % 60, path,
                    CODES[(i + 2 * j) % len(CODES)], 100 + n, REFERRERS[(i + j) % len(REFERRERS)],
                    AGENTS[(i * 3 + j) % len(AGENTS)]))
                n += 1
    for j, referrer in enumerate(REFERRERS):
        for k in range(2 + j % 2):
            lines.append('10.9.9.%d - - [19/May/2015:13:%02d:%02d +0000] "GET /gone/%d<script>alert(\'%s\')</script>'
                         '.html HTTP/1.1" 404 0 "%s" "%s"' % (j, j, k, j, M, referrer, AGENTS[3]))
    for k in range(300):
        lines.append('10.0.%d.%d - - [18/May/2015:%02d:%02d:00 +0000] "GET /plain/%d.html HTTP/1.1" 200 500 "-" "%s"' %
                     (k // 200, k % 200, k % 24, k % 60, k % 40, AGENTS[3]))
    return ("\n".join(lines) + "\n").encode("latin-1")


def main():
    program = os.path.abspath(sys.argv[1])
    kit.skip_without_chromium()
    kit.deadline(280)
    fail = kit.Failures()
    q = kit.Qelvora(program, logs={"hostile.log": hostile_log()})
    try:
        output = q.process()
        fail.check("Read %d entries" % len(hostile_log().splitlines()) in output,
                   "every hostile line was read: %r" % output)
        q.serve()
        start = time.monotonic()

        def visit(b, row):
            what = "report %X" % row[0]
            page = b.load(q.url("/report/%X" % row[0]))
            kit.check_page(fail, page, what)
            fail.equal(kit.hostile_findings(b), [], what + " findings")
            if row[0] == 0x76:
                # The failed requests explained by their outside referrers:
                # the web addresses among them linked, the others as text.
                heads, rows = kit.report_table(b)
                told = [r[-1] for r in rows if "External refer problem" in r[-1]]
                fail.check(len(told) >= 8, "explanations naming the referrer: %r" % rows)
                links = b.driver.execute_script(
                    "return Array.from(document.querySelectorAll('td.frame_inner a[href]'))"
                    ".map(a => a.getAttribute('href')).filter(h => /^[a-z]+:/i.test(h))")
                fail.check(any(h.startswith("ftp://") for h in links) and any(h.startswith("http://evil") for h in links),
                           "outside referrers linked: %r" % links)
        reports = kit.catalogue_reports()
        kit.in_browsers(fail, 4, reports, visit)
        print("%d reports shown in %.1f s" % (len(reports), time.monotonic() - start))
        # The text form carries the log's text as it is, but as plain text.
        status, headers, body = q.get("/reptext/10")
        fail.equal((status, headers.get("content-type")), (200, "text/plain"), "text form of the pages report")
    finally:
        q.close()
    return fail.finish()


if __name__ == "__main__":
    sys.exit(main())
