#!/usr/bin/python3
# The history page in a real browser: headless chromium, driven through
# chromedriver by selenium, opens the page that cmake --install stages, served
# with the staged hiru.cgi by lighttpd on 127.0.0.1, and for each case checks
# what the page shows against the history log's bytes. Sections: the servers;
# the browser; the cases; the run.
#
# Usage: test_browser.py BUILD_DIR CGI_BIN_DIR WEB_DIR CODES_HEADER OUT_DIR
# (APPLIANCE_ROOT and LIGHTTPD in the environment; CHROMIUM and CHROMEDRIVER
# override the programs found on PATH). Exits 77 when a program is missing.
import base64
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
NOBODY = 65534
# The web server's configuration, shared with the demo and the other tests.
TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../scripts/lighttpd.conf.in")
HIRU_CONF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../conf/50-hiru.conf")

try:
	from selenium import webdriver
	from selenium.common.exceptions import TimeoutException
	from selenium.webdriver.chrome.service import Service
	from selenium.webdriver.common.action_chains import ActionChains
	from selenium.webdriver.common.by import By
	from selenium.webdriver.common.keys import Keys
	from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
	print("needs python3-selenium (run-tests.sh installs it)")
	sys.exit(SKIP)

failures = []


def check(ok, what):
	"""Records a failed expectation and goes on, so that one run shows all."""
	if not ok:
		failures.append(what)
		print("FAIL:", what)
	return ok


# ---- The servers -----------------------------------------------------------

def long_run():
	"""70,000 bytes on one line: characters of one to four UTF-8 bytes
	that offer no place to break the line between them."""
	return "x\u00e9\u20ac\U0001D400".encode() * 7000 + b"\n"


# A long log: numbered lines of about 80 bytes with markup in them, the
# last holding a word found nowhere else.
BIG_LINES = 250000
BIG_LAST = b"2026-12-31 23:59:59 the last line: shutdown-zq"


def big_log():
	lines = [b"2026-12-01 %08d sensor <v>%06d</v> & reading ok, door closed, fan 3, pump 1\n"
	         % (i + 1, i * 7919 % 999983) for i in range(BIG_LINES - 1)]
	return b"".join(lines) + BIG_LAST + b"\n"


# The history logs of the scratch root, by device id.
LOGS = {
	"sensor-07": b"2026-12-01 08:00:00 power on\n"
	             b"2026-12-01 09:12:30 door <open> & alarm \"armed\" by 'ops'\n"
	             b"2026-12-01 09:12:31 <script>window.injected = 1</script>\n"
	             b"2026-12-01 09:12:32 <img src=x onerror=\"window.injected = 2\">\n"
	             b"2026-12-01 09:12:33 &amp; &lt;b&gt; </ret></fo> not the end\n"
	             b"\n"
	             b"2026-12-01 11:47:02 temperature 41 \xc2\xb0C\n",
	"long-run": long_run(),
	"bom": b"\xef\xbb\xbfbyte order mark kept\r\nCR LF lines\r\n",
	"binary": b"\xef\xbb\xbfbom\r\nnul \x00 bell \x07 bad \xff\xfe\x80 end",
	"spare": b"",
	"gateway": b"2026-11-30 23:59:59 firmware 2.4.1 installed\n2026-12-01 00:00:10 reboot\n",
	"big": big_log(),
	# A line longer than a row shows (256 KiB), cut inside a character.
	"huge-line": b"x" + "\u00e9".encode() * 150000 + b"\nnext\n",
}
# The devices that the page offers (devices.txt beside it).
OFFERED = ["sensor-07", "gateway", "spare"]

# Answers that hiru.cgi gives only to other requests than the page's: the
# server rewrites the page's request when the page is opened under one of
# these folders, so that the real CGI gives each result code. The device
# "slow" is answered by SLOW_CGI.
REWRITES = [
	(r"^/cgi-bin/hiru\.cgi\?req=1&device_id=slow$", "/cgi-bin/slow.cgi"),
	(r"^/r4006/cgi-bin/hiru\.cgi\?req=1&device_id=.*$", "/cgi-bin/hiru.cgi?req=1"),
	(r"^/r4092/cgi-bin/hiru\.cgi\?req=1&(.*)$", "/cgi-bin/hiru.cgi?req=2&$1"),
	(r"^/r4093/cgi-bin/hiru\.cgi\?req=1&(.*)$", "/cgi-bin/hiru.cgi?$1"),
	(r"^/rbad/cgi-bin/hiru\.cgi\?.*$", "/cut.xml"),
	(r"^/r404/cgi-bin/hiru\.cgi\?.*$", "/no-such-file"),
	(r"^/r[0-9a-z]+/(.*)$", "/$1"),
]
# A response cut short in the middle of the log.
CUT_RESPONSE = b'<?xml version="1.0" encoding="UTF-8"?>\n<fo><ret>0</ret>\n2026-12-01 08:00'
# Answers as hiru.cgi does, but slowly: a line of the log every quarter of a
# second, for at most 20 seconds; it ends when the reader goes.
SLOW_LINES = 80
SLOW_CGI = """#!/bin/sh
printf 'Content-type: text/xml\\r\\n\\r\\n<?xml version="1.0" encoding="UTF-8"?>\\n<fo><ret>0</ret>\\n'
i=1
while [ $i -le %d ]; do
	printf 'slow line %%d\\n' $i || exit 0
	sleep 0.25
	i=$((i + 1))
done
printf '</fo>'
""" % SLOW_LINES


def reset_root(root):
	"""Empties the scratch root and lays out the history logs, readable by
	everyone."""
	if len(root) < 2:
		sys.exit("tests need a scratch APPLIANCE_ROOT")
	shutil.rmtree(root, ignore_errors=True)
	for d in ("", "/hd", "/hd/data", "/hd/data/fo", "/hd/logs", "/tmp"):
		os.mkdir(root + d)
		os.chmod(root + d, 0o755)
	for device, log in LOGS.items():
		path = root + "/hd/data/fo/" + device + ".log"
		with open(path, "wb") as f:
			f.write(log)
		os.chmod(path, 0o644)


def reachable_by_nobody(paths):
	"""Whether nobody may read every path: the test runs as root, not in a
	user namespace that maps one user, and every folder above has o+x."""
	for path in paths:
		pid = os.fork()
		if pid == 0:
			try:
				os.setgroups([])  # a root login carries group 0 here
				os.setgid(NOBODY)
				os.setuid(NOBODY)
				os._exit(0 if os.access(path, os.R_OK) else 1)
			except OSError:
				os._exit(2)
		_, status = os.waitpid(pid, 0)
		if status != 0:
			print("lighttpd and the CGI run as the test's own user: nobody cannot read", path)
			return False
	return True


def stage_install(build, folder):
	"""cmake --install into folder, as an appliance's image is staged."""
	env = dict(os.environ, DESTDIR=folder)
	subprocess.run(["cmake", "--install", build, "--prefix", "/usr"], env=env,
	               check=True, stdout=subprocess.DEVNULL)


def run_under_emulator(cgi, emulator):
	"""For a target processor's build: the staged CGI is run by a script
	that starts it under the emulator, as the web server would start it."""
	target = cgi + ".target"
	os.rename(cgi, target)
	with open(cgi, "w") as f:
		f.write('#!/bin/sh\nexec %s %s "$@"\n' % (emulator, target))
	os.chmod(cgi, 0o755)


def write_config(path, page_dir, cgi, port, as_nobody):
	"""The shared template filled in, and the rewrites of the failure cases."""
	values = {"PORT": str(port), "DOCUMENT_ROOT": page_dir, "CGI_DIR": os.path.dirname(cgi),
	          "USER": "nobody" if as_nobody else "", "GROUP": "nogroup" if as_nobody else "",
	          "HIRU_CONF": HIRU_CONF}
	text = open(TEMPLATE).read()
	for name, value in values.items():
		text = text.replace("@%s@" % name, value)
	check(re.search(r"@[A-Z_]+@", text) is None, "a placeholder of the template is not filled in")
	rewrites = ",\n".join('\t"%s" => "%s"' % r for r in REWRITES)
	text += 'server.modules += ("mod_rewrite")\nurl.rewrite-once = (\n%s\n)\n' % rewrites
	with open(path, "w") as f:
		f.write(text)


def start_lighttpd(lighttpd, tmp, page_dir, cgi, as_nobody):
	"""Starts lighttpd on a listening socket at a port that the kernel
	picks, handed over as descriptor 3 (socket activation), so that no
	other program can take the port first. Returns (process, port)."""
	sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
	sock.bind(("127.0.0.1", 0))
	sock.listen(128)
	port = sock.getsockname()[1]
	config = tmp + "/lighttpd.conf"
	write_config(config, page_dir, cgi, port, as_nobody)
	err_path = tmp + "/lighttpd.err"
	err = open(err_path, "wb")
	fd = sock.fileno()
	server = subprocess.Popen(
		["sh", "-c", 'LISTEN_PID=$$ LISTEN_FDS=1 exec "$0" -D -f "$1"', lighttpd, config],
		stderr=err, pass_fds=(3,), preexec_fn=lambda: os.dup2(fd, 3))
	sock.close()
	err.close()
	deadline = time.monotonic() + 10
	while b"server started" not in open(err_path, "rb").read():
		if server.poll() is not None or time.monotonic() > deadline:
			sys.exit("lighttpd did not start: " + open(err_path).read())
		time.sleep(0.01)
	return server, port


def stop_lighttpd(server):
	"""A graceful stop, which waits for answers still under way: the slow
	answer's script, cancelled by the page, may write on for its 20 s."""
	server.send_signal(signal.SIGINT)
	check(server.wait(40) == 0, "lighttpd ended with status %s" % server.returncode)


# ---- The browser -----------------------------------------------------------

def find_program(variable, *names):
	return os.environ.get(variable) or next(filter(None, map(shutil.which, names)), None)


def start_browser(chromium, chromedriver, profile, downloads):
	options = webdriver.ChromeOptions()
	options.binary_location = chromium
	for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
	             "--disable-background-networking", "--disable-component-update",
	             "--disable-sync", "--user-data-dir=" + profile, "--window-size=1000,900"]:
		options.add_argument(flag)
	# Chromium's own sandbox refuses to run as root (also a namespace's).
	if os.geteuid() == 0:
		options.add_argument("--no-sandbox")
	options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
	driver = webdriver.Chrome(service=Service(chromedriver), options=options)
	driver.execute_cdp_cmd("Browser.setDownloadBehavior",
	                       {"behavior": "allow", "downloadPath": downloads})
	return driver


def wait_for(driver, condition, what, seconds=15):
	try:
		return WebDriverWait(driver, seconds).until(lambda d: condition())
	except TimeoutException:
		check(False, "timed out waiting for " + what)
		return None


def result_state(driver):
	return driver.find_element(By.ID, "result").get_attribute("data-state")


def wait_for_answer(driver):
	"""Waits until the page has shown its answer to the request just made;
	the page marks a request busy as soon as it is made."""
	wait_for(driver, lambda: result_state(driver) not in ("busy", "idle"), "the answer")


def shown(driver):
	"""What the page shows of the answer, read from the page itself."""
	return driver.execute_script("""
		const r = document.getElementById('result');
		const visible = (id) => !document.getElementById(id).hidden;
		return {
			state: r.dataset.state, code: r.dataset.code === undefined ? null : +r.dataset.code,
			status: document.getElementById('status-text').textContent,
			log_visible: visible('log'), save_visible: visible('log-head'),
			size: document.getElementById('log-size').textContent,
			note: visible('log-note') ? document.getElementById('log-note').textContent : null,
			lines: Array.from(document.querySelectorAll('#log-strip > .line'),
			                  (e) => [e.dataset.n, e.textContent]),
			elements_in_log: document.querySelectorAll('#log-strip *').length,
			lines_with_children: document.querySelectorAll('#log .line > span *').length,
			scripts: document.scripts.length, images: document.images.length,
			injected: window.injected === undefined ? null : window.injected,
		};""")


def wait_for_download(folder, name, size):
	"""The saved file's bytes. Chromium reserves the name with an empty
	file and writes into a .crdownload beside it, so the file is whole once
	no .crdownload is left and it has the size wanted (or the wait ends)."""
	path = os.path.join(folder, name)
	deadline = time.monotonic() + 15
	while time.monotonic() < deadline:
		if (os.path.exists(path) and os.path.getsize(path) == size and
		    not any(f.endswith(".crdownload") for f in os.listdir(folder))):
			break
		time.sleep(0.05)
	if not check(os.path.exists(path), "no download " + name):
		return None
	with open(path, "rb") as f:
		return f.read()


def plural(n, word):
	return "%d %s%s" % (n, word, "" if n == 1 else "s")


def read_codes(header):
	"""The result codes by name, from the header that hiru.cgi is built with."""
	with open(header) as f:
		return {name: int(value) for name, value in re.findall(r"(FO_\w+)\s*=\s*(\d+)", f.read())}


# ---- The cases -------------------------------------------------------------

# name, folder the page is opened in, how the id is given ("keys": from the
# page's start by keyboard alone; "type": into the field, then Enter;
# "click": the offered device's button), device id, result code (None: no
# envelope), state, history log for code 0.
CASES = [
	("markup, quotes and '</fo>' in the log", "", "keys", "sensor-07", 0, "ok", LOGS["sensor-07"]),
	("70 KB run on one line", "", "type", "long-run", 0, "ok", LOGS["long-run"]),
	("UTF-8 with a byte order mark", "", "type", "bom", 0, "ok", LOGS["bom"]),
	("bytes that are not UTF-8", "", "type", "binary", 0, "ok", LOGS["binary"]),
	("an offered device", "", "click", "gateway", 0, "ok", LOGS["gateway"]),
	("empty log", "", "type", "spare", 0, "empty", b""),
	("no such device", "", "type", "no-such-device", 4009, "failure", None),
	("id with '/' typed in", "", "type", "../fo/sensor-07", 4009, "failure", None),
	("id of 240 characters", "", "type", "d" * 240, 4009, "failure", None),
	("request without a device", "r4006/", "type", "sensor-07", 4006, "failure", None),
	("another request", "r4092/", "type", "sensor-07", 4092, "failure", None),
	("request without a number", "r4093/", "type", "sensor-07", 4093, "failure", None),
	("response cut short", "rbad/", "type", "sensor-07", None, "error", None),
]


def ask_by_keyboard(driver, device):
	"""From the page's start: Tab to the device field, type, Enter."""
	ActionChains(driver).send_keys(Keys.TAB).perform()
	check(driver.execute_script("return document.activeElement.id") == "device",
	      "Tab from the page's start does not reach the device field")
	ActionChains(driver).send_keys(device + Keys.ENTER).perform()


def save_by_keyboard(driver):
	"""Tab to the save button, press Enter."""
	for _ in range(12):
		if driver.execute_script("return document.activeElement.id") == "save":
			break
		ActionChains(driver).send_keys(Keys.TAB).perform()
	if check(driver.execute_script("return document.activeElement.id") == "save",
	         "Tab does not reach the save button"):
		ActionChains(driver).send_keys(Keys.ENTER).perform()


def ask(driver, how, device):
	if how == "keys":
		ask_by_keyboard(driver, device)
	elif how == "click":
		wait_for(driver, lambda: driver.find_elements(By.CSS_SELECTOR, "#sample-list button"),
		         "the offered devices")
		buttons = driver.find_elements(By.CSS_SELECTOR, "#sample-list button")
		check([b.text for b in buttons] == OFFERED, "offered %s" % [b.text for b in buttons])
		next(b for b in buttons if b.text == device).click()
	else:
		field = driver.find_element(By.ID, "device")
		field.clear()
		field.send_keys(device + Keys.ENTER)
	wait_for_answer(driver)


def check_log(driver, name, how, device, log, got, downloads):
	"""The lines shown, numbered from 1, are the log's text; its size in
	bytes; nothing of it became an element; it saves byte for byte."""
	text = log.decode("utf-8", "replace")
	lines = text.split("\n")
	if lines[-1] == "":
		lines.pop()
	want = [[str(i + 1), line] for i, line in enumerate(lines)]
	check(got["lines"] == want, "%s: the lines shown differ from the log's" % name)
	check(got["size"] == plural(len(log), "byte") + ", " + plural(len(lines), "line"),
	      "%s: size shown %r" % (name, got["size"]))
	valid = text.encode() == log
	check((got["note"] is None) == valid, "%s: not-UTF-8 note %r" % (name, got["note"]))
	check(got["elements_in_log"] == 2 * len(lines) and got["lines_with_children"] == 0,
	      "%s: the log made elements" % name)
	check(got["scripts"] == 1 and got["images"] == 0 and got["injected"] is None,
	      "%s: the log added markup or ran script" % name)
	if how == "keys":
		save_by_keyboard(driver)
	else:
		driver.find_element(By.ID, "save").click()
	saved = wait_for_download(downloads, device + ".log", len(log))
	check(saved is None or saved == log, "%s: the saved log differs from the log" % name)


def run_case(driver, base, case, meanings, downloads, screenshot):
	name, folder, how, device, code, state, log = case
	print("case:", name)
	driver.get(base + folder + "history.html")
	ask(driver, how, device)
	got = shown(driver)
	driver.save_screenshot(screenshot)
	check(got["state"] == state, "%s: state %s, want %s" % (name, got["state"], state))
	check(got["code"] == code, "%s: code %s, want %s" % (name, got["code"], code))
	if code is not None:
		want = "Result %d: %s." % (code, meanings.get(str(code)))
		check(got["status"].startswith(want), "%s: status %r" % (name, got["status"]))
	if state == "ok":
		check_log(driver, name, how, device, log, got, downloads)
	else:
		check(not got["log_visible"] and not got["save_visible"] and not got["lines"],
		      "%s: a log is shown" % name)
	if state == "empty":
		check("empty: 0 bytes" in got["status"], "%s: status %r" % (name, got["status"]))
	return got


def check_page_basics(driver, base, codes):
	"""Every code of the header has a meaning and the page knows no others;
	every control has a label or a text."""
	driver.get(base + "history.html")
	meanings = driver.execute_script("return result_meanings")
	check(sorted(map(int, meanings)) == sorted(codes.values()),
	      "the page's codes %s differ from the header's %s" % (sorted(meanings), codes))
	unlabelled = driver.execute_script("""
		return Array.from(document.querySelectorAll('input:not([type=hidden]), button'))
			.filter((e) => e.tagName === 'INPUT' ? e.labels.length === 0
			                                     : e.textContent.trim() === '')
			.map((e) => e.outerHTML);""")
	check(not unlabelled, "controls without a label: %s" % unlabelled)
	return meanings


def take_screenshots(driver, base, out):
	"""A log with markup in it, and on a phone-sized window the 70 KB line:
	the page never scrolls sideways; the log does unless its lines wrap."""
	driver.get(base + "history.html")
	ask(driver, "click", "sensor-07")
	# The window as high as the page, so that the picture holds it all.
	height = driver.execute_script(
		"return Math.ceil(document.querySelector('main').getBoundingClientRect().bottom)"
		" + outerHeight - innerHeight")
	driver.set_window_size(1000, height)
	driver.save_screenshot(os.path.join(out, "history-page.png"))
	driver.set_window_size(360, 740)
	ask(driver, "type", "long-run")
	overflow = "const e = %s; return e.scrollWidth - e.clientWidth"
	page, log = "document.documentElement", "document.getElementById('log')"
	check(driver.execute_script(overflow % log) > 0, "on a narrow screen the long line wraps unasked")
	driver.find_element(By.ID, "wrap").click()
	for box in [page, log]:
		excess = driver.execute_script(overflow % box)
		check(excess <= 0, "on a narrow screen %s is %d px too wide" % (box, excess))
	check(shown(driver)["lines"] == [["1", LOGS["long-run"].decode()[:-1]]],
	      "on a narrow screen the wrapped line differs")
	driver.save_screenshot(os.path.join(out, "history-page-narrow.png"))
	driver.set_window_size(1000, 900)


def view_rows(driver):
	"""The rows wholly inside the log box: [number, text, current]."""
	return driver.execute_script("""
		const log = document.getElementById('log'), box = log.getBoundingClientRect();
		const top = box.top + log.clientTop, bottom = top + log.clientHeight;
		return Array.from(document.querySelectorAll('#log-strip > .line'))
			.filter((e) => { const r = e.getBoundingClientRect();
			                 return r.top >= top - 0.5 && r.bottom <= bottom + 0.5; })
			.map((e) => [+e.dataset.n, e.textContent, e.classList.contains('current')]);""")


def press(driver, element_id, *keys):
	driver.execute_script("document.getElementById(arguments[0]).focus()", element_id)
	ActionChains(driver).send_keys(*keys).perform()


def wait_rows(driver, condition, what):
	"""Waits until the rows in view satisfy condition; returns them."""
	rows = []

	def holds():
		rows[:] = view_rows(driver)
		return bool(rows) and condition(rows)
	wait_for(driver, holds, what, 10)
	return rows


def find(driver, text, keys=Keys.ENTER):
	"""Types text into the find field (replacing what it held), then keys;
	returns the count shown once the search has run (the page runs it
	after a pause in typing, or at once on Enter)."""
	field = driver.find_element(By.ID, "find")
	field.clear()
	field.send_keys(text + keys)
	wait_for(driver, lambda: driver.execute_script("return find_timer === 0 && view.found !== null"
	                                               " && view.found.needle === arguments[0]", text),
	         "the search for %r" % text)
	return driver.find_element(By.ID, "find-count").text


MARKS = "return Array.from(document.querySelectorAll('#log-strip mark'), (e) => e.textContent)"
ELEMENTS = "return document.getElementsByTagName('*').length"


def check_long_log(driver, base, downloads, screenshot):
	"""A log of 20 MB: the whole page stays small, the line count is right,
	the keys and the scroll bar reach every line, and so do search and go
	to line; it saves whole."""
	log = LOGS["big"]
	lines = log.decode().split("\n")[:-1]
	print("case: a log of %d bytes" % len(log))
	driver.get(base + "history.html")
	driver.find_element(By.ID, "device").send_keys("big" + Keys.ENTER)
	wait_for(driver, lambda: result_state(driver) not in ("busy", "idle"), "the long log", 60)
	size = driver.find_element(By.ID, "log-size").text
	check(size == plural(len(log), "byte") + ", " + plural(BIG_LINES, "line"), "long log: size %r" % size)
	check_long_log_moves(driver, lines)
	check_long_log_finds(driver)
	check(driver.execute_script(ELEMENTS) <= 1000, "long log: %d elements" % driver.execute_script(ELEMENTS))
	driver.find_element(By.ID, "wrap").click()
	press(driver, "log", Keys.END)
	wait_rows(driver, lambda r: r[-1][0] == BIG_LINES, "End to show the last line, wrapped")
	driver.save_screenshot(screenshot)
	driver.find_element(By.ID, "save").click()
	saved = wait_for_download(downloads, "big.log", len(log))
	check(saved == log, "long log: the saved log differs from the log")


def check_long_log_moves(driver, lines):
	"""End, Home, Page Down and the scroll bar over the long log."""
	rows = view_rows(driver)
	check(rows and rows[0][:2] == [1, lines[0]], "long log: first row %r" % rows[:1])
	check(len(driver.find_elements(By.CSS_SELECTOR, "#log-strip > .line")) <= 150,
	      "long log: too many rows in the document")
	press(driver, "log", Keys.END)
	rows = wait_rows(driver, lambda r: r[-1][0] == len(lines), "End to show the last line")
	check(rows and rows[-1][1] == lines[-1], "long log: End shows %r" % rows[-1:])
	press(driver, "log", Keys.HOME)
	wait_rows(driver, lambda r: r[0][0] == 1, "Home to show the first line")
	press(driver, "log", Keys.PAGE_DOWN)
	rows = wait_rows(driver, lambda r: r[0][0] > 1, "Page Down to move")
	check(rows and abs(rows[0][0] - len(rows)) <= 2, "long log: Page Down shows %r" % rows[:1])
	for fraction in (0.5, 1):
		driver.execute_script("""const log = document.getElementById('log');
			log.scrollTop = (log.scrollHeight - log.clientHeight) * arguments[0];""", fraction)
		want = int(len(lines) * fraction)
		rows = wait_rows(driver, lambda r: abs(r[-1][0] - want) < len(lines) / 100,
		                 "the scroll bar at %s to show line %d" % (fraction, want))
	check(rows and rows[-1][0] == len(lines), "long log: scroll bar at the end shows %r" % rows[-1:])


def check_long_log_finds(driver):
	"""Search for the last line and for every other, go to a line."""
	press(driver, "log", Keys.HOME)
	check(find(driver, "shutdown-ZQ") == "1 of 1 matching line", "long log: search for the last line")
	wait_rows(driver, lambda r: any(n == BIG_LINES and c for n, _, c in r), "search to show the last line")
	check(driver.execute_script(MARKS) == ["shutdown-zq"], "long log: the match is not marked")
	press(driver, "log", Keys.HOME)
	count = find(driver, "SENSOR <V>")
	check(count == "1 of %d matching lines" % (BIG_LINES - 1), "long log: search for all but the last: %r" % count)
	driver.find_element(By.ID, "find").clear()
	driver.find_element(By.ID, "go-line").send_keys("123457" + Keys.ENTER)
	rows = wait_rows(driver, lambda r: any(n == 123457 and c for n, _, c in r), "go to line 123457")
	check([n for n, _, c in rows if c] == [123457], "long log: go to line shows %r" % rows[:1])


def check_search(driver, base, screenshot):
	"""Search and filter over lines that hold markup: the matches are
	marked as text, case folds unless asked, Enter and Shift+Enter step,
	the filter shows only matching lines, copied lines leave the numbers
	out, go to line refuses what is no line; the next log asked for is
	searched as well."""
	print("case: search and filter")
	driver.get(base + "history.html")
	ask(driver, "type", "sensor-07")
	count = lambda: driver.find_element(By.ID, "find-count").text  # noqa: E731
	for text, want, marked in [("<script>", "1 of 1 matching line", ["<script>"]),
	                           ("</RET></fo>", "1 of 1 matching line", ["</ret></fo>"]),
	                           ("09:12:3", "1 of 4 matching lines", ["09:12:3"] * 4),
	                           ("no such text", "No matching line", [])]:
		check(find(driver, text) == want, "search %r: count %r" % (text, count()))
		check(driver.execute_script(MARKS) == marked, "search %r: marked %r" % (text, driver.execute_script(MARKS)))
	find(driver, "DOOR <OPEN>", "")
	check(count() == "1 of 1 matching line", "search: case folds")
	driver.find_element(By.ID, "match-case").click()
	time.sleep(0.3)
	check(count() == "No matching line", "search: Match case")
	driver.find_element(By.ID, "match-case").click()
	find(driver, "09:12:3")
	for keys, want in [(Keys.ENTER, "2 of 4"), (Keys.SHIFT + Keys.ENTER, "1 of 4"),
	                   (Keys.SHIFT + Keys.ENTER, "4 of 4")]:
		driver.find_element(By.ID, "find").send_keys(keys)
		check(count().startswith(want), "search: step to %s" % want)
	current = [n for n, _, c in view_rows(driver) if c]
	check(current == [5], "search: current line %s" % current)
	driver.find_element(By.ID, "only-matching").click()
	driver.save_screenshot(screenshot)
	check_filtered(driver)
	check_go_to_line(driver)
	check(find(driver, "REBOOT", "") == "No matching line", "search: %r" % count())
	ask(driver, "type", "gateway")
	check(count() == "1 matching line" and driver.execute_script(MARKS) == ["reboot"],
	      "search: the next log not searched: %r" % count())


def check_filtered(driver):
	"""Only the matching lines of sensor-07, as text; copied without their
	numbers."""
	lines = LOGS["sensor-07"].decode().split("\n")[:-1]
	got = shown(driver)
	check(got["lines"] == [[str(n), lines[n - 1]] for n in (2, 3, 4, 5)], "filter shows %r" % got["lines"])
	tags = driver.execute_script("return Array.from(document.querySelectorAll('#log-strip *'), (e) => e.tagName)")
	check(set(tags) <= {"DIV", "SPAN", "MARK"}, "filter: the log made elements %s" % set(tags))
	check(got["scripts"] == 1 and got["images"] == 0 and got["injected"] is None,
	      "filter: the log added markup or ran script")
	copied = driver.execute_script("""const range = document.createRange();
		range.selectNodeContents(document.getElementById('log-strip'));
		getSelection().removeAllRanges(); getSelection().addRange(range);
		return getSelection().toString();""")
	check(copied.rstrip("\n").split("\n") == lines[1:5], "copied lines %r" % copied)


def check_go_to_line(driver):
	"""What is no line of sensor-07 is refused; a line hidden by the
	filter is shown without it."""
	go = driver.find_element(By.ID, "go-line")
	for text in ("0", "8", "x"):
		go.clear()
		go.send_keys(text + Keys.ENTER)
		note = driver.find_element(By.ID, "go-note").text
		check(note == "Give a line number from 1 to 7.", "go to line %r: %r" % (text, note))
	go.clear()
	go.send_keys("7" + Keys.ENTER)
	check(not driver.find_element(By.ID, "only-matching").is_selected(), "go to line leaves the filter on")
	check([n for n, _, c in view_rows(driver) if c] == [7], "go to line 7 shows %r" % view_rows(driver))


# The page's own reading of a body that arrives in chunks of each of these
# sizes: every line, the UTF-8 check and the search must not depend on where
# the chunks end, also inside a character, a line feed or a match.
CHUNK_SIZES = [1, 2, 3, 5, 64, 4093]
NEEDLES = ["DOOR", "</fo>", "\u00e9\u20ac", "\u20ac\U0001D400x", "1 <", "\ufffd"]
READ_CHUNKS = """
	const [text, size, needles] = arguments;
	const body = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
	const req = {store: new_store(), device_id: 'chunks'}, s = req.store;
	for (let i = 0; i < body.length; i += size)
		if (!take(req, body.slice(i, i + size)))
			return null;
	if (!finish_store(s))
		return null;
	const n = line_count(s);
	return {code: s.head.code, exact: s.exact,
	        lines: s.head.code ? [] : Array.from({length: n}, (_, i) => line_text(s, i).text),
	        found: s.head.code ? [] : needles.map((w) => {
	        	/* In two steps, as while the body arrives. */
	        	const f = {bytes: utf8(w), lines: new Uint32Array(1), count: 0, upto: 0};
	        	find_lines(s, f, n >> 1);
	        	find_lines(s, f, n);
	        	return f.count; })};"""
ENVELOPE = b'<?xml version="1.0" encoding="UTF-8"?>\n<fo><ret>'
# Bodies that are no envelope, and two that are.
BODIES = [
	(b"", None), (ENVELOPE[:20], None), (ENVELOPE + b"0</ret>\n", None),
	(ENVELOPE + b"0</ret>x</fo>", None), (ENVELOPE + b"</ret></fo>", None),
	(ENVELOPE + b"1234567890</ret></fo>", None), (ENVELOPE + b"4009</ret></fo>x", None),
	(ENVELOPE + b"4009</ret>\n</fo>", None), (ENVELOPE + b"0</ret>\nlog</fo> ", None),
	(b"<html>" + ENVELOPE + b"0</ret>\n</fo>", None),
	(ENVELOPE + b"4009</ret></fo>", 4009), (ENVELOPE + b"0</ret>\n</fo></fo>", 0),
]


def check_reading_chunks(driver, base):
	"""The page's reading of bodies in chunks of every size: the lines, the
	UTF-8 check and the counts of matching lines against the log's bytes;
	bodies that are no envelope refused at every size."""
	print("case: bodies in chunks")
	driver.get(base + "history.html")
	for device in ("sensor-07", "bom", "binary", "long-run"):
		log = LOGS[device]
		lines = log.split(b"\n")
		if lines[-1] == b"":
			lines.pop()
		valid = log.decode("utf-8", "replace").encode() == log
		want = {"code": 0, "exact": valid, "lines": [l.decode("utf-8", "replace") for l in lines],
		        "found": [sum(w.encode().lower() in l.lower() for l in lines) for w in NEEDLES]}
		body = base64.b64encode(ENVELOPE + b"0</ret>\n" + log + b"</fo>").decode()
		for size in CHUNK_SIZES if len(log) < 10000 else [1, 4093]:
			got = driver.execute_script(READ_CHUNKS, body, size, NEEDLES)
			check(got == want, "%s in chunks of %d: read as %r" % (device, size, got and
			      {k: v for k, v in got.items() if v != want[k]}))
	for body, code in BODIES:
		for size in (1, 3, 4093):
			got = driver.execute_script(READ_CHUNKS, base64.b64encode(body).decode(), size, [])
			check((got and got["code"]) == code, "%r in chunks of %d: %r" % (body, size, got))


def check_cut_line(driver, base, downloads):
	"""A line of 300 KB shows its first 256 KiB, whole characters, marked
	as cut; the next line is whole, and Save gives every byte."""
	print("case: a line longer than a row shows")
	driver.get(base + "history.html")
	ask(driver, "type", "huge-line")
	got = driver.execute_script("""return Array.from(document.querySelectorAll('#log-strip > .line'),
		(e) => [e.textContent, e.classList.contains('cut')]);""")
	check(got == [["x" + "\u00e9" * 131071, True], ["next", False]],
	      "cut line shown as %r" % [(len(text), cut) for text, cut in got])
	driver.find_element(By.ID, "save").click()
	saved = wait_for_download(downloads, "huge-line.log", len(LOGS["huge-line"]))
	check(saved == LOGS["huge-line"], "cut line: the saved log differs from the log")


def check_cancel(driver, base):
	"""While a slow answer arrives: its code and progress show at once,
	the lines as they come, a search goes on over them; Cancel stops it
	and keeps them; a new request takes over from one in flight."""
	print("case: cancel a slow answer")
	driver.get(base + "history.html")
	field = driver.find_element(By.ID, "device")
	field.send_keys("slow" + Keys.ENTER)
	wait_for(driver, lambda: len(shown(driver)["lines"]) >= 3, "the first lines of a slow answer")
	got = shown(driver)
	check(got["state"] == "busy" and got["code"] == 0 and got["status"].startswith("Result 0"),
	      "slow answer: shown as %s %s %r" % (got["state"], got["code"], got["status"]))
	check(driver.find_element(By.ID, "progress").text.startswith("Received "), "slow answer: no progress")
	first = find(driver, "SLOW LINE", "")
	check(re.fullmatch(r"1 of \d+ matching lines so far", first), "slow answer: search shows %r" % first)
	count = driver.find_element(By.ID, "find-count")
	wait_for(driver, lambda: count.text != first, "the search to go on over the lines that come")
	driver.find_element(By.ID, "cancel").click()
	wait_for(driver, lambda: result_state(driver) == "cancelled", "Cancel")
	got = shown(driver)
	n = len(got["lines"])
	check(3 <= n < SLOW_LINES and got["lines"] == [[str(i), "slow line %d" % i] for i in range(1, n + 1)],
	      "cancelled: lines %r" % got["lines"][:4])
	check(not got["save_visible"] and "Cancelled after" in got["status"], "cancelled: %r" % got["status"])
	check(not driver.find_element(By.ID, "cancel").is_displayed(), "cancelled: Cancel still shown")
	time.sleep(0.6)
	check(len(shown(driver)["lines"]) == n, "cancelled: lines still come")
	field.clear()
	field.send_keys("slow" + Keys.ENTER)
	wait_for(driver, lambda: len(shown(driver)["lines"]) >= 1, "a slow answer again")
	ask(driver, "type", "gateway")
	time.sleep(0.6)
	got = shown(driver)
	check(got["state"] == "ok" and [l for _, l in got["lines"]] == LOGS["gateway"].decode().split("\n")[:-1],
	      "a new request during a slow one: %s %r" % (got["state"], got["lines"][:2]))


def check_console(driver, allowed):
	"""No error in the browser's console but those allowed (substrings)."""
	for entry in driver.get_log("browser"):
		if entry["level"] == "SEVERE":
			check(any(a in entry["message"] for a in allowed),
			      "console error: " + entry["message"])


def check_http_error(driver, base):
	"""A request that the server refuses is shown as an HTTP error."""
	driver.get(base + "r404/history.html")
	ask(driver, "type", "sensor-07")
	got = shown(driver)
	check(got["state"] == "error" and "HTTP 404" in got["status"],
	      "HTTP 404 shown as %s %r" % (got["state"], got["status"]))
	check_console(driver, ["/r404/cgi-bin/hiru.cgi?"])


def check_unreachable(driver, base, server):
	"""With the page open and the server gone, asking says so."""
	driver.get(base + "history.html")
	stop_lighttpd(server)
	ask(driver, "type", "sensor-07")
	got = shown(driver)
	check(got["state"] == "error" and "cannot be reached" in got["status"],
	      "unreachable server shown as %s %r" % (got["state"], got["status"]))
	check_console(driver, ["ERR_CONNECTION_REFUSED"])


# ---- The run ---------------------------------------------------------------

def main():
	build, cgi_bin_dir, web_dir, codes_header, out = sys.argv[1:6]
	root = os.environ["APPLIANCE_ROOT"]
	lighttpd = find_program("LIGHTTPD", "lighttpd", "/usr/sbin/lighttpd")
	chromium = find_program("CHROMIUM", "chromium", "chromium-browser")
	chromedriver = find_program("CHROMEDRIVER", "chromedriver")
	missing = [n for n, p in [("lighttpd", lighttpd), ("chromium", chromium),
	                          ("chromium-driver", chromedriver)] if not p]
	if missing:
		print("needs %s (run-tests.sh installs them)" % ", ".join(missing))
		return SKIP
	os.makedirs(out, exist_ok=True)
	codes = read_codes(codes_header)
	check({c[4] for c in CASES if c[4] is not None} == set(codes.values()),
	      "the cases do not give every result code")

	tmp = tempfile.mkdtemp(prefix="kel-browser.")
	os.chmod(tmp, 0o755)
	server = driver = None
	try:
		stage_install(build, tmp + "/stage")
		page_dir = tmp + "/stage/usr/" + web_dir
		cgi = tmp + "/stage/usr/" + cgi_bin_dir + "/hiru.cgi"
		if os.environ.get("EMULATOR"):
			run_under_emulator(cgi, os.environ["EMULATOR"])
		with open(page_dir + "/devices.txt", "w") as f:
			f.write("\n".join(OFFERED) + "\n")
		with open(page_dir + "/cut.xml", "wb") as f:
			f.write(CUT_RESPONSE)
		slow = os.path.dirname(cgi) + "/slow.cgi"
		with open(slow, "w") as f:
			f.write(SLOW_CGI)
		os.chmod(slow, 0o755)
		reset_root(root)
		logs = [root + "/hd/data/fo/" + d + ".log" for d in LOGS]
		as_nobody = reachable_by_nobody([page_dir + "/history.html", cgi] + logs)
		server, port = start_lighttpd(lighttpd, tmp, page_dir, cgi, as_nobody)
		base = "http://127.0.0.1:%d/" % port
		os.mkdir(tmp + "/downloads")
		driver = start_browser(chromium, chromedriver, tmp + "/profile", tmp + "/downloads")

		meanings = check_page_basics(driver, base, codes)
		for i, case in enumerate(CASES):
			run_case(driver, base, case, meanings, tmp + "/downloads",
			         os.path.join(out, "case-%02d.png" % (i + 1)))
		check_reading_chunks(driver, base)
		check_search(driver, base, os.path.join(out, "search.png"))
		check_long_log(driver, base, tmp + "/downloads", os.path.join(out, "long-log.png"))
		check_cut_line(driver, base, tmp + "/downloads")
		check_cancel(driver, base)
		take_screenshots(driver, base, out)
		check_console(driver, [])
		check_http_error(driver, base)
		check_unreachable(driver, base, server)
		server = None
	finally:
		if driver is not None:
			driver.quit()
		if server is not None:
			stop_lighttpd(server)
		shutil.rmtree(tmp, ignore_errors=True)
	print("screenshots in", out)
	if failures:
		print("%d failed" % len(failures))
		return 1
	print("every case shown as it should be")
	return 0


if __name__ == "__main__":
	sys.exit(main())
