#!/usr/bin/env python3
"""Prints bench_xml's medians and ratios from its JSON output."""
import json
import sys

names = ["uxml", "pugixml", "rapidxml", "strlen", "alloc"]

with open(sys.argv[1]) as f:
    runs = [r for r in json.load(f)["benchmarks"] if "uxml_us" in r]

print("median time of one parse and release, microseconds")
print("%-10s" % "document" + "".join("%11s" % n for n in names))
for r in runs:
    print("%-10s" % r["label"] + "".join("%11.1f" % r[n + "_us"] for n in names))
print()
print("median of per-round ratios, our time over theirs; alloc: our")
print("allocations alone over our whole parse and release")
print("%-10s%11s%11s%11s%11s" % ("document", "pugixml", "rapidxml", "strlen", "alloc"))
for r in runs:
    print("%-10s%11.2f%11.2f%11.1f%10.0f%%" % (
        r["label"], r["uxml_over_pugixml"], r["uxml_over_rapidxml"],
        r["uxml_over_strlen"], 100 / r["uxml_over_alloc"]))
