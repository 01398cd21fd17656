"""Reads a choice list from standard input and checks it with Python's HTML
parser: one select element holding only option elements, every element
closed, no stray markup, and exactly one option marked selected."""
import sys
from html.parser import HTMLParser


class Check(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.options, self.selected, self.errors = [], [], 0, []
        self.text = ""

    def handle_starttag(self, tag, attrs):
        if tag not in ("select", "option"):
            self.errors.append("unexpected <%s>" % tag)
        if tag == "option":
            if self.stack != ["select"]:
                self.errors.append("option outside select")
            self.selected += any(name == "selected" for name, _ in attrs)
            self.text = ""
        self.stack.append(tag)

    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            self.errors.append("unbalanced </%s>" % tag)
            return
        self.stack.pop()
        if tag == "option":
            self.options.append(self.text)

    def handle_data(self, data):
        if self.stack and self.stack[-1] == "option":
            self.text += data
        elif data.strip():
            self.errors.append("stray text %r" % data)


check = Check()
check.feed(sys.stdin.read())
check.close()
if check.stack:
    check.errors.append("unclosed " + ", ".join(check.stack))
if check.selected != 1:
    check.errors.append("%d options selected" % check.selected)
if not check.options:
    check.errors.append("no options")
if check.errors:
    print("\n".join(check.errors), file=sys.stderr)
    sys.exit(1)
