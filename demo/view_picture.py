#!/usr/bin/env python3
"""A picture of robot_sim's live view, as headless Chromium shows it in a 1200 x 800 window,
once the page shows a snapshot with a collision in it and a camera still (at most 15 s).

    view_picture.py URL PNG PROFILE_DIR

The browser keeps everything in PROFILE_DIR. Debian's python3 carries python3-selenium.
"""
import os
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

url, png, profile = sys.argv[1:]
o = webdriver.ChromeOptions()
o.binary_location = "/usr/bin/chromium"
for a in ["--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1200,800",
          f"--user-data-dir={profile}"] + (["--no-sandbox"] if os.geteuid() == 0 else []):
    o.add_argument(a)
d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
try:
    # The page as a 1200 x 800 window shows it (the browser's own bars left out).
    d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                      {"width": 1200, "height": 800, "deviceScaleFactor": 1, "mobile": False})
    d.get(url)
    ready = ("const s = window.viewState, still = document.getElementById('still');"
             "return !!(s && s.robot && s.collisions > 0 && still.complete && still.naturalWidth > 0);")
    deadline = time.monotonic() + 15
    while not d.execute_script(ready) and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(0.5)
    d.save_screenshot(png)
finally:
    d.quit()
