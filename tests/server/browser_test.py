#!/usr/bin/env python3
"""The report pages in a real browser: headless chromium against qelvora
serving a data folder made by "-Process" over the shared access log.

Usage: browser_test.py PROGRAM SHARED_DATA OUTPUT_FOLDER
Screenshots go to OUTPUT_FOLDER. Exit status 0 passed, 1 failed, 77 skipped
(chromium or chromedriver not installed)."""
import os
import sys
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_kit as kit  # noqa: E402


def log_counts(path):
    """Counted here, not by the program: hits per status code, successful
    hits per page and per host, and all hits per day (days since 1970)."""
    helpers = {}
    source = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "process", "crunch_oracle.py")).read()
    exec(compile(source.rsplit("\nmain()", 1)[0], "crunch_oracle.py", "exec"), helpers)
    codes, pages, hosts, days = Counter(), Counter(), Counter(), Counter()
    with open(path, encoding="latin-1") as log:
        for line in log:
            m = helpers["LINE"].match(line.rstrip("\n"))
            if not m:
                continue
            host, _, stamp, zone, request, code, _, _, _ = m.groups()
            words = request.split(" ")
            target = words[1] if len(words) >= 3 else (words[0] if words else "")
            codes[int(code)] += 1
            days[helpers["seconds"](stamp, zone) // 86400] += 1
            if int(code) < 400:
                hosts[host.lower()] += 1
                page = helpers["clean_path"](target)
                if helpers["extension"](page) in helpers["PAGE_EXT"]:
                    pages[page] += 1
    return {"codes": codes, "pages": pages, "hosts": hosts, "days": days}


def check_start(fail, q, started):
    fail.check(("127.0.0.1:%d/" % q.port) in started or (":%d/" % q.port) in started,
               "start-up names the port: %r" % started)
    status, headers, body = q.get("/robots.txt")
    fail.equal((status, headers.get("content-type"), body), (200, "text/plain", b"User-agent: *\nDisallow: /\n"),
               "robots.txt")


def check_art_and_docs(fail, q, b):
    page = b.load(q.url("/art/qel_logo.gif"))
    kit.check_page(fail, page, "logo", mime="image/gif")
    page = b.load(q.url("/docs/"))
    kit.check_page(fail, page, "manual")
    fail.equal(b.driver.title, "Manual", "manual title")
    fail.equal(len(page["images"]), 2, "manual images")


def check_not_found(fail, q, b):
    # A keyword nobody serves, with markup in it: a 404 page that shows the
    # text escaped and runs nothing of it.
    page = b.load(q.url("/nosuch%3Cscript%3Ealert(1)%3C/script%3E"))
    kit.check_page(fail, page, "unknown keyword", status=404)
    fail.equal(b.driver.title, "Error", "unknown keyword title")
    text = b.driver.find_element("tag name", "body").text
    fail.check("Unknown request 'nosuch<script>alert(1)</script>'." in text, "unknown keyword text %r" % text)
    # The frame's own script is there; nothing of the request's text is a script.
    fail.equal(b.driver.execute_script(
        "return Array.from(document.scripts).filter(s => s.src || !s.text.includes('function DoPopup(')).length"),
        0, "unknown keyword scripts")
    status, _, body = q.get("/docs/missing.html")
    fail.equal(status, 404, "missing manual page status")
    fail.check(b"File not found &#39;/docs/missing.html&#39;." in body, "missing manual page text")


def main():
    program, shared, output = (os.path.abspath(a) for a in sys.argv[1:4])
    kit.skip_without_chromium()
    kit.deadline(85)
    os.makedirs(output, exist_ok=True)
    fail = kit.Failures()
    q = kit.Qelvora(program, logs={"access.log": os.path.join(shared, "access-combined-10k.log")})
    b = None
    try:
        os.mkdir(os.path.join(q.folder, "docs"))
        with open(os.path.join(q.folder, "docs", "manual.html"), "w") as f:
            f.write("<html><head><title>Manual</title></head><body>"
                    "<img src=\"/art/ball.gif\" alt=\"\"><img src=\"/art/clear.gif\" alt=\"\"></body></html>")
        q.process()
        started = q.serve()
        b = kit.Browser()
        for group in (lambda: check_start(fail, q, started), lambda: check_art_and_docs(fail, q, b),
                      lambda: check_not_found(fail, q, b)):
            try:
                group()
            except Exception as e:  # one broken group still lets the others report
                fail.check(False, "%s: %r" % (group, e))
    finally:
        if b:
            b.close()
        q.close()
    return fail.finish()


if __name__ == "__main__":
    sys.exit(main())
