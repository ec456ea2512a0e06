#!/usr/bin/env python3
"""robot_sim's live view in a real browser (headless Chromium through Selenium).

Starts `robot_sim --view 0 --trace FILE` with the robot 800 mm short of the east wall, opens
the page, and drives it into the wall with drive_probe: the robot drawn on the page
(window.viewState.robot) must follow the model's pose (the trace, matched on model time) as
it moves, the collision must show in the page's collision list, and after the browser reloads
the page, the page must follow a rotation on the spot as well.

    view_browser_test.py --bin BUILD/bin [--exec-prefix EMULATOR]

Exit status 0: passed; 1: failed; 77: skipped (no chromium or chromedriver on this machine).
Everything it makes (robot_sim's device directory, the browser's profile) lives in one
temporary folder that goes with it; every wait is bounded.
"""
import argparse
import bisect
import csv
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
POSE_TOLERANCE_MM = 10.0
HEADING_TOLERANCE_DEG = 1.5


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


def check_follows(samples, trace, what):
    """Every sample the page drew lies on the model's path at its model time."""
    for t, x, y, heading in samples:
        tx, ty, th = trace.at(t)
        if abs(x - tx) > POSE_TOLERANCE_MM or abs(y - ty) > POSE_TOLERANCE_MM or \
                abs(heading - th) > HEADING_TOLERANCE_DEG:
            raise Failure(f"{what}: at t={t:.3f} s the page drew ({x:.1f}, {y:.1f}, {heading:.2f} deg), "
                          f"the model was at ({tx:.1f}, {ty:.1f}, {th:.2f} deg)")


class Browser:
    def __init__(self, webdriver, Service, chromium, chromedriver, folder):
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for a in ["--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1200,800",
                  "--no-first-run", f"--user-data-dir={os.path.join(folder, 'profile')}"]:
            options.add_argument(a)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.driver = webdriver.Chrome(service=Service(chromedriver), options=options)
        self.driver.set_page_load_timeout(20)
        self.driver.set_script_timeout(5)

    def state(self):
        return self.driver.execute_script("return window.viewState || null")

    def watch(self, seconds, until=None):
        """The robot as the page drew it, each new snapshot: [(t, x, y, heading)]."""
        samples, last_seq = [], None
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            s = self.state()
            if s and s["robot"] and s["seq"] != last_seq:
                last_seq = s["seq"]
                r = s["robot"]
                samples.append((s["t"], r["x"], r["y"], r["heading"]))
            if until and until():
                break
            time.sleep(0.05)
        return samples

    def quit(self):
        self.driver.quit()


def run(args, folder, webdriver, Service, chromium, chromedriver):
    prefix = args.exec_prefix.split()
    robot_sim = os.path.join(args.bin, "robot_sim")
    drive_probe = os.path.join(args.bin, "drive_probe")
    trace_file = os.path.join(folder, "trace.csv")
    env = dict(os.environ, TMPDIR=folder, HOME=folder)
    if prefix:
        env["ROBOT_EXEC_PREFIX"] = args.exec_prefix
    out_path, err_path = os.path.join(folder, "sim.out"), os.path.join(folder, "sim.err")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        sim = subprocess.Popen(prefix + [robot_sim, "--view", "0", "--pose", "3000,1500,0", "--trace", trace_file],
                               stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env)
    browser = None
    try:
        def view_address():
            if sim.poll() is not None:
                raise Failure(f"robot_sim ended with status {sim.returncode}: {read_text(err_path)}")
            found = re.search(r"live view at (http://\S+)", read_text(err_path))
            return found and found[1]

        url = wait_for("robot_sim's view address", view_address, 20)
        exports = wait_for("robot_sim's exports", lambda: dict(
            re.findall(r"^export (ROBOT_DEV_DIR|PATH)=(.*)$", read_text(out_path), re.M)) or None, 10)
        if "ROBOT_DEV_DIR" not in exports or "PATH" not in exports:
            raise Failure(f"robot_sim printed no exports: {read_text(out_path)}")
        probe_env = dict(env, **exports)

        def drive(*motion):
            log = open(os.path.join(folder, "probe.log"), "a")
            return subprocess.Popen(prefix + [drive_probe, *motion], stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, env=probe_env)

        browser = Browser(webdriver, Service, chromium, chromedriver, folder)
        browser.driver.get(url)
        first = wait_for("the page's first snapshot", lambda: (s := browser.state()) and s["robot"] and s, 20)
        if abs(first["robot"]["x"] - 3000) > 1 or abs(first["robot"]["y"] - 1500) > 1:
            raise Failure(f"the page drew the robot at {first['robot']} before it moved, not at its start")

        # Into the east wall: 800 mm to go before the body touches it, asked for 1000.
        probe = drive("s", "1000", "300")
        moving = browser.watch(25, until=lambda: probe.poll() is not None)
        if probe.poll() is None:
            raise Failure("drive_probe s 1000 300 did not end within 25 s")
        hits = wait_for("the collision on the page", lambda: browser.driver.execute_script(
            "const l = document.getElementById('collisions');"
            "return Number(l.dataset.count) > 0 ? l.textContent : null;"), 5)
        if "east" not in hits:
            raise Failure(f"the page lists a collision with another wall: {hits!r}")
        if browser.state()["collisions"] < 1:
            raise Failure("viewState.collisions does not count the collision")

        # After a reload the page takes the stream again and follows a rotation on the spot.
        browser.driver.refresh()
        wait_for("the reloaded page's first snapshot",
                 lambda: (s := browser.state()) and s["robot"] and s["events"] > 0, 20)
        probe = drive("r", "90", "100")
        turning = browser.watch(15, until=lambda: probe.poll() is not None)
        if probe.poll() is None:
            raise Failure("drive_probe r 90 100 did not end within 15 s")
        turning += browser.watch(0.5)

        # The trace is sampled every 50 ms; let it pass the last snapshot drawn.
        time.sleep(0.2)
        trace = Trace(trace_file)
        xs = [s[1] for s in moving]
        if len(moving) < 20 or max(xs) - min(xs) < 500:
            raise Failure(f"the page drew {len(moving)} snapshots over x {min(xs):.0f} .. {max(xs):.0f} "
                          "while the robot ran 800 mm")
        check_follows(moving, trace, "straight run")
        headings = [s[3] for s in turning]
        if len(turning) < 5 or max(headings) - min(headings) < 45:
            raise Failure(f"after the reload the page drew {len(turning)} snapshots, headings "
                          f"{min(headings):.1f} .. {max(headings):.1f} deg, while the robot turned 90 degrees")
        check_follows(turning, trace, "rotation after the reload")
        print(f"the page followed {len(moving)} snapshots of the run and {len(turning)} of the rotation; "
              f"collision listed: {hits.strip()}")
    finally:
        if browser:
            browser.quit()
        if sim.poll() is None:
            sim.send_signal(signal.SIGTERM)
            try:
                sim.wait(10)
            except subprocess.TimeoutExpired:
                sim.kill()
                sim.wait()
    if sim.returncode != 0:
        raise Failure(f"robot_sim ended with status {sim.returncode}: {read_text(err_path)}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="the build's bin folder (robot_sim, drive_probe)")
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
            for name in ["sim.err", "probe.log"]:
                text = read_text(os.path.join(folder, name))
                if text:
                    print(f"--- {name}\n{text[-3000:]}", file=sys.stderr)
            return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
