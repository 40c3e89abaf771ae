#!/usr/bin/python3
# The history page against the browser's own download of the same answer.
# For each size it lays out a history log of lines of about 80 bytes, serves
# the page and hiru.cgi with lighttpd (as the browser test does, whose
# servers and browser it reuses), and in a fresh headless chromium measures:
# from submit to the first rows shown and from the first bytes to them, to
# the whole log indexed (line count shown), the bare fetch plus arrayBuffer
# of the same URL, their ratio (medians of alternating runs), the most
# elements the page had, the JS heap with its buffers and the renderer's
# memory before and after the first load and its peak, a search of the whole
# log, and End.
#
# Usage: page_load.py BUILD_DIR APPLIANCE_ROOT RUNS SIZE_MB...
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the checkout
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests"))
import test_browser as page  # noqa: E402

MB = 1 << 20
RARE_EVERY = 100  # one line in this many holds "alarm"
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def write_log(path, size):
	"""size bytes of numbered lines of about 80 bytes (kept between runs)."""
	if os.path.exists(path) and os.path.getsize(path) == size:
		return
	with open(path, "wb") as f:
		written, n = 0, 0
		while written < size:
			block = b"".join(
				b"2026-12-01 %08d sensor <v>%06d</v> reading ok, door closed, fan 3, pump %s\n"
				% (i, i * 7919 % 999983, b"alarm" if i % RARE_EVERY == 0 else b"1    ")
				for i in range(n, n + 10000))
			block = block[:size - written]
			f.write(block)
			written += len(block)
			n += 10000


def renderers():
	"""{pid: (resident, peak resident)} in bytes of the renderer processes:
	in this PID namespace, those of the one browser."""
	found = {}
	for pid in filter(str.isdigit, os.listdir("/proc")):
		try:
			cmd = open("/proc/%s/cmdline" % pid, "rb").read()
			status = open("/proc/%s/status" % pid).read()
		except OSError:
			continue
		if b" --type=renderer " not in cmd.replace(b"\0", b" "):
			continue
		fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
		found[pid] = tuple(int(fields[k].split()[0]) * 1024 for k in ("VmRSS", "VmHWM"))
	return found


def page_memory(before):
	"""(before, after, peak) of the renderer that grew most since before."""
	now = renderers()
	pid = max(now, key=lambda p: now[p][1] - before.get(p, (0, 0))[0])
	return (before.get(pid, (0, 0))[0],) + now[pid]


WAIT_DONE = """
	const done = arguments[arguments.length - 1], result = document.getElementById('result');
	let most = 0;
	const look = () => {
		most = Math.max(most, document.getElementsByTagName('*').length);
		if (result.dataset.state === 'busy')
			return setTimeout(look, 20);
		const at = (name) => performance.getEntriesByName(name)[0].startTime;
		done({state: result.dataset.state, size: document.getElementById('log-size').textContent,
		      submit: at('history-submit'), bytes: at('history-first-bytes'),
		      rows: at('history-first-rows'), indexed: at('history-indexed'), most: most});
	};
	document.getElementById('device').value = arguments[0];
	document.getElementById('show').click();
	look();"""

BARE_FETCH = """
	const done = arguments[arguments.length - 1], url = new URL(document.getElementById('ask').action);
	url.search = 'req=1&device_id=' + arguments[0];
	const start = performance.now();
	fetch(url, {cache: 'no-store'}).then((r) => r.arrayBuffer())
		.then((b) => done({ms: performance.now() - start, bytes: b.byteLength}));"""

# Each: the search field's text, then Enter; End in the log. Times what the
# page does for it, the rows it puts in the document included.
TIMED_KEYS = """
	const find = document.getElementById('find'), log = document.getElementById('log');
	const count = document.getElementById('find-count');
	const time = (target, key, text) => {
		if (text !== undefined)
			target.value = text;
		const start = performance.now();
		target.dispatchEvent(new KeyboardEvent('keydown', {key: key, bubbles: true}));
		return performance.now() - start;
	};
	const out = {};
	for (const [name, text] of [['rare', 'ALARM'], ['every', 'sensor']]) {
		out[name] = time(find, 'Enter', text);
		out[name + '_count'] = count.textContent;
	}
	log.focus();
	out.end = time(log, 'End');
	const rows = document.querySelectorAll('#log-strip > .line');
	const box = log.getBoundingClientRect();
	out.last = +Array.from(rows).filter((e) => e.getBoundingClientRect().bottom <= box.bottom)
		.pop().dataset.n;
	out.nodes = document.getElementsByTagName('*').length;
	return out;"""


def load(driver, base, device):
	driver.get(base + "history.html")
	return driver.execute_async_script(WAIT_DONE, device)


def bare(driver, base, device):
	driver.get(base + "history.html")
	return driver.execute_async_script(BARE_FETCH, device)


def measure(size_mb, runs, serve, chromium, chromedriver, tmp):
	"""The figures of one size, in a browser of its own."""
	device = "log%d" % size_mb
	profile = tempfile.mkdtemp(prefix="profile.", dir=tmp)
	driver = page.start_browser(chromium, chromedriver, profile, tmp)
	driver.set_script_timeout(600)
	try:
		driver.get(serve + "history.html")
		before = renderers()
		first = driver.execute_async_script(WAIT_DONE, device)
		driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
		heap = driver.execute_cdp_cmd("Runtime.getHeapUsage", {})
		before, rss, hwm = page_memory(before)
		keys = driver.execute_script(TIMED_KEYS)
		loads, fetches = [first], []
		for _ in range(runs):
			fetches.append(bare(driver, serve, device))
			loads.append(load(driver, serve, device))
	finally:
		driver.quit()
	assert all(f["bytes"] == fetches[0]["bytes"] for f in fetches)
	med = lambda f: statistics.median(f(r) for r in loads)  # noqa: E731
	fetch_ms = statistics.median(f["ms"] for f in fetches)
	indexed = med(lambda r: r["indexed"] - r["submit"])
	return {
		"size": size_mb, "shown": first["size"], "state": first["state"],
		"to_rows": med(lambda r: r["rows"] - r["submit"]),
		"bytes_to_rows": med(lambda r: r["rows"] - r["bytes"]),
		"indexed": indexed, "fetch": fetch_ms, "ratio": indexed / fetch_ms,
		"most": max(r["most"] for r in loads), "heap": heap["usedSize"],
		"buffers": heap.get("backingStorageSize", 0), "before": before, "rss": rss, "hwm": hwm,
		"keys": keys,
	}


def report(rows):
	print("| log | lines shown | submit to first rows | first bytes to first rows | "
	      "submit to indexed | bare fetch | ratio | most elements | JS heap + buffers | "
	      "renderer before, after, peak | peak growth / log | search, 1 line in %d | search, every line | End |"
	      % RARE_EVERY)
	print("|" + "---|" * 14)
	for r in rows:
		k = r["keys"]
		print("| %d MB | %s | %.0f ms | %.0f ms | %.0f ms | %.0f ms | %.2fx | %d | %.0f + %.0f MiB | "
		      "%.0f, %.0f, %.0f MiB | %.2fx | %.0f ms (%s) | %.0f ms (%s) | %.0f ms, line %d |" % (
		          r["size"], r["shown"], r["to_rows"], r["bytes_to_rows"], r["indexed"], r["fetch"],
		          r["ratio"], max(r["most"], k["nodes"]), r["heap"] / MB, r["buffers"] / MB,
		          r["before"] / MB, r["rss"] / MB, r["hwm"] / MB,
		          (r["hwm"] - r["before"]) / (r["size"] * MB), k["rare"],
		          k["rare_count"], k["every"], k["every_count"], k["end"], k["last"]))
	big = rows[-1]
	goals = [
		("indexed within 1.5x the bare fetch (%d MB)" % big["size"], big["ratio"] <= 1.5),
		("first rows within 0.5 s of the first bytes", all(r["bytes_to_rows"] <= 500 for r in rows)),
		("at most 5,000 elements", all(max(r["most"], r["keys"]["nodes"]) <= 5000 for r in rows)),
		("whole-log search within 1 s", all(max(r["keys"]["rare"], r["keys"]["every"]) <= 1000
		                                    for r in rows)),
		("renderer's growth within 3x the log (%d MB)" % big["size"],
		 big["hwm"] - big["before"] <= 3 * big["size"] * MB),
	]
	for what, met in goals:
		print("goal: %s: %s" % (what, "met" if met else "MISSED"))


def main():
	build, root, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
	sizes = [int(s) for s in sys.argv[4:]]
	lighttpd = page.find_program("LIGHTTPD", "lighttpd", "/usr/sbin/lighttpd")
	chromium = page.find_program("CHROMIUM", "chromium", "chromium-browser")
	chromedriver = page.find_program("CHROMEDRIVER", "chromedriver")
	logs = root + "/hd/data/fo"
	os.makedirs(logs, exist_ok=True)
	for size in sizes:
		write_log("%s/log%d.log" % (logs, size), size * MB)
	tmp = tempfile.mkdtemp(prefix="kel-page-bench.")
	server = None
	try:
		site = tmp + "/site"
		shutil.copytree(SOURCE + "/web", site, ignore=shutil.ignore_patterns("CMakeLists.txt"))
		os.mkdir(tmp + "/cgi-bin")
		cgi = tmp + "/cgi-bin/hiru.cgi"
		shutil.copy(build + "/history/hiru.cgi", cgi)
		server, port = page.start_lighttpd(lighttpd, tmp, site, cgi, False)
		serve = "http://127.0.0.1:%d/" % port
		rows = []
		for size in sizes:
			rows.append(measure(size, runs, serve, chromium, chromedriver, tmp))
			print("%d MB measured" % size, file=sys.stderr)
		report(rows)
	finally:
		if server is not None:
			page.stop_lighttpd(server)
		shutil.rmtree(tmp, ignore_errors=True)
	return 1 if page.failures else 0


if __name__ == "__main__":
	sys.exit(main())
