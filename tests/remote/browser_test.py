#!/usr/bin/env python3
"""The remote's page in a real browser.

Debian's chromium, headless, driven through chromedriver (python3-selenium)
against `shutterlane-cli serve` with the simulated camera, opened through
the link the command prints: the page loads, its live view changes between
two screenshots, a tap on Capture brings a new picture into the page and a
file onto the disk, an ISO chosen on the page is in the next file's EXIF,
and the shot counter follows. Everything it needs is started here and ended
here; nothing is downloaded.

    browser_test.py PATH/TO/shutterlane-cli
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# The machine's network is closed: nothing of chromium may try to reach out.
CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-dev-shm-usage", "--window-size=412,915",  # a phone held upright
]
LINK = re.compile(r"^(http://127\.0\.0\.1:\d+)/\?token=[0-9a-f]{32}$")


def wait(driver, what, condition, seconds=30):
    return WebDriverWait(driver, seconds, poll_frequency=0.1).until(
        lambda d: condition(d), message="waited for " + what)


def image_loaded(driver, element_id):
    return driver.execute_script(
        "const i = document.getElementById(arguments[0]); return i.complete && i.naturalWidth > 0;",
        element_id)


def exif_iso(path):
    out = subprocess.run(["exiftool", "-s3", "-ISO", path], capture_output=True, text=True, check=True)
    return out.stdout.strip()


class Serve:
    """shutterlane-cli serve on a free port of 127.0.0.1, its link read from its output."""

    def __init__(self, cli, env, shots):
        self.process = subprocess.Popen(
            [cli, "serve", "--listen", "127.0.0.1:0", "--folder", shots],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
        self.lines = []
        self.errors = []
        self.link = None
        found = threading.Event()

        def read_out():
            for line in self.process.stdout:
                self.lines.append(line)
                if LINK.match(line.strip()) and not self.link:
                    self.link = line.strip()
                    found.set()
            found.set()

        def read_err():
            for line in self.process.stderr:
                self.errors.append(line)

        threading.Thread(target=read_out, daemon=True).start()
        threading.Thread(target=read_err, daemon=True).start()
        found.wait(60)
        if not self.link:
            self.stop()
            raise AssertionError("serve printed no link:\n" + "".join(self.lines + self.errors))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


def run(cli):
    with tempfile.TemporaryDirectory() as tmp:
        home = os.path.join(tmp, "home")
        shots = os.path.join(tmp, "shots")
        os.makedirs(home)
        os.makedirs(shots)
        sim = os.path.join(tmp, "sim.conf")
        with open(sim, "w") as f:
            f.write("CaptureDelayMs=5\nBatteryDrainSeconds=0\nLiveViewFps=20\n")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, SHUTTERLANE_SIM_CONFIG=sim)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)

        serve = Serve(cli, env, shots)
        origin = LINK.match(serve.link).group(1)
        options = Options()
        options.binary_location = CHROMIUM
        for flag in CHROMIUM_FLAGS + ["--user-data-dir=" + os.path.join(tmp, "chromium")]:
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        try:
            # The link's token becomes the cookie and leaves the address.
            driver.get(serve.link)
            wait(driver, "the page at the bare address", lambda d: d.current_url == origin + "/")
            assert driver.title == "Shutterlane", driver.title
            wait(driver, "the events' WebSocket", lambda d: d.find_element(By.ID, "connection").text == "online")
            wait(driver, "the camera", lambda d: d.find_element(By.ID, "camera").text == "Simulated D800")

            # Live view: two screenshots of the image differ.
            wait(driver, "the first live view frame", lambda d: image_loaded(d, "liveview"))
            view = driver.find_element(By.ID, "liveview")
            first = view.screenshot_as_png
            wait(driver, "a later live view frame", lambda d: view.screenshot_as_png != first, 15)

            # A tap on Capture: a file on the disk, the picture in the page, the counter.
            capture = driver.find_element(By.ID, "capture")
            wait(driver, "Capture enabled", lambda d: capture.is_enabled())
            assert driver.find_element(By.ID, "shots").text == "0"
            capture.click()
            first_file = os.path.join(shots, "img-0001.nef")
            wait(driver, "the first file", lambda d: os.path.exists(first_file))
            wait(driver, "the first picture in the page",
                 lambda d: d.find_element(By.ID, "picture-name").text == "img-0001.nef" and
                 image_loaded(d, "last-picture"))
            wait(driver, "the counter at 1", lambda d: d.find_element(By.ID, "shots").text == "1")
            assert driver.find_element(By.ID, "exposure").text.strip() != "", "no exposure line"
            assert exif_iso(first_file) == "100", exif_iso(first_file)

            # ISO 800 on the page, then the next shot.
            Select(driver.find_element(By.ID, "setting-iso")).select_by_value("800")
            wait(driver, "the camera's ISO 800",
                 lambda d: d.find_element(By.ID, "setting-iso").get_attribute("value") == "800" and
                 d.find_element(By.ID, "message").text == "")
            first_picture = driver.find_element(By.ID, "last-picture").get_attribute("src")
            wait(driver, "Capture enabled again", lambda d: capture.is_enabled())
            capture.click()
            second_file = os.path.join(shots, "img-0002.nef")
            wait(driver, "the second file", lambda d: os.path.exists(second_file))
            wait(driver, "the second picture in the page",
                 lambda d: d.find_element(By.ID, "picture-name").text == "img-0002.nef" and
                 d.find_element(By.ID, "last-picture").get_attribute("src") != first_picture and
                 image_loaded(d, "last-picture"))
            wait(driver, "the counter at 2", lambda d: d.find_element(By.ID, "shots").text == "2")
            assert exif_iso(second_file) == "800", exif_iso(second_file)
            assert driver.find_element(By.ID, "message").text == "", driver.find_element(By.ID, "message").text
        except Exception:
            sys.stderr.write("serve's output:\n" + "".join(serve.lines + serve.errors))
            raise
        finally:
            driver.quit()
            code = serve.stop()
        assert code == 0, "serve ended with %s:\n%s" % (code, "".join(serve.errors))
        assert sorted(os.listdir(shots)) == ["img-0001.nef", "img-0002.nef"], os.listdir(shots)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    started = time.monotonic()
    run(sys.argv[1])
    print("browser test passed in %.1f s" % (time.monotonic() - started))
