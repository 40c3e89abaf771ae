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
import sys
import tempfile
import time
import urllib.request

# The browser test's servers and browser, which this test shares; no
# compiled copy of it is left in the checkout.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_browser as page  # noqa: E402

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
	lighttpd = page.find_program("LIGHTTPD", "lighttpd", "/usr/sbin/lighttpd")
	chromium = page.find_program("CHROMIUM", "chromium", "chromium-browser")
	chromedriver = page.find_program("CHROMEDRIVER", "chromedriver")
	if not (lighttpd and chromium and chromedriver):
		print("needs lighttpd, chromium and chromium-driver (run-tests.sh installs them)")
		return page.SKIP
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
		os.mkdir(tmp + "/www")
		server, port = page.start_lighttpd(lighttpd, tmp, tmp + "/www",
		                                   tmp + "/cgi-bin/hiru.cgi", False)
		driver = page.start_browser(chromium, chromedriver, tmp + "/profile", tmp)
		for device in LOGS:
			failures += check_device(driver, "http://127.0.0.1:%d/" % port, device)
	finally:
		if driver:
			driver.quit()
		if server:
			page.stop_lighttpd(server)
		shutil.rmtree(tmp, ignore_errors=True)
	failures += page.failures
	for f in failures:
		print("FAIL:", f)
	print("%d failure(s)" % len(failures) if failures else "the log's script did not run")
	return 1 if failures else 0


if __name__ == "__main__":
	sys.exit(main())
