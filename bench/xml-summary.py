#!/usr/bin/env python3
"""Prints the medians of bench_xml's JSON output and their ratios."""
import json
import sys

docs = ["config64k", "text10m", "flat100k", "deep2000"]
parsers = ["uxml", "pugixml", "rapidxml", "strlen", "uxml_alloc"]

with open(sys.argv[1]) as f:
    runs = json.load(f)["benchmarks"]
median = {}
for r in runs:
    if r.get("aggregate_name") != "median":
        continue
    parser, doc = r["run_name"].split("/")[0][3:], int(r["run_name"].split("/")[1])
    median[(parser, docs[doc])] = r["real_time"]  # microseconds

print("median time per parse and release, microseconds")
print("%-10s" % "document" + "".join("%12s" % p for p in parsers))
for d in docs:
    print("%-10s" % d + "".join("%12.1f" % median[(p, d)] for p in parsers))
print()
print("ratios (uxml time / other time; alloc: share of uxml's time)")
print("%-10s%12s%12s%12s%12s" % ("document", "/pugixml", "/rapidxml", "/strlen", "alloc"))
for d in docs:
    u = median[("uxml", d)]
    print("%-10s%12.2f%12.2f%12.1f%11.0f%%" % (
        d, u / median[("pugixml", d)], u / median[("rapidxml", d)],
        u / median[("strlen", d)], 100 * median[("uxml_alloc", d)] / u))
