"""Oracle for the wildcard tests: reads lines "pattern<TAB>text" and prints 1 or 0
for each, whether fnmatch.fnmatchcase matches the whole text."""
import fnmatch
import sys

for line in sys.stdin:
    pattern, text = line.rstrip("\n").split("\t")
    print(1 if fnmatch.fnmatchcase(text, pattern) else 0)
