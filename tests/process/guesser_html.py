"""Reads a guesser HTML block on stdin and prints what a browser would see,
one item a line, texts hex-encoded (entities decoded, <br> as a newline):
  TAG <name>            every start tag
  HREF <hex>            every link target
  ROW <class> <hex>...  each table row of class "one" or "two" and its cells"""
import sys
from html.parser import HTMLParser


class Block(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
        self.row = None
        self.cell = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.out.append("TAG " + tag)
        if tag == "a":
            self.out.append("HREF " + (a.get("href") or "").encode("latin-1").hex())
        if tag == "tr":
            self.end_row()
            if a.get("class") in ("one", "two"):
                self.row = [a["class"]]
        elif tag == "td" and self.row is not None:
            self.cell = []
            self.row.append(self.cell)
        elif tag == "br" and self.cell is not None:
            self.cell.append("\n")

    def handle_endtag(self, tag):
        if tag == "tr":
            self.end_row()

    def end_row(self):
        if self.row is not None:
            cells = ["".join(c).encode("latin-1").hex() or "-" for c in self.row[1:]]
            self.out.append("ROW " + self.row[0] + " " + " ".join(cells))
        self.row = None
        self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)


p = Block()
p.feed(sys.stdin.buffer.read().decode("latin-1"))
p.close()
p.end_row()
print("\n".join(p.out))
