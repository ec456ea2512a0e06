"""What the browser tests of robot_sim's view share: bounded waits, the trace, headless Chromium.

    from view_browser_support import Failure, wait_for, read_text, Trace, Browser, end_process, run_test
"""
import bisect
import csv
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout_s, period_s=0.05):
    """predicate() until it gives something true, at most timeout_s; Failure otherwise."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout_s} s waiting for {what}")
        time.sleep(period_s)


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Trace:
    """robot_sim's --trace CSV: the pose every 50 ms (and at each collision), in model time."""

    def __init__(self, path):
        rows = []
        with open(path, newline="") as f:
            for r in list(csv.reader(f))[1:]:
                # t,x_mm,y_mm,heading_deg,collision; the last line may still be being written.
                if len(r) == 5 and all(r[:4]):
                    rows.append([float(v) for v in r[:4]])
        self.t = [r[0] for r in rows]
        self.rows = rows

    def at(self, t):
        """The pose at model time t, linear between the two rows around it."""
        i = bisect.bisect_left(self.t, t)
        if i == 0 or i == len(self.t):
            raise Failure(f"model time {t:.3f} s lies outside the trace ({self.t[0]} .. {self.t[-1]})")
        (t0, *a), (t1, *b) = self.rows[i - 1], self.rows[i]
        k = (t - t0) / (t1 - t0) if t1 > t0 else 0.0
        return [p + k * (q - p) for p, q in zip(a, b)]


class Browser:
    def __init__(self, webdriver, Service, chromium, chromedriver, folder, size="1200,800"):
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for a in ["--headless=new", "--disable-gpu", "--disable-dev-shm-usage", f"--window-size={size}",
                  "--no-first-run", f"--user-data-dir={os.path.join(folder, 'profile')}"]:
            options.add_argument(a)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.driver = webdriver.Chrome(service=Service(chromedriver), options=options)
        self.driver.set_page_load_timeout(20)
        self.driver.set_script_timeout(5)

    def state(self):
        return self.driver.execute_script("return window.viewState || null")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def quit(self):
        self.driver.quit()


def end_process(process):
    """Stops a robot_sim still running as a user would (SIGTERM), killing it after 10 s."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run_test(run, logs):
    """Runs run(args, folder, webdriver, Service, chromium, chromedriver) with the usual
    arguments (--bin, --exec-prefix) in a temporary folder; exit status 0 passed, 1 failed
    (printing the files named in logs), SKIP without chromium or chromedriver."""
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="the build's bin folder (robot_sim, drive_probe, ...)")
    ap.add_argument("--exec-prefix", default="", help="the emulator that runs the build's programs here")
    args = ap.parse_args()

    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    chromedriver = shutil.which("chromedriver")
    if not chromium or not chromedriver:
        print("SKIP: no chromium or chromedriver on this machine")
        return SKIP
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    with tempfile.TemporaryDirectory(prefix="view_browser_test.") as folder:
        try:
            run(args, folder, webdriver, Service, chromium, chromedriver)
        except Failure as e:
            print(f"FAILED: {e}", file=sys.stderr)
            for name in logs:
                text = read_text(os.path.join(folder, name))
                if text:
                    print(f"--- {name}\n{text[-3000:]}", file=sys.stderr)
            return 1
    print("passed")
    return 0
