#!/usr/bin/env python3
"""The report pages in a real browser: headless chromium against qelvora
serving a data folder made by "-Process" over the shared access log.

Usage: browser_test.py PROGRAM SHARED_DATA OUTPUT_FOLDER
Screenshots go to OUTPUT_FOLDER. Exit status 0 passed, 1 failed, 77 skipped
(chromium or chromedriver not installed)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_kit as kit  # noqa: E402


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
    # The page frame imports the style sheet, whose page comes with the template
    # pages; until it is served, its failed load (a console entry and an error
    # event on the style element) is the only one allowed.
    css = q.url("/qel.css")
    failed = [u for u, r in page["responses"].items() if r[0] != 200 and u != page["url"]]
    fail.check(failed in ([], [css]), "unknown keyword failed loads %r" % failed)
    if failed:
        page["console"] = [e for e in page["console"] if not e["message"].startswith(css + " - Failed to load")]
        if "error:undefined" in page["seen"]:
            page["seen"].remove("error:undefined")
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
