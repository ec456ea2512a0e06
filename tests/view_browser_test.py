#!/usr/bin/env python3
"""robot_sim's live view in a real browser (headless Chromium through Selenium).

Starts `robot_sim --view 0 --trace FILE` with the robot 800 mm short of the east wall, opens
the page, and drives it into the wall with drive_probe: the robot drawn on the page
(window.viewState.robot) must follow the model's pose (the trace, matched on model time) as
it moves, the collision must show in the page's collision list, and after the browser reloads
the page, the page must follow a rotation on the spot as well. Then the time slider goes back
over the straight run: the robot drawn at each time must lie on the trace's path then, from
the history the view kept; and the page follows the robot again when asked.

    view_browser_test.py --bin BUILD/bin [--exec-prefix EMULATOR]

Exit status 0: passed; 1: failed; 77: skipped (no chromium or chromedriver on this machine).
Everything it makes (robot_sim's device directory, the browser's profile) lives in one
temporary folder that goes with it; every wait is bounded.
"""
import os
import re
import subprocess
import sys
import time

from view_browser_support import Browser as BrowserBase, Failure, Trace, read_text, end_process, run_test, wait_for

POSE_TOLERANCE_MM = 10.0
HEADING_TOLERANCE_DEG = 1.5


def check_follows(samples, trace, what):
    """Every sample the page drew lies on the model's path at its model time."""
    for t, x, y, heading in samples:
        tx, ty, th = trace.at(t)
        if abs(x - tx) > POSE_TOLERANCE_MM or abs(y - ty) > POSE_TOLERANCE_MM or \
                abs(heading - th) > HEADING_TOLERANCE_DEG:
            raise Failure(f"{what}: at t={t:.3f} s the page drew ({x:.1f}, {y:.1f}, {heading:.2f} deg), "
                          f"the model was at ({tx:.1f}, {ty:.1f}, {th:.2f} deg)")


class Browser(BrowserBase):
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

        # The history: back to the straight run with the slider, and live again.
        wait_for("the history of the run in the page", lambda: browser.js(
            "const s = window.viewState; return s.ready && s.following"), 10)
        scrubbed = []
        for t, *_ in moving[len(moving) // 4::max(1, len(moving) // 8)]:
            browser.js("viewSeek(arguments[0])", t)
            at = wait_for(f"the page drawn at {t:.3f} s", lambda: (s := browser.state())["at"] and
                          abs(s["at"]["t"] - t) < 1e-9 and s["at"], 5)
            r = at["runs"][0]["robot"]
            scrubbed.append((t, r["x"], r["y"], r["heading"]))
        check_follows(scrubbed, trace, "the run gone back over with the slider")
        if browser.state()["following"]:
            raise Failure("the page still follows the robot as it is now after the slider moved")
        browser.js("document.getElementById('follow').click()")
        seq = browser.state()["seq"]
        wait_for("the page following the robot again", lambda: (s := browser.state())["following"] and
                 s["seq"] > seq, 5)
        print(f"the page followed {len(moving)} snapshots of the run and {len(turning)} of the rotation, "
              f"went back to {len(scrubbed)} of them with the slider; collision listed: {hits.strip()}")
    finally:
        if browser:
            browser.quit()
        end_process(sim)
    if sim.returncode != 0:
        raise Failure(f"robot_sim ended with status {sim.returncode}: {read_text(err_path)}")


def main():
    return run_test(run, ["sim.err", "probe.log"])


if __name__ == "__main__":
    sys.exit(main())
