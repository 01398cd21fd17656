#!/usr/bin/env python3
"""Answers each address of a file with geoiplookup's country or region code.

Usage: geoip_lookup.py DATABASE ADDRESSES
Prints one line per address: the address, a blank and the code geoiplookup
gives ("--" when it finds none; for region and city editions the country and
region codes joined by '-' as geoiplookup prints them, e.g. "US-CA").
"""
import concurrent.futures
import subprocess
import sys


def lookup(database, address):
    out = subprocess.run(["geoiplookup", "-f", database, address],
                         capture_output=True, text=True, check=False).stdout
    line = out.strip().splitlines()[0] if out.strip() else ""
    _, _, answer = line.partition(": ")
    if not answer or "not found" in answer:
        return "--"
    fields = [f.strip() for f in answer.split(",")]
    if "Country Edition" in line:
        return fields[0]
    # Region and city editions: country, region code, ...
    if len(fields) > 1 and fields[1] and fields[1] != "N/A":
        return fields[0] + "-" + fields[1]
    return fields[0]


def main():
    database, path = sys.argv[1], sys.argv[2]
    with open(path) as f:
        addresses = [line.strip() for line in f if line.strip()]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        answers = list(pool.map(lambda a: lookup(database, a), addresses))
    for address, answer in zip(addresses, answers):
        print(address, answer)


if __name__ == "__main__":
    main()
