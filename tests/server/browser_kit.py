"""What the browser tests share: a qelvora folder that crunches its logs and
serves them on a loopback port, a plain HTTP client for exact statuses and
headers, and headless chromium driven through selenium with listeners for
dialogs and console messages installed before any page script runs.

Everything a test starts is stopped by the test itself: the server by
"-Quit" (then SIGKILL), chromium by the driver's quit, and a whole-test alarm
ends the run when something hangs."""
import http.client
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77  # the ctest SKIP_RETURN_CODE of the browser tests

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


def skip_without_chromium():
    """Ends the test as skipped when chromium or its driver is not installed."""
    missing = [p for p in (CHROMIUM, CHROMEDRIVER) if not os.access(p, os.X_OK)]
    if missing:
        print("SKIP: not installed:", ", ".join(missing))
        sys.exit(SKIP)


class Deadline(BaseException):
    """The test ran out of time; not an Exception, so no check group that
    collects failures swallows it and the test ends at once."""


def deadline(seconds):
    """Ends the test (and what it started, through the caller's finally
    blocks) when it runs longer than `seconds`; give a little less than
    ctest's limit of 300 s, so the cleanups run before ctest kills it."""
    def expired(*_):
        raise Deadline("the test ran past its %d s limit" % seconds)
    def stopped(*_):
        raise KeyboardInterrupt("browser test stopped")
    signal.signal(signal.SIGALRM, expired)
    signal.signal(signal.SIGTERM, stopped)
    signal.alarm(seconds)


class Failures:
    """Collects failed checks so one run reports all of them."""

    def __init__(self):
        self.items = []
        self.checks = 0
        self.lock = threading.Lock()  # browsers in threads of their own check at once

    def check(self, ok, what):
        with self.lock:
            self.checks += 1
            if not ok:
                self.items.append(what)
                print("FAIL:", what, flush=True)
        return ok

    def equal(self, got, want, what):
        return self.check(got == want, "%s: got %r, want %r" % (what, got, want))

    def finish(self):
        print("%d checks, %d failed" % (self.checks, len(self.items)))
        return 1 if self.items else 0


class Qelvora:
    """A folder with config/, logs/ and the data folder the program makes."""

    def __init__(self, program, config="", logs=None):
        self.program = program
        self.folder = tempfile.mkdtemp(prefix="qel_browser_")
        os.chmod(self.folder, 0o755)
        for sub in ("logs", "config"):
            os.mkdir(os.path.join(self.folder, sub))
        self.config = "Format: 5\nNumSets: 1\nIncremental: 0\nDNS: 0\nAutoProcess: 0\n" + config
        self.port = 0
        self.write_config()
        for name, data in (logs or {}).items():
            self.add_log(name, data)

    def add_log(self, name, data):
        path = os.path.join(self.folder, "logs", name)
        if isinstance(data, str) and os.path.isabs(data) and os.path.exists(data):
            try:
                os.link(data, path)
            except OSError:
                shutil.copyfile(data, path)
        else:
            with open(path, "wb") as f:
                f.write(data if isinstance(data, bytes) else data.encode("latin-1"))

    def write_config(self):
        text = self.config
        if self.port:
            text += "ServerIP: 127.0.0.1\nServerPort: %d\n" % self.port
        with open(os.path.join(self.folder, "config", "qelvora.conf"), "w") as f:
            f.write(text)

    def run(self, *arguments, timeout=120):
        r = subprocess.run([self.program, *arguments], cwd=self.folder, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return r.returncode, r.stdout.decode("latin-1")

    def process(self, timeout=120):
        status, output = self.run("-Process", timeout=timeout)
        if status != 0 or "Processing is complete!" not in output:
            raise RuntimeError("-Process failed (%d):\n%s" % (status, output))
        return output

    def pid(self):
        try:
            with open(os.path.join(self.folder, "data", "qelvora.pid")) as f:
                return int(f.read().strip() or 0)
        except (OSError, ValueError):
            return 0

    def serve(self):
        """Starts the background copy on a free loopback port (another one
        when a program elsewhere took it meanwhile) and waits for it."""
        for _ in range(8):
            self.port = free_port()
            self.write_config()
            status, output = self.run(timeout=60)
            if "Unable to open" in output:
                continue
            until = time.monotonic() + 20
            while time.monotonic() < until:
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                    return output
                except OSError:
                    time.sleep(0.05)
            raise RuntimeError("the server did not answer on port %d:\n%s" % (self.port, output))
        raise RuntimeError("no free port for the server")

    def quit(self):
        pid = self.pid()
        if pid <= 0 or not alive(pid):
            return
        try:
            self.run("-Quit", timeout=20)
        except subprocess.TimeoutExpired:
            pass
        until = time.monotonic() + 20
        while alive(pid) and time.monotonic() < until:
            time.sleep(0.05)
        if alive(pid):
            os.kill(pid, signal.SIGKILL)

    def close(self):
        try:
            self.quit()
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def get(self, path, timeout=30):
        """(status, headers as a lower-case dict, body bytes) of one GET."""
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            c.putrequest("GET", path, skip_accept_encoding=True)
            c.endheaders()
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A child that ended but was not reaped yet counts as gone.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ", 1)[1][:1] != "Z"
    except OSError:
        return False


def free_port():
    """A port nothing listens on now, below the kernel's range for outgoing
    connections (whose ports would block the server from binding)."""
    for _ in range(100):
        port = random.randrange(20000, 32000)
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue
        finally:
            s.close()
    raise RuntimeError("no free port")


# Installed before every document: dialogs and console calls are recorded
# (the dialog is not shown), so a script of the page's data that runs at all
# leaves a trace the test reads back.
LISTENER = """
window.__qelSeen = [];
for (const name of ['alert', 'confirm', 'prompt', 'print', 'open']) {
  window[name] = function () { window.__qelSeen.push(name + ':' + Array.from(arguments).join(',')); };
}
for (const name of ['log', 'info', 'warn', 'error', 'debug']) {
  const original = console[name];
  console[name] = function () {
    window.__qelSeen.push('console.' + name + ':' + Array.from(arguments).join(','));
    return original.apply(console, arguments);
  };
}
window.addEventListener('error', e => window.__qelSeen.push('error:' + e.message), true);
"""


class Browser:
    """Headless chromium with the listener above, the browser's console log
    and its network log (statuses and types of every response)."""

    def __init__(self, width=1280, height=1000):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  "--disable-extensions", "--no-first-run", "--disable-background-networking",
                  "--window-size=%d,%d" % (width, height)):
            options.add_argument(a)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        self.profile = tempfile.mkdtemp(prefix="qel_chromium_")
        options.add_argument("--user-data-dir=" + self.profile)
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.set_page_load_timeout(30)
        self.driver.set_script_timeout(10)
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": LISTENER})

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def load(self, url):
        """Loads url and returns what the page did: the main document's
        status and type, every image response, console entries and the
        listener's record. The logs are emptied first."""
        self.drain()
        self.driver.get(url)
        return self.visit(url)

    def follow(self, how, text, url):
        """Clicks the link found by (how, text) and waits, at most 30 s, for
        the browser to show url loaded; returns what the page did."""
        from selenium.webdriver.support.ui import WebDriverWait
        self.drain()
        self.driver.find_element(how, text).click()
        WebDriverWait(self.driver, 30).until(
            lambda d: d.current_url == url and d.execute_script("return document.readyState") == "complete")
        return self.visit(url)

    def drain(self):
        self.driver.get_log("browser")
        self.driver.get_log("performance")

    def visit(self, url):
        """What the page now shown did since the logs were last drained."""
        responses, dialogs = {}, []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.responseReceived":
                r = message["params"]["response"]
                responses[r["url"]] = (r["status"], r.get("mimeType", ""), message["params"].get("type", ""))
            elif message["method"] == "Page.javascriptDialogOpening":
                dialogs.append(message["params"].get("message", ""))
        console = [e for e in self.driver.get_log("browser")
                   # The browser asks for a site icon by itself; the page does not.
                   if not e["message"].startswith(url.split("/", 3)[0] + "//" + url.split("/", 3)[2] + "/favicon.ico")]
        seen = self.driver.execute_script("return window.__qelSeen || []")
        images = self.driver.execute_script(
            "return Array.from(document.images).map(i => [i.currentSrc || i.src, i.complete, i.naturalWidth])")
        # The sheets the page imports, each with the number of rules it brought.
        imports = self.driver.execute_script(
            "return Array.from(document.styleSheets).flatMap(s => Array.from(s.cssRules)"
            ".filter(r => r instanceof CSSImportRule)"
            ".map(r => [r.href, r.styleSheet ? r.styleSheet.cssRules.length : 0]))")
        documents = [v for k, v in responses.items() if v[2] == "Document"]
        document = responses.get(self.driver.current_url) or (documents[-1] if documents else None)
        return {"url": self.driver.current_url, "document": document, "responses": responses,
                "dialogs": dialogs, "console": console, "seen": seen, "images": images, "imports": imports}

    def screenshot(self, path):
        # The whole page, not only the window: set the window to the page's height.
        height = self.driver.execute_script("return document.documentElement.scrollHeight")
        width = self.driver.get_window_size()["width"]
        self.driver.set_window_size(width, min(max(height + 120, 600), 4000))
        self.driver.save_screenshot(path)
        self.driver.set_window_size(width, 1000)


def in_browsers(fail, count, items, visit):
    """visit(browser, item) for every item, spread over `count` browsers that
    run at once (chromium takes a good part of a second a page); an item
    whose visit raises is a failure and the browser goes on with the next.
    The browsers are closed at the end, whatever happened: when the test's
    deadline strikes, each thread ends after its current page and closes its
    own browser, even one that was still starting."""
    import queue
    work = queue.Queue()
    for item in items:
        work.put(item)
    stopping = threading.Event()

    def run():
        try:
            b = Browser()
        except Exception as e:
            fail.check(False, "a browser did not start: %r" % e)
            return
        try:
            while not stopping.is_set():
                try:
                    item = work.get_nowait()
                except queue.Empty:
                    return
                try:
                    visit(b, item)
                except Exception as e:
                    fail.check(False, "%r: %r" % (item, e))
        finally:
            b.close()

    threads = [threading.Thread(target=run, daemon=True) for _ in range(count)]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        stopping.set()
        # One budget for all of them, so a test past its deadline still
        # closes its browsers and server before ctest's limit.
        end = time.monotonic() + 10
        for t in threads:
            t.join(max(0.0, end - time.monotonic()))


def check_page(fail, page, what, status=200, mime="text/html"):
    """The checks every page of the program passes: its status and type, no
    failed load, the style sheet it imports applied, no console entry, no
    dialog, no listener trace, every image loaded as a GIF."""
    fail.equal(page["document"] and page["document"][0], status, what + " status")
    fail.check(page["document"] and page["document"][1] == mime,
               "%s type %r" % (what, page["document"] and page["document"][1]))
    # A 304 is the browser's cached copy confirmed; the site icon is the
    # browser's own question, not the page's.
    failed = [u for u, r in page["responses"].items()
              if r[0] not in (200, 304) and u != page["url"] and not u.endswith("/favicon.ico")]
    fail.equal(failed, [], what + " failed loads %r" % [page["responses"][u] for u in failed])
    for href, rules in page["imports"]:
        fail.check(rules > 0, "%s style sheet %s has no rules" % (what, href))
    console, seen = page["console"], page["seen"]
    # An error page's own status is logged by the browser; anything else is the page's fault.
    own = page["url"] + " - Failed to load resource"
    console = [e for e in console if status < 400 or not e["message"].startswith(own)]
    fail.equal(console, [], what + " console")
    fail.equal(page["dialogs"], [], what + " dialogs")
    fail.equal(seen, [], what + " script traces")
    # Images come from the browser's cache after their first load: each one
    # shown is loaded, and each address answered 200 with a GIF (checked over
    # HTTP once per address).
    for src, complete, width in page["images"]:
        fail.check(complete and width > 0, "%s image %s not shown" % (what, src))
        got = page["responses"].get(src)
        if got is None:
            got = image_answer(src)
        fail.check(got[0] == 200 and got[1] == "image/gif", "%s image %s: %r" % (what, src, got))


images_seen = {}


def image_answer(url):
    """(status, type) of an image address, asked once over plain HTTP."""
    if url not in images_seen:
        import urllib.request
        try:
            with urllib.request.urlopen(url, timeout=30) as r:
                images_seen[url] = (r.status, r.headers.get("Content-type", ""))
        except Exception as e:
            images_seen[url] = (0, repr(e))
    return images_seen[url]

def catalogue_reports():
    """(id, expected title, whether exact) of every report row of the catalogue that a
    loopback client sees with the default configuration: not the page rows
    (a server path for a definition), the links rows or the menu-only rows.
    The title is the definition's head with '+' as blank, cut before a '#'
    placeholder (then not exact), whose expansion the page does itself."""
    import re
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "config", "catalogue_tables.cpp")
    text = open(source).read()
    body = text[text.index("const CFReportRow reports[]"):]
    body = body[:body.index("\n};")]
    rows = []
    for code, _, definition in re.findall(r'\{(0x[0-9A-Fa-f]+), "((?:[^"\\]|\\.)*)", "((?:[^"\\]|\\.)*)"\}', body):
        value = int(code, 16)
        options = value >> 12
        if options & (0x4 | 0x10 | 0x200) or definition.startswith("/"):
            continue
        title = definition.split(".", 1)[0].replace("+", " ")
        rows.append((value & 0xFFF, title.split("#", 1)[0], "#" not in title))
    return rows


# What a page holds that a log's text must never make: scripts, handlers,
# broken attributes, links of other schemes. Returns a list of findings.
DOM_PROBE = """
const found = [];
const marker = /QELX/i;
for (const el of document.querySelectorAll('*')) {
  for (const a of el.attributes) {
    const name = a.name.toLowerCase();
    if (!/^[a-z][a-z0-9_.:-]*$/.test(name)) found.push('attribute name ' + el.tagName + ' ' + name);
    else if (marker.test(name)) found.push('attribute ' + el.tagName + ' ' + name);
    else if (name.startsWith('on') && marker.test(a.value)) found.push('handler ' + el.tagName + ' ' + name);
  }
  if (el.tagName === 'SCRIPT' && marker.test(el.textContent)) found.push('script ' + el.textContent.slice(0, 80));
  if (['SVG', 'svg', 'IFRAME', 'OBJECT', 'EMBED'].includes(el.tagName) && marker.test(el.outerHTML))
    found.push('element ' + el.outerHTML.slice(0, 80));
  // The user name "<b>bob</b>" shown as markup rather than as its text.
  if (el.tagName === 'B' && el.textContent === 'bob') found.push('element B bob');
}
for (const el of document.querySelectorAll('[href],[src],[action],[formaction],[background]')) {
  for (const name of ['href', 'src', 'action', 'formaction', 'background']) {
    const raw = el.getAttribute(name);
    if (raw === null) continue;
    let scheme;
    try { scheme = new URL(raw, document.baseURI).protocol; } catch (e) { scheme = 'unparsable:'; }
    const own = !marker.test(raw) && (scheme === 'mailto:' && el.tagName === 'A');
    if (!['http:', 'https:', 'ftp:'].includes(scheme) && !own)
      found.push('link ' + el.tagName + ' ' + name + '=' + raw.slice(0, 80));
  }
}
if (window.QELX !== undefined) found.push('window.QELX set');
return found;
"""


def hostile_findings(b):
    return b.driver.execute_script(DOM_PROBE)


# The report table of a report page: its heading row and data rows, each as
# the texts of its cells without the spacer cells between them.
TABLE = """
const t = document.querySelector('td.frame_inner > table');
if (!t) return null;
const rows = [];
for (const r of t.rows) {
  if (!['one', 'two', 'subhead'].includes(r.className)) continue;
  rows.push({cls: r.className, cells: Array.from(r.cells).filter((c, i) => i % 2 == 1)
      .map(c => c.innerText.replace(/\\u00a0/g, ' ').replace(/\\s*\\?$/, '').trim())});
}
return rows;
"""


def report_table(b):
    """(headings, rows) of the report shown; rows are lists of cell texts."""
    rows = b.driver.execute_script(TABLE) or []
    heads = [r["cells"] for r in rows if r["cls"] == "subhead"]
    return (heads[0] if heads else []), [r["cells"] for r in rows if r["cls"] != "subhead"]


def column(heads, rows, heading):
    """The cells of the column under heading, numbers read without commas."""
    i = heads.index(heading)
    out = []
    for r in rows:
        cell = r[i] if i < len(r) else ""
        plain = cell.replace(",", "")
        out.append(int(plain) if plain.isdigit() else cell)
    return out


def sub_heading(b):
    """The text of the report's sub-heading ("Title for Site")."""
    return b.driver.execute_script(
        "const s = document.querySelector('span.title'); return s ? s.innerText.replace(/\\s+/g, ' ').trim() : null")


def item_line(b):
    """The "Displaying items" line of a report page, its parts joined."""
    return b.driver.execute_script(
        "const n = Array.from(document.querySelectorAll('nobr'))"
        ".find(e => /^(Displaying items|No items to display)/.test(e.innerText));"
        "if (n === undefined) return null;"
        "return Array.from(n.parentNode.querySelectorAll('nobr')).map(e => e.innerText.trim()).join(' ')")


def page_bar(b):
    """The page numbers of the "Page:" bar (the current one negative) and
    the words of its other links ("Previous", "Next")."""
    return b.driver.execute_script("""
const cells = Array.from(document.querySelectorAll('tr.head td')).filter(td => /^Page:/.test(td.innerText.trim()));
const cell = cells[cells.length - 1];  // the innermost: the bar's own cell
if (!cell) return null;
const numbers = [], words = [];
for (const e of cell.querySelectorAll('a, strong')) {
  const t = e.innerText.trim();
  if (/^\\d+$/.test(t)) numbers.push(e.tagName === 'STRONG' ? -parseInt(t) : parseInt(t));
  else words.push(t);
}
return [numbers, words];
""")
