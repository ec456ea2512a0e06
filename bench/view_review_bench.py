#!/usr/bin/python3
"""robot_sim --review of a 10-minute run in headless Chromium: how long the page takes to load,
and how many frames a second it draws while the slider moves.

    build/bin/view_review_bench [--minutes 10] [--loads 3] [--runs 1] [--bin BUILD/bin]

(the build copies it there beside robot_sim and example_control; --bin defaults to its own folder).

The run: example_control on the simulated robot, recorded with --bytes and --trace (some 22 s),
then laid end to end until it lasts the minutes asked (each copy's times shifted by the
recording's length), so the log has example_control's own mix and rate of exchanges (some 240
chunks a second: the ultrasonic unit polled, the compass tracked, both motor drivers asked
every control period). --runs 2 serves it twice over (the second copy as a byte log alone,
its path estimated), overlaid.

Figures, from the page's own clock (performance.now(), through Selenium):
  load    from the start of the page's navigation until every run's history is taken and
          plotted and the first frame drawn (window.viewState.loadMs), each load in a fresh tab;
          then the median of each step (window.viewState.timing): the course and the run list
          taken, the histories, the plots built, the first frame
  slider  the slider moved every animation frame across the whole run for 5 s (as a hand
          dragging it would, each frame at a new time): frames drawn a second, and the
          intervals between frames (median, 95th percentile, longest)
  play    playing at 30x speed for 5 s: frames drawn a second
The history's memory in robot_sim (runs.json memory_bytes) and the sizes served are printed too.

Goals: load under 2 s; the slider at 30 frames a second or more.
"""
import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request


def record(bin_dir, folder):
    out = os.path.join(folder, "one")
    os.makedirs(out)
    status = subprocess.run([os.path.join(bin_dir, "robot_sim"), "--bytes", os.path.join(out, "run.bytes"),
                             "--trace", os.path.join(out, "run.trace"), "--",
                             os.path.join(bin_dir, "example_control")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                            cwd=out, env=dict(os.environ, TMPDIR=folder), timeout=300).returncode
    if status != 0:
        sys.exit(f"recording example_control: robot_sim ended with status {status}")
    return os.path.join(out, "run.bytes"), os.path.join(out, "run.trace")


def tile(bytes_in, trace_in, minutes, folder):
    """The recording laid end to end until it lasts `minutes`."""
    with open(bytes_in) as f:
        lines = f.read().splitlines()
    header = [l for l in lines[:1] if l.startswith("# robot-bytes")]
    chunks = [l.split(" ", 1) for l in lines if l and not l.startswith("#")]
    with open(trace_in) as f:
        rows = f.read().splitlines()
    trace_head, poses = rows[0], [r.split(",", 1) for r in rows[1:] if r and not r.startswith("#")]
    length_ms = max(float(chunks[-1][0]), float(poses[-1][0]) * 1000) + 50
    copies = int(minutes * 60000 / length_ms) + 1
    bytes_out, trace_out = os.path.join(folder, "long.bytes"), os.path.join(folder, "long.trace")
    with open(bytes_out, "w") as f:
        f.write("\n".join(header) + "\n")
        for k in range(copies):
            f.writelines(f"{float(t) + k * length_ms:.3f} {rest}\n" for t, rest in chunks)
    with open(trace_out, "w") as f:
        f.write(trace_head + "\n")
        for k in range(copies):
            f.writelines(f"{float(t) + k * length_ms / 1000:.3f},{rest}\n" for t, rest in poses)
    return bytes_out, trace_out, copies * length_ms / 1000, copies * len(chunks)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.dirname(os.path.abspath(__file__)))
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--loads", type=int, default=3)
    ap.add_argument("--runs", type=int, default=1, choices=[1, 2])
    args = ap.parse_args()
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    chromedriver = shutil.which("chromedriver")
    if not chromium or not chromedriver:
        sys.exit("no chromium or chromedriver on this machine")
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    with tempfile.TemporaryDirectory(prefix="view_review_bench.") as folder:
        one_bytes, one_trace = record(args.bin, folder)
        bytes_file, trace_file, seconds, chunk_count = tile(one_bytes, one_trace, args.minutes, folder)
        print(f"run: {seconds:.0f} s, {chunk_count} chunks, byte log {os.path.getsize(bytes_file) / 1e6:.1f} MB, "
              f"trace {os.path.getsize(trace_file) / 1e6:.1f} MB")
        review = [f"{bytes_file},{trace_file}"] + ([bytes_file] if args.runs == 2 else [])
        err_path = os.path.join(folder, "review.err")
        started = time.monotonic()
        with open(err_path, "w") as err:
            sim = subprocess.Popen([os.path.join(args.bin, "robot_sim"), "--review", *review, "--view", "0"],
                                   stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL)
        driver = None
        try:
            url = None
            while not url and time.monotonic() - started < 120:
                if sim.poll() is not None:
                    sys.exit(f"robot_sim --review ended with {sim.returncode}: {open(err_path).read()}")
                found = re.search(r"at (http://\S+)", open(err_path).read())
                url = found and found[1]
                time.sleep(0.05)
            print(f"robot_sim read the files in {time.monotonic() - started:.2f} s")
            runs = json.load(urllib.request.urlopen(url + "runs.json"))
            for r in runs["runs"]:
                points = sum(s["points"] for s in r["series"].values())
                print(f"  run {r['name']}: {points} points in {len(r['series'])} series, {r['exchanges']} exchanges, "
                      f"history {r['memory_bytes'] / 2**20:.1f} MiB")

            options = webdriver.ChromeOptions()
            options.binary_location = chromium
            for a in ["--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1400,900",
                      "--no-first-run", f"--user-data-dir={os.path.join(folder, 'profile')}"]:
                options.add_argument(a)
            if os.geteuid() == 0:
                options.add_argument("--no-sandbox")
            driver = webdriver.Chrome(service=Service(chromedriver), options=options)
            driver.set_script_timeout(30)
            loads = []
            for i in range(args.loads):
                driver.switch_to.new_window("tab")
                driver.get(url)
                deadline = time.monotonic() + 60
                while not driver.execute_script("return window.viewState && window.viewState.ready"):
                    if time.monotonic() > deadline:
                        sys.exit("the page did not get ready within 60 s")
                    time.sleep(0.02)
                loads.append(driver.execute_script("return window.viewState.timing"))
            drawn = [l["drawn"] for l in loads]
            print(f"load: median {statistics.median(drawn):.0f} ms (each: {', '.join(f'{v:.0f}' for v in drawn)} ms)"
                  " [goal: under 2000 ms]")
            for what, key, before in [("course and run list", "course", None), ("histories taken", "histories", "course"),
                                      ("plots built", "plots", "histories"), ("first frame", "drawn", "plots")]:
                spent = [l[key] - (l[before] if before else 0) for l in loads]
                print(f"  {what}: median {statistics.median(spent):.0f} ms")

            slider = driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                const s = window.viewState, end = Number(document.getElementById('slider').max);
                const first = s.frames, t0 = performance.now(), stamps = [];
                function step(now) {
                  stamps.push(now);
                  if (now - t0 >= 5000) {
                    const gaps = stamps.slice(1).map((v, i) => v - stamps[i]).sort((a, b) => a - b);
                    done({ frames: s.frames - first, ms: now - t0, gaps });
                    return;
                  }
                  viewSeek(((now - t0) / 5000) * end);
                  requestAnimationFrame(step);
                }
                requestAnimationFrame(step);""")
            gaps = slider["gaps"]
            fps = slider["frames"] / slider["ms"] * 1000
            print(f"slider: {fps:.1f} frames/s over {slider['ms'] / 1000:.1f} s; frame interval median "
                  f"{statistics.median(gaps):.1f} ms, p95 {gaps[int(len(gaps) * 0.95)]:.1f} ms, longest {gaps[-1]:.1f} ms"
                  " [goal: 30 frames/s or more]")

            play = driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                const s = window.viewState;
                viewSeek(0);
                document.getElementById('speed').value = '30';
                const first = s.frames, t0 = performance.now();
                document.getElementById('play').click();
                setTimeout(() => {
                  document.getElementById('play').click();
                  done({ frames: s.frames - first, ms: performance.now() - t0 });
                }, 5000);""")
            print(f"play at 30x: {play['frames'] / play['ms'] * 1000:.1f} frames/s")
        finally:
            if driver:
                driver.quit()
            if sim.poll() is None:
                sim.send_signal(signal.SIGTERM)
                sim.wait(10)


if __name__ == "__main__":
    main()
