#!/usr/bin/python3
# The CGI's own URL opened directly in headless chromium, served by lighttpd
# through the configuration the appliance ships for it (conf/50-hiru.conf in
# the shared template): a history log that holds an XHTML script element
# must not run, and the answer carries the headers that forbid it.
#
# Usage: test_cgi_page.py HIRU_CGI (APPLIANCE_ROOT and LIGHTTPD in the
# environment; CHROMIUM and CHROMEDRIVER override the programs found on
# PATH). Exits 77 when a program is missing.
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATE = os.path.join(HERE, "../scripts/lighttpd.conf.in")
HIRU_CONF = os.path.join(HERE, "../conf/50-hiru.conf")

try:
	from selenium import webdriver
	from selenium.webdriver.chrome.service import Service
except ImportError:
	print("needs python3-selenium (run-tests.sh installs it)")
	sys.exit(SKIP)

# A device's history that carries a script in the XHTML namespace: in an
# XML document the browser runs it as it would in a page, unless the
# answer's policy forbids it. It leaves a mark that the test looks for.
MARK = "document.documentElement.setAttribute('data-ran', 'yes')"
LOGS = {
	"scripted": ('2026-12-01 08:00:00 <x:script xmlns:x="http://www.w3.org/1999/xhtml">'
	             + MARK + '</x:script>\n'
	             '<x:img xmlns:x="http://www.w3.org/1999/xhtml" src="none" onerror="'
	             + MARK.replace("'", "&apos;") + '"/>\n').encode(),
}
HEADERS = {
	"Content-Security-Policy": "sandbox",
	"X-Content-Type-Options": "nosniff",
}


def find_program(variable, *names):
	return os.environ.get(variable) or next(filter(None, map(shutil.which, names)), None)


def lay_out_root(root):
	"""The scratch root with the history logs."""
	if len(root) < 2:
		sys.exit("tests need a scratch APPLIANCE_ROOT")
	shutil.rmtree(root, ignore_errors=True)
	for d in ("", "/hd", "/hd/data", "/hd/data/fo", "/hd/logs", "/tmp"):
		os.mkdir(root + d)
	for device, log in LOGS.items():
		with open(root + "/hd/data/fo/" + device + ".log", "wb") as f:
			f.write(log)


def start_lighttpd(lighttpd, tmp, cgi_dir):
	"""lighttpd on a socket that the kernel gives a port, handed over as
	descriptor 3. Returns (process, port)."""
	sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
	sock.bind(("127.0.0.1", 0))
	sock.listen(16)
	port = sock.getsockname()[1]
	os.mkdir(tmp + "/www")
	values = {"PORT": str(port), "DOCUMENT_ROOT": tmp + "/www", "CGI_DIR": cgi_dir,
	          "USER": "", "GROUP": "", "HIRU_CONF": HIRU_CONF}
	text = open(TEMPLATE).read()
	for name, value in values.items():
		text = text.replace("@%s@" % name, value)
	with open(tmp + "/lighttpd.conf", "w") as f:
		f.write(text)
	err_path = tmp + "/lighttpd.err"
	err = open(err_path, "wb")
	fd = sock.fileno()
	server = subprocess.Popen(
		["sh", "-c", 'LISTEN_PID=$$ LISTEN_FDS=1 exec "$0" -D -f "$1"', lighttpd,
		 tmp + "/lighttpd.conf"], stderr=err, pass_fds=(3,), preexec_fn=lambda: os.dup2(fd, 3))
	sock.close()
	err.close()
	deadline = time.monotonic() + 10
	while b"server started" not in open(err_path, "rb").read():
		if server.poll() is not None or time.monotonic() > deadline:
			sys.exit("lighttpd did not start: " + open(err_path).read())
		time.sleep(0.01)
	return server, port


def start_browser(chromium, chromedriver, profile):
	options = webdriver.ChromeOptions()
	options.binary_location = chromium
	for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-sync",
	             "--disable-background-networking", "--user-data-dir=" + profile]:
		options.add_argument(flag)
	# Chromium's own sandbox refuses to run as root (also a namespace's).
	if os.geteuid() == 0:
		options.add_argument("--no-sandbox")
	return webdriver.Chrome(service=Service(chromedriver), options=options)


def check_device(driver, base, device):
	"""Opens the CGI's URL for device; returns the failures."""
	url = base + "cgi-bin/hiru.cgi?req=1&device_id=" + device
	failures = []
	with urllib.request.urlopen(url, timeout=10) as answer:
		for name, want in HEADERS.items():
			got = answer.headers.get(name) or ""
			if want not in got:
				failures.append("%s: header %s is %r, wants %r" % (device, name, got, want))
	driver.get(url)
	time.sleep(0.5)  # the image's error comes after the load
	ran = driver.execute_script("return document.documentElement.getAttribute('data-ran')")
	if ran is not None:
		failures.append("%s: the log's script ran in the CGI's answer" % device)
	return failures


def main():
	cgi = sys.argv[1]
	root = os.environ["APPLIANCE_ROOT"]
	lighttpd = find_program("LIGHTTPD", "lighttpd", "/usr/sbin/lighttpd")
	chromium = find_program("CHROMIUM", "chromium", "chromium-browser")
	chromedriver = find_program("CHROMEDRIVER", "chromedriver")
	if not (lighttpd and chromium and chromedriver):
		print("needs lighttpd, chromium and chromium-driver (run-tests.sh installs them)")
		return SKIP
	tmp = tempfile.mkdtemp(prefix="kel-cgi-page.")
	server = driver = None
	failures = []
	try:
		# The CGI's folder: the program, and for a target processor the
		# program that its emulator script runs.
		os.mkdir(tmp + "/cgi-bin")
		for suffix in ("", ".target"):
			if os.path.exists(cgi + suffix):
				shutil.copy(cgi + suffix, tmp + "/cgi-bin/hiru.cgi" + suffix)
		lay_out_root(root)
		server, port = start_lighttpd(lighttpd, tmp, tmp + "/cgi-bin")
		driver = start_browser(chromium, chromedriver, tmp + "/profile")
		for device in LOGS:
			failures += check_device(driver, "http://127.0.0.1:%d/" % port, device)
	finally:
		if driver:
			driver.quit()
		if server:
			server.send_signal(signal.SIGINT)
			server.wait(10)
		shutil.rmtree(tmp, ignore_errors=True)
	for f in failures:
		print("FAIL:", f)
	print("%d failure(s)" % len(failures) if failures else "the log's script did not run")
	return 1 if failures else 0


if __name__ == "__main__":
	sys.exit(main())
