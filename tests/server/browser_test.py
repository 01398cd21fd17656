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
    hits per page and per host, and all and successful hits per day (days
    since 1970)."""
    helpers = {}
    source = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "process", "crunch_oracle.py")).read()
    exec(compile(source.rsplit("\nmain()", 1)[0], "crunch_oracle.py", "exec"), helpers)
    codes, pages, hosts, days, good_days = Counter(), Counter(), Counter(), Counter(), Counter()
    with open(path, encoding="latin-1") as log:
        for line in log:
            m = helpers["LINE"].match(line.rstrip("\n"))
            if not m:
                continue
            host, _, stamp, zone, request, code, _, _, _ = m.groups()
            words = request.split(" ")
            target = words[1] if len(words) >= 3 else (words[0] if words else "")
            codes[int(code)] += 1
            day = helpers["seconds"](stamp, zone) // 86400
            days[day] += 1
            if int(code) < 400:
                good_days[day] += 1
                hosts[host.lower()] += 1
                page = helpers["clean_path"](target)
                if helpers["extension"](page) in helpers["PAGE_EXT"]:
                    pages[page] += 1
    return {"codes": codes, "pages": pages, "hosts": hosts, "days": days, "good_days": good_days}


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


SITE = "Our Web Site"  # the default configuration's name of sub-report 1
BROWSERS = 4  # at once, for the catalogue
SHOTS = {"10": "pages", "1": "daily", "D2": "result-codes", "38": "hosts"}


def check_catalogue(fail, q, output):
    """Every report row of the catalogue renders as itself."""
    def visit(b, row):
        report, title, exact = row
        code = "%X" % report
        what = "report " + code
        page = b.load(q.url("/report/" + code))
        kit.check_page(fail, page, what)
        fail.check([h for h, _ in page["imports"] if h.endswith("/qel.css")], what + " imports the style sheet")
        shown = b.driver.title
        fail.check(shown == title if exact else shown.startswith(title) and len(shown) > len(title),
                   "%s title %r, want %r" % (what, shown, title))
        fail.equal(kit.sub_heading(b), shown + " for " + SITE, what + " sub-heading")
        heads, rows = kit.report_table(b)
        fail.check(heads and rows, "%s has a heading row and rows (or the explanation)" % what)
        if code in SHOTS:
            b.screenshot(os.path.join(output, "report-%s-%s.png" % (code, SHOTS[code])))
    kit.in_browsers(fail, BROWSERS, kit.catalogue_reports(), visit)


def top(counts, rows, what, fail, n=20):
    """rows (name, count) of a page against the counts made here: each row's
    count is the count of its name, and the first n hold every name counted
    more often than the n-th and nothing counted less."""
    fail.check(len(rows) >= n, "%s lists %d rows" % (what, len(rows)))
    for name, count in rows[:n]:
        fail.equal(count, counts.get(name), "%s: %s" % (what, name))
    best = sorted(counts.values(), reverse=True)[:n]
    fail.equal(sorted((c for _, c in rows[:n]), reverse=True), best, what + " counts")


def check_counts(fail, q, b, counts):
    """Counts shown equal the counts made here over the log."""
    b.load(q.url("/report/D2"))
    heads, rows = kit.report_table(b)
    shown = dict(zip((int(c) for c in kit.column(heads, rows, "Code")), kit.column(heads, rows, "Requests")))
    fail.equal(shown, dict(counts["codes"]), "requests per result code")

    # The hosts report lists hosts by their hits already.
    b.load(q.url("/report/38"))
    heads, rows = kit.report_table(b)
    top(counts["hosts"], list(zip(kit.column(heads, rows, "Host"), kit.column(heads, rows, "Hits"))),
        "top hosts", fail)

    b.load(q.url("/report/1"))
    heads, rows = kit.report_table(b)
    import datetime
    day = lambda d: (datetime.date(1970, 1, 1) + datetime.timedelta(days=d)).strftime("%m/%d/%y")
    fail.equal(dict(zip(kit.column(heads, rows, "Date"), kit.column(heads, rows, "Hits"))),
               {day(d): n for d, n in counts["good_days"].items()}, "successful hits per day")
    fail.equal(dict(zip(kit.column(heads, rows, "Date"),
                        (h + e for h, e in zip(kit.column(heads, rows, "Hits"), kit.column(heads, rows, "Errors"))))),
               {day(d): n for d, n in counts["days"].items()}, "hits and errors per day")


def check_sort_and_next(fail, q, b, counts):
    """The pages report, listed by recent pages, re-sorts by its "Pages"
    heading into the top pages by hits; "next" shows the rows after."""
    b.load(q.url("/report/10"))
    first = kit.item_line(b)
    fail.check(first.startswith("Displaying items 1-60 of 410") and first.endswith("by recent pages."),
               "pages report item line %r" % first)
    heads, rows = kit.report_table(b)
    names = kit.column(heads, rows, "Request")
    page = b.follow("link text", "Pages", q.url("/report/10?O=H"))
    kit.check_page(fail, page, "pages report by hits")
    fail.check(page["url"].endswith("/report/10?O=H"), "sorted by the heading's link: %r" % page["url"])
    fail.check(kit.item_line(b).endswith("by pages."), "item line after the click %r" % kit.item_line(b))
    heads, rows = kit.report_table(b)
    hits = kit.column(heads, rows, "Pages")
    fail.equal(hits, sorted(hits, reverse=True), "rows in the order of their hits")
    top(counts["pages"], list(zip(kit.column(heads, rows, "Request"), hits)), "top pages", fail)

    b.load(q.url("/report/10"))
    page = b.follow("partial link text", "next", q.url("/report/10?P=61"))
    kit.check_page(fail, page, "second page")
    fail.check(page["url"].endswith("/report/10?P=61"), "next link %r" % page["url"])
    fail.check(kit.item_line(b).startswith("Displaying items 61-120 of 410"), "second item line %r" % kit.item_line(b))
    heads, rows = kit.report_table(b)
    later = kit.column(heads, rows, "Request")
    fail.check(len(later) == 60 and not set(later) & set(names), "the second page shows 60 other rows")


def check_errors(fail, q, b):
    page = b.load(q.url("/report/10?P=x"))
    kit.check_page(fail, page, "bad argument", status=500)
    fail.equal(b.driver.title, "Error", "bad argument title")
    fail.check("Invalid argument to report!" in b.driver.find_element("tag name", "body").text,
               "bad argument message")
    page = b.load(q.url("/report/ZZ"))
    kit.check_page(fail, page, "unknown report", status=404)
    status, _, body = q.get("/report/ZZ")
    fail.check(status == 404 and b"Unknown report &#39;ZZ&#39;." in body, "unknown report message")
    page = b.load(q.url("/report/Z%3Cb%3E%22"))
    kit.check_page(fail, page, "unknown report with markup", status=404)
    fail.check("Unknown report 'Z<b>\"'." in b.driver.find_element("tag name", "body").text,
               "unknown report with markup shown as text")
    fail.equal(kit.hostile_findings(b), [], "unknown report with markup findings")
    # No authenticated users in the log: the report explains why it is empty.
    page = b.load(q.url("/report/C2"))
    kit.check_page(fail, page, "empty report")
    heads, rows = kit.report_table(b)
    fail.equal(kit.item_line(b), "No items to display.", "empty report item line")
    fail.equal(rows, [["There is no Auth. User information in the log file(s)."]], "empty report explanation")


def check_text_forms(fail, q, b):
    """The page as aligned text and as a spreadsheet: the same rows as the
    served page, TAB-separated cells that Python's csv reads back as they
    are, and text columns that line up."""
    import csv
    import io
    b.load(q.url("/report/D2"))
    heads, rows = kit.report_table(b)
    status, headers, sheet = q.get("/repxls/D2")
    fail.equal((status, headers.get("content-type")), (200, "application/vnd.ms-excel"), "spreadsheet form")
    lines = sheet.decode("utf-8").split("\n")
    read = list(csv.reader(io.StringIO(sheet.decode("utf-8")), delimiter="\t"))
    fail.equal(read, [line.split("\t") for line in lines[:len(read)]], "csv reads the cells as they are")
    fail.check(heads in read, "spreadsheet heading row %r in %r" % (heads, read[:8]))
    table = read[read.index(heads):] if heads in read else []
    # The spreadsheet has exact numbers, without the page's thousands separators.
    fail.equal([r for r in table[1:] if len(r) == len(heads)], [[c.replace(",", "") for c in r] for r in rows],
               "spreadsheet rows equal the page's")

    status, headers, text = q.get("/reptext/D2")
    fail.equal((status, headers.get("content-type")), (200, "text/plain"), "text form")
    text = text.decode("utf-8").split("\n")
    # Each row's cells, found left to right in its line: within a column,
    # every cell starts at one place or ends at one place.
    at = [i for i, line in enumerate(text) if line.split() and line.split()[0] == "Code"]
    fail.check(len(at) == 1, "text heading line %r" % text[:12])
    spans = []
    for line, cells in zip(text[at[0] + 1:] if at else [], rows):
        place, found = 0, []
        for cell in cells:
            start = line.index(cell, place)
            found.append((start, start + len(cell)))
            place = start + len(cell)
        spans.append(found)
    fail.equal(len(spans), len(rows), "text rows")
    for i in range(len(heads)):
        starts = {s[i][0] for s in spans}
        ends = {s[i][1] for s in spans}
        fail.check(len(starts) == 1 or len(ends) == 1, "text column %d aligned: %r" % (i, [s[i] for s in spans]))


def check_report_lines(fail, q, b):
    """ReportLines 3 gives 5 rows a page and 500 gives 120 (a restart reads
    the setting)."""
    for lines, shown in ((3, 5), (500, 120)):
        q.quit()
        q.config += "ReportLines: %d\n" % lines
        q.serve()
        page = b.load(q.url("/report/38"))
        kit.check_page(fail, page, "ReportLines %d" % lines)
        heads, rows = kit.report_table(b)
        fail.equal(len(rows), shown, "rows a page with ReportLines %d" % lines)
        fail.check(kit.item_line(b).startswith("Displaying items 1-%d of 1,753" % shown),
                   "item line with ReportLines %d: %r" % (lines, kit.item_line(b)))


def thousand_pages():
    """A log of exactly 1000 distinct pages, page n asked for n times at most
    3 (so that the rows have an order), from one host on one day."""
    lines = []
    for n in range(1000):
        for k in range(1 + n % 3):
            lines.append('10.0.0.1 - - [17/May/2015:10:%02d:%02d +0000] "GET /p/%04d.html HTTP/1.1" 200 100 "-" "a"' %
                         (n % 60, k, n))
    return "\n".join(lines) + "\n"


def check_page_numbers(fail, program, b):
    q = kit.Qelvora(program, config="ReportLines: 10\n", logs={"pages.log": thousand_pages()})
    try:
        q.process()
        q.serve()
        expect = {1: [-1, 2, 3, 4, 5, 6, 7, 17, 27, 37, 47, 57, 67, 77, 87, 97, 100],
                  501: [1, 11, 21, 31, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, -51, 52, 53, 54, 55, 56, 57,
                        67, 77, 87, 97, 100]}
        for first, numbers in expect.items():
            page = b.load(q.url("/report/10?P=%d" % first))
            kit.check_page(fail, page, "1000 rows at P=%d" % first)
            fail.check(kit.item_line(b).startswith("Displaying items %d-%d of 1,000" % (first, first + 9)),
                       "1000 rows item line %r" % kit.item_line(b))
            fail.equal(kit.page_bar(b), [numbers, ["Next"] if first == 1 else ["Previous", "Next"]],
                       "page numbers at P=%d" % first)
    finally:
        q.close()


def main():
    program, shared, output = (os.path.abspath(a) for a in sys.argv[1:4])
    kit.skip_without_chromium()
    kit.deadline(280)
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
        counts = log_counts(os.path.join(shared, "access-combined-10k.log"))
        for group in (lambda: check_start(fail, q, started), lambda: check_art_and_docs(fail, q, b),
                      lambda: check_not_found(fail, q, b), lambda: check_catalogue(fail, q, output),
                      lambda: check_counts(fail, q, b, counts), lambda: check_sort_and_next(fail, q, b, counts),
                      lambda: check_errors(fail, q, b), lambda: check_text_forms(fail, q, b),
                      lambda: check_page_numbers(fail, program, b), lambda: check_report_lines(fail, q, b)):
            try:
                group()
            except Exception as e:  # one broken group still lets the others report
                import traceback
                traceback.print_exc()
                fail.check(False, "%s: %r" % (group, e))
    finally:
        if b:
            b.close()
        q.close()
    return fail.finish()


if __name__ == "__main__":
    sys.exit(main())
