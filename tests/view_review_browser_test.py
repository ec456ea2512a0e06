#!/usr/bin/env python3
"""robot_sim --review in a real browser (headless Chromium through Selenium).

Records two runs on the simulated robot, each with --bytes and --trace while sensor_watch polls
the ultrasonic unit and drive_probe drives: run A a straight run and a quarter turn, run B an
arc from another start with the ultrasonic unit answering only one reply byte from 3 s on (the
program reads -1). Then serves `robot_sim --review A.bytes,A.trace B.bytes --pose B's start`
and checks, at times spread over the runs, moving the slider there (window.viewSeek):

  - run A's robot is drawn on its trace's path at that time, within 10 mm and 1.5 degrees;
  - run B's robot, with no trace given, is drawn on its estimated path (labelled so), within
    20 mm of its own trace;
  - the plot of the ranges holds, and the readout under it names, the range each channel gave
    the program last at or before that time (robot_bytes readings of the same file): the
    count + 20, and -1 as "no whole reply" with a gap in the plot;
  - the exchange list shows the chunks up to that time;
  - both runs are overlaid: both robots drawn, both paths, both runs' lines in the plots.

    view_review_browser_test.py --bin BUILD/bin [--exec-prefix EMULATOR]

Exit status 0: passed; 1: failed; 77: skipped (no chromium or chromedriver on this machine).
Everything it makes lives in one temporary folder that goes with it; every wait is bounded.
"""
import bisect
import csv
import io
import math
import os
import re
import subprocess
import sys

from view_browser_support import Browser, Failure, Trace, read_text, end_process, run_test, wait_for

POSE_TOLERANCE_MM = 10.0
ESTIMATE_TOLERANCE_MM = 20.0
HEADING_TOLERANCE_DEG = 1.5
B_START = (1000.0, 800.0, 30.0)


class Readings:
    """robot_bytes readings FILE: each channel's values over time (t in s)."""

    def __init__(self, robot_bytes, prefix, path):
        out = subprocess.run(prefix + [robot_bytes, "readings", path], capture_output=True, text=True,
                             timeout=60, stdin=subprocess.DEVNULL)
        if out.returncode != 0:
            raise Failure(f"robot_bytes readings {path}: status {out.returncode}: {out.stderr}")
        self.points = {f"uss{c}": ([], []) for c in (1, 2, 3)}
        for row in csv.DictReader(io.StringIO(out.stdout)):
            for name, (ts, vs) in self.points.items():
                if row[name]:
                    ts.append(float(row["t_ms"]) / 1000.0)
                    vs.append(int(row[name]))

    def at(self, name, t):
        ts, vs = self.points[name]
        i = bisect.bisect_right(ts, t)
        return vs[i - 1] if i else None

    def clear_of(self, t, margin=0.002):
        """Whether no reading lies within margin s of t (the page keeps times as 32-bit floats)."""
        for ts, _ in self.points.values():
            i = bisect.bisect_left(ts, t - margin)
            if i < len(ts) and ts[i] <= t + margin:
                return False
        return True


def record(args, folder, name, options, script):
    prefix = args.exec_prefix.split()
    robot_sim = os.path.join(args.bin, "robot_sim")
    bin_ = lambda p: " ".join(prefix + [os.path.join(args.bin, p)])
    command = script.format(sensor_watch=bin_("sensor_watch"), drive_probe=bin_("drive_probe"))
    env = dict(os.environ, TMPDIR=folder, HOME=folder)
    if prefix:
        env["ROBOT_EXEC_PREFIX"] = args.exec_prefix
    with open(os.path.join(folder, f"{name}.log"), "w") as log:
        status = subprocess.run(prefix + [robot_sim, "--bytes", os.path.join(folder, f"{name}.bytes"),
                                          "--trace", os.path.join(folder, f"{name}.trace"), *options,
                                          "--", "sh", "-c", command],
                                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env,
                                timeout=120).returncode
    if status != 0:
        raise Failure(f"recording run {name}: robot_sim ended with status {status}: "
                      f"{read_text(os.path.join(folder, name + '.log'))}")


def run(args, folder, webdriver, Service, chromium, chromedriver):
    prefix = args.exec_prefix.split()
    record(args, folder, "A", [],
           "{sensor_watch} 9 100 > /dev/null & {drive_probe} s 600 300 r 90 200 > /dev/null; wait")
    record(args, folder, "B", ["--pose", ",".join(str(v) for v in B_START), "--fault", "ttyS0:first=1@3"],
           "{sensor_watch} 5 100 > /dev/null & {drive_probe} c 90 300 > /dev/null; wait")
    file = lambda name: os.path.join(folder, name)
    trace_a, trace_b = Trace(file("A.trace")), Trace(file("B.trace"))
    robot_bytes = os.path.join(args.bin, "robot_bytes")
    readings_a = Readings(robot_bytes, prefix, file("A.bytes"))
    readings_b = Readings(robot_bytes, prefix, file("B.bytes"))
    if not any(v == -1 for v in readings_b.points["uss1"][1]):
        raise Failure("run B's recording holds no range of -1: the fault knob did not cut a reply")

    env = dict(os.environ, TMPDIR=folder, HOME=folder)
    err_path = file("review.err")
    with open(err_path, "w") as err:
        sim = subprocess.Popen(prefix + [os.path.join(args.bin, "robot_sim"), "--review",
                                         f"{file('A.bytes')},{file('A.trace')}", file("B.bytes"),
                                         "--pose", ",".join(str(v) for v in B_START), "--view", "0"],
                               stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL, env=env)
    browser = None
    try:
        def view_address():
            if sim.poll() is not None:
                raise Failure(f"robot_sim --review ended with status {sim.returncode}: {read_text(err_path)}")
            found = re.search(r"review of 2 runs at (http://\S+)", read_text(err_path))
            return found and found[1]

        url = wait_for("robot_sim's review address", view_address, 30)
        browser = Browser(webdriver, Service, chromium, chromedriver, folder)
        browser.driver.get(url)
        wait_for("the page's runs loaded and plotted", lambda: (s := browser.state()) and s["ready"], 30)
        state = browser.state()
        if state["mode"] != "review":
            raise Failure(f"the page took the mode {state['mode']!r}, not review")
        legend = browser.js("return document.getElementById('runs').textContent")
        if "path from the trace" not in legend or "estimated" not in legend:
            raise Failure(f"the runs' legend does not say where each path comes from: {legend!r}")
        labels = browser.js("return Dygraph && document.querySelectorAll('#plot-ranges canvas').length")
        if not labels:
            raise Failure("the ranges plot drew nothing")

        end_a, end_b = trace_a.t[-1], trace_b.t[-1]
        checked, failed_seen = 0, False
        for k in range(1, 13):
            t = 0.3 + (min(end_a, end_b) - 0.6) * k / 12
            while not (readings_a.clear_of(t) and readings_b.clear_of(t)):
                t += 0.0013
            browser.js("viewSeek(arguments[0])", t)
            at = wait_for(f"the page drawn at {t:.3f} s", lambda: (s := browser.state())["at"] and
                          abs(s["at"]["t"] - t) < 1e-9 and s["at"], 5)
            if len(at["runs"]) != 2 or not all(r["robot"] for r in at["runs"]):
                raise Failure(f"at {t:.3f} s the page drew {at['runs']}, not both runs' robots")
            for run_at, trace, tolerance, what in [(at["runs"][0], trace_a, POSE_TOLERANCE_MM, "run A (trace)"),
                                                   (at["runs"][1], trace_b, ESTIMATE_TOLERANCE_MM,
                                                    "run B (estimated)")]:
                r = run_at["robot"]
                tx, ty, th = trace.at(t)
                dh = (r["heading"] - th + 180) % 360 - 180
                if math.hypot(r["x"] - tx, r["y"] - ty) > tolerance or abs(dh) > HEADING_TOLERANCE_DEG * (
                        1 if tolerance == POSE_TOLERANCE_MM else 2):
                    raise Failure(f"{what} at t={t:.3f} s: the page drew ({r['x']:.1f}, {r['y']:.1f}, "
                                  f"{r['heading']:.2f} deg), the trace has ({tx:.1f}, {ty:.1f}, {th:.2f} deg)")
            readout = browser.js("return document.getElementById('readout-ranges').textContent")
            for run_at, readings, name in [(at["runs"][0], readings_a, "A.bytes + A.trace"),
                                           (at["runs"][1], readings_b, "B.bytes")]:
                for channel, label in [(1, "1 front"), (2, "2 left"), (3, "3 right")]:
                    want = readings.at(f"uss{channel}", t)
                    got = run_at["values"].get(f"uss{channel}")
                    if got != want:
                        raise Failure(f"{name} at {t:.3f} s: the page holds {got} for channel {channel}, "
                                      f"the program read {want}")
                    if want is None:
                        continue
                    plotted = browser.js("return viewPlotValue('ranges', arguments[0], arguments[1])",
                                         f"{name}: {label}", t)
                    if plotted != (None if want in (-1, 99999) else want):
                        raise Failure(f"{name} at {t:.3f} s: the ranges plot holds {plotted} for {label}, "
                                      f"the program read {want}")
                    failed_seen = failed_seen or want == -1
                    said = f"{label} -1 (no whole reply)" if want == -1 else f"{label} {want} (unit {want - 20} mm)"
                    if said not in readout:
                        raise Failure(f"at {t:.3f} s the readout does not say {said!r}: {readout!r}")
            note = wait_for("the exchanges at the slider's time", lambda: (n := browser.js(
                "return document.getElementById('exchanges-note').textContent")) and f"up to {t:.2f} s" in n and n, 5)
            last = browser.js("const rows = document.querySelectorAll('#exchanges .t');"
                              "return rows.length ? Number(rows[rows.length - 1].textContent) : null")
            if last is None or last > t + 1e-3 or last < t - 0.5:
                raise Failure(f"at {t:.3f} s the exchange list ends at {last} s ({note})")
            checked += 1
        if not failed_seen:
            raise Failure("no slider position fell where run B's program read -1")
        print(f"the page drew both runs at {checked} slider positions: run A on its trace within "
              f"{POSE_TOLERANCE_MM} mm, run B on its estimated path within {ESTIMATE_TOLERANCE_MM} mm of its "
              "trace, the ranges as the program read them")
    finally:
        if browser:
            browser.quit()
        end_process(sim)
    if sim.returncode != 0:
        raise Failure(f"robot_sim --review ended with status {sim.returncode}: {read_text(err_path)}")


def main():
    return run_test(run, ["review.err", "A.log", "B.log"])


if __name__ == "__main__":
    sys.exit(main())
