#!/usr/bin/env python3
"""Reads a spreadsheet form back two ways and prints every cell.

Usage: sheet_cells.py FILE.tsv
Prints "csv ROW COL VALUE" for each cell Python's csv module reads (TAB
separated, no quoting) and, when LibreOffice is installed, "calc ROW COL VALUE"
for each cell LibreOffice reads with every column imported as text.
"""
import csv
import os
import shutil
import subprocess
import sys
import tempfile


def show(kind, rows):
    for r, row in enumerate(rows):
        for c, value in enumerate(row):
            print(kind, r, c, value)


def main():
    path = sys.argv[1]
    with open(path, newline="", encoding="utf-8") as f:
        show("csv", csv.reader(f, delimiter="\t", quoting=csv.QUOTE_NONE))
    soffice = shutil.which("soffice")
    if not soffice:
        return
    with tempfile.TemporaryDirectory() as out:
        text_columns = "/".join(f"{c}/2" for c in range(1, 41))  # format 2: text
        subprocess.run([soffice, "--headless", f"-env:UserInstallation=file://{out}/profile",
                        f"--infilter=CSV:9,34,76,1,{text_columns}",
                        "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true",
                        "--outdir", out, path],
                       capture_output=True, check=True, timeout=120)
        name = os.path.splitext(os.path.basename(path))[0] + ".csv"
        with open(os.path.join(out, name), newline="", encoding="utf-8") as f:
            show("calc", csv.reader(f))


if __name__ == "__main__":
    main()
