#!/usr/bin/env python3
"""The fleet page in a headless Chromium, over real stations.

fleet_page_browser_test.py BIN_DIR CASE, CASE one of
  page     a station (vesk-flash --job ... auto --watch) programs simulated
           chips into a private PostgreSQL server; the page, open before the
           first chip, turns a tile green with its serial number without a
           reload, its yield equals what `vesk-flash records` counts, a
           serial number traces to its record, and an identity that is
           markup shows as text; a listener off loopback answers 401 until
           the token's cookie is set
  outage   two stations; one loses the store (a proxy in between is cut),
           keeps programming and shows as not heard from, while the other
           is heard; once the store is back its card is heard again and the
           chip's record arrives
  shots    (by hand) the page at 1366x768 and 1920x1080 during a run with a
           failing port, written to the folder named by VESK_SHOTS_DIR

BIN_DIR holds vesk-flash, vesk-chipsim, vesk-fleet and pg_server. Exits 0
when every check holds, 77 when Chromium is not installed.
"""

import json
import os
import pathlib
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

SKIPPED = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# Markup where the records' texts go: a job's name (its file's) and a chip's
# identity (19 characters at most).
EVIL_JOB = "<img src=x onerror=alert(1)>"
EVIL_IDENTITY = "<b>KT470xP</b>"
# At 2000000 baud frame 4 is the first block: the chip fails after its
# number was drawn.
FAILS_AT_FIRST_BLOCK = ["--fault", "status:4:01"]
GUARD_SECONDS = 30

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return ok


def wait_until(done, seconds=GUARD_SECONDS):
    """Polls `done` until it returns something true, at most `seconds`."""
    guard = time.monotonic() + seconds
    while True:
        value = done()
        if value or time.monotonic() > guard:
            return value
        time.sleep(0.1)


class Processes:
    """Every process the test starts, ended in reverse order at the end."""

    def __init__(self, work):
        self.work = work
        self.started = []

    def start(self, tag, args, env=None, stdin=None):
        out = open(self.work / (tag + ".out"), "w")
        err = open(self.work / (tag + ".err"), "w")
        proc = subprocess.Popen(args, stdout=out, stderr=err, stdin=stdin, env=env, text=True)
        proc.tag = tag
        self.started.append(proc)
        return proc

    def text(self, proc, stream):
        return (self.work / f"{proc.tag}.{stream}").read_text(errors="replace")

    def end(self, proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def end_all(self):
        for proc in reversed(self.started):
            self.end(proc)


class Proxy:
    """A TCP relay to the store that can be cut (connections closed, new
    ones refused) and restored on the same port."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.lock = threading.Lock()
        self.sockets = []
        self.listener = None
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self.restore()

    def restore(self):
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.port))
        listener.listen(16)
        self.listener = listener
        threading.Thread(target=self._accept, args=(listener,), daemon=True).start()

    def cut(self):
        with self.lock:
            # shutdown wakes the accepting thread; a close alone would leave
            # the socket listening under it.
            for s in [self.listener] + self.sockets:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()
            self.sockets = []

    def _accept(self, listener):
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target_port))
            with self.lock:
                self.sockets += [client, server]
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    @staticmethod
    def _pump(source, sink):
        try:
            while data := source.recv(65536):
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Line:
    """A private PostgreSQL server, stations on simulated chips, vesk-fleet."""

    def __init__(self, bin_dir, work):
        self.bin = pathlib.Path(bin_dir)
        self.work = work
        self.procs = Processes(work)
        self.pg = subprocess.Popen([str(self.bin / "pg_server")], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        self.pg.stdout.readline()  # its folder
        self.uri = self.pg.stdout.readline().strip()
        if not self.uri:
            raise RuntimeError("pg_server started no server")
        self.pg_port = int(self.uri.split(":")[2].split("/")[0])
        image = random.Random(11).randbytes(4096)
        (work / "fw.bin").write_bytes(image)
        self.stations = {}

    def station(self, name, uri=None, job_name="line3"):
        """A station in watch mode over a port folder of its own; returns its
        job file once it watches."""
        folder = self.work / name
        (folder / "run").mkdir(parents=True)
        os.chmod(folder / "run", 0o700)
        job = folder / (job_name + ".toml")
        job.write_text(f'station = "{name}"\nchip = "KT470xP"\nbaud = 2000000\n'
                       f'code = "{self.work / "fw.bin"}"\ntimeout = 20\n'
                       f'records = "{uri or self.uri}"\n'
                       '[serial]\nat = 0x800\nbytes = 4\npool = "line3"\nstart = 41\n')
        env = self.env(name)
        proc = self.procs.start(name, [str(self.bin / "vesk-flash"), "--job", str(job), "auto",
                                       "--watch", "--log-dir", str(folder / "log")], env=env)
        self.stations[name] = (job, env, proc)
        if not wait_until(lambda: "watching for ports" in self.procs.text(proc, "err")):
            raise RuntimeError(f"station {name} did not start: " + self.procs.text(proc, "err"))
        return job

    def env(self, name):
        env = dict(os.environ)
        env["XDG_RUNTIME_DIR"] = str(self.work / name / "run")
        env["XDG_STATE_HOME"] = str(self.work / name / "state")
        return env

    def chip(self, station, tag, extra=()):
        """A simulated chip that appears in the station's port folder; returns
        its port."""
        _, env, _ = self.stations[station]
        proc = self.procs.start(f"{station}-{tag}", [str(self.bin / "vesk-chipsim"), "--chip",
                                                     "KT470xP", "--name", tag, *extra], env=env)
        return wait_until(lambda: self.procs.text(proc, "out").partition("\n")[0])

    def chips_done(self, station):
        """The lines the station printed, one per chip."""
        _, _, proc = self.stations[station]
        return [l for l in self.procs.text(proc, "out").splitlines() if l.strip()]

    def fleet(self, tag, *args):
        """vesk-fleet over the server; returns its base URL once it serves."""
        proc = self.procs.start(tag, [str(self.bin / "vesk-fleet"), "--records", self.uri, *args])
        line = wait_until(lambda: self.procs.text(proc, "out").partition("\n")[0])
        if "http://" not in line:
            raise RuntimeError("vesk-fleet did not start: " + self.procs.text(proc, "err"))
        host_port = line.split("http://")[1].rstrip("/")
        return "http://127.0.0.1:" + host_port.rsplit(":", 1)[1]

    def records(self, station):
        job, env, _ = self.stations[station]
        out = subprocess.run([str(self.bin / "vesk-flash"), "records", "--job", str(job), "--json"],
                             env=env, capture_output=True, text=True, check=True).stdout
        return [json.loads(l) for l in out.splitlines()]

    def close(self):
        self.procs.end_all()
        self.pg.stdin.close()
        self.pg.wait(timeout=60)


def browser(width=1366, height=768):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                f"--window-size={width},{height}", "--hide-scrollbars"):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def cards(driver):
    """Each station card's name, heard text and tiles (state, serial)."""
    return driver.execute_script("""
      return [...document.querySelectorAll('#line .card')].map(c => ({
        station: c.dataset.station,
        heard: c.querySelector('.heard').textContent,
        tiles: [...c.querySelectorAll('.tile')].map(t => ({
          cls: t.className, state: t.querySelector('.state').textContent,
          serial: t.querySelector('.serial').textContent,
          text: t.textContent}))}));""")


def table_rows(driver, table_id):
    return driver.execute_script(
        "return [...document.querySelectorAll('#' + arguments[0] + ' tr')].slice(1)"
        ".map(tr => [...tr.children].map(td => td.textContent));", table_id)


def run_js(driver, script):
    """Runs an async function of the page and waits for it."""
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        f"(async () => {{ {script} }})().then(done, e => done('error: ' + e));")


def trace(driver, **fields):
    for name in ("serial", "pool", "key", "since", "until"):
        box = driver.find_element("id", "trace-" + name)
        box.clear()
        box.send_keys(str(fields.get(name, "")))
    driver.execute_script("document.getElementById('trace-note').textContent = '';")
    driver.find_element("css selector", "#trace-form button").click()
    wait_until(lambda: driver.find_element("id", "trace-note").text)
    return table_rows(driver, "trace")


def no_alert(driver):
    from selenium.common.exceptions import NoAlertPresentException
    try:
        driver.switch_to.alert
        return False
    except NoAlertPresentException:
        return True


def case_page(line):
    line.station("line3-a", job_name=EVIL_JOB)
    base = line.fleet("fleet", "--listen", "127.0.0.1:0")
    driver = browser()
    try:
        driver.get(base + "/")
        check(wait_until(lambda: [c for c in cards(driver) if c["station"] == "line3-a"]),
              "the station's card appears")
        # From here the line can only change by events: no reload, and the
        # page's own reading of /api/stations never answers.
        driver.execute_script("""
          window.samePage = true;
          window.realFetch = window.fetch;
          window.fetch = (url, options) => String(url).startsWith('/api/stations')
              ? new Promise(() => {}) : window.realFetch(url, options);""")

        good_port = line.chip("line3-a", "good")
        tile = wait_until(lambda: [t for c in cards(driver) for t in c["tiles"]
                                   if "ok" in t["cls"].split() and t["serial"] == "No. 41"])
        check(tile, f"a tile turns green with No. 41: {cards(driver)}")
        check(tile and tile[0]["state"] == "ok", f"the green tile says ok: {tile}")
        check(driver.execute_script("return window.samePage === true;"),
              "the tile changed without a reload")

        line.chip("line3-a", "evil", ["--identity", EVIL_IDENTITY])
        line.chip("line3-a", "bad", FAILS_AT_FIRST_BLOCK)
        check(wait_until(lambda: len(line.chips_done("line3-a")) == 3),
              "the station programmed three chips")
        check(wait_until(lambda: sum("failed" in t["cls"].split() for c in cards(driver)
                                     for t in c["tiles"]) == 2),
              f"two tiles turn red: {cards(driver)}")

        # The yield as `vesk-flash records` counts it, station by station.
        counted = {}
        for r in line.records("line3-a"):
            ok, failed = counted.get(r["station"], (0, 0))
            counted[r["station"]] = (ok + (r["result"] == "ok"), failed + (r["result"] != "ok"))
        check(counted == {"line3-a": (1, 2)}, f"records count 1 ok, 2 failed: {counted}")
        driver.execute_script("window.fetch = window.realFetch;")
        check(run_js(driver, "await refresh();") is None, "the page refreshes its yield")
        shown = {row[0]: (int(row[1]), int(row[2])) for row in table_rows(driver, "by-station")}
        check(shown == counted, f"the page's yield {shown} is the records' {counted}")
        card = [c for c in cards(driver) if c["station"] == "line3-a"][0]
        check(card and "1 ok, 2 failed today" in driver.find_element(
            "css selector", "#line .card").text, "the card counts today's chips")

        rows = trace(driver, serial=41, pool="line3")
        check(len(rows) == 1, f"serial 41 traces to one record: {rows}")
        if rows:
            _, station, job, port, _, identity, images, serial, result = rows[0][:9]
            check((station, job, port, identity, serial, result) ==
                  ("line3-a", EVIL_JOB, good_port, "KT470xP_Boot_V1.0", "line3 41", "ok"),
                  f"its record: {rows[0]}")
            check("SHA-256 " in images and "CRC " in images, f"its images: {images}")

        today = time.strftime("%Y-%m-%d", time.gmtime())
        rows = trace(driver, since=today, until="2999-01-01")
        check(len(rows) == 3, f"the day's three records: {rows}")
        check([r[5] for r in rows].count(EVIL_IDENTITY) == 1,
              f"the markup identity shows as text: {[r[5] for r in rows]}")
        check([r[2] for r in rows] == [EVIL_JOB] * 3, f"the markup job shows as text: {rows}")
        card_text = driver.find_element("css selector", "#line .card").text
        check(EVIL_JOB + " · KT470xP" in card_text, f"the card shows it as text: {card_text}")
        check(driver.execute_script("return document.querySelectorAll('img, b').length;") == 0,
              "no element was made from a record's text")
        check(no_alert(driver), "no script ran from a record's text")
    finally:
        driver.quit()

    # Off loopback: 401 until the page was opened once with the token.
    token = line.work / "token"
    token.write_text("s3cret-token\n")
    base = line.fleet("fleet-lan", "--listen", "0.0.0.0:0", "--token-file", str(token))
    for path in ("/", "/api/stations", "/api/events"):
        try:
            urllib.request.urlopen(base + path, timeout=10)
            check(False, f"{path} without the token is refused")
        except urllib.error.HTTPError as e:
            check(e.code == 401, f"{path} without the token: {e.code}, not 401")
    driver = browser()
    try:
        driver.get(base + "/")
        status = "return (await fetch('/api/stations')).status;"
        check(run_js(driver, status) == 401, "the browser without the token gets 401")
        driver.get(base + "/?token=s3cret-token")
        check(run_js(driver, status) == 200, "with the token's cookie it gets 200")
        check(wait_until(lambda: [t for c in cards(driver) for t in c["tiles"]
                                  if t["serial"] == "No. 41"]),
              "the page with the token shows the line")
    finally:
        driver.quit()


def card_of(driver, station):
    return next((c for c in cards(driver) if c["station"] == station), None)


def case_outage(line):
    proxy = Proxy(line.pg_port)
    line.station("line3-a", line.uri.replace(f":{line.pg_port}/", f":{proxy.port}/"))
    line.station("line3-b")
    base = line.fleet("fleet", "--listen", "127.0.0.1:0")
    driver = browser()
    heard = lambda s: (card_of(driver, s) or {"heard": ""})["heard"].startswith("heard ")
    try:
        driver.get(base + "/")
        check(wait_until(lambda: heard("line3-a") and heard("line3-b")), "both stations heard")
        proxy.cut()
        line.chip("line3-a", "during")
        check(wait_until(lambda: len(line.chips_done("line3-a")) == 1),
              "the station without its store programs a chip")
        done = line.chips_done("line3-a")
        check(done and "  ok  " in done[0], f"that chip is ok: {done}")
        silent = wait_until(lambda: (card_of(driver, "line3-a") or {"heard": ""})["heard"]
                            .startswith("not heard from for "))
        check(silent, f"its card says not heard from: {card_of(driver, 'line3-a')}")
        check(heard("line3-b"), f"the other is heard: {card_of(driver, 'line3-b')}")
        proxy.restore()
        check(wait_until(lambda: heard("line3-a")),
              f"its card is heard again: {card_of(driver, 'line3-a')}")
        check(wait_until(lambda: [c for c in cards(driver) if c["station"] == "line3-a" and
                                  any("ok" in t["cls"].split() for t in c["tiles"])]),
              "its card shows the chip programmed during the outage")
    finally:
        driver.quit()
    recs = wait_until(lambda: [r for r in line.records("line3-b") if r["station"] == "line3-a"])
    check(len(recs) == 1 and recs[0]["result"] == "ok" and not recs[0].get("waiting"),
          f"the chip's record reached the store: {recs}")


def case_shots(line):
    folder = pathlib.Path(os.environ["VESK_SHOTS_DIR"])
    for name in ("line3-a", "line3-b", "line3-c"):
        line.station(name)
    base = line.fleet("fleet", "--listen", "127.0.0.1:0")
    for name in ("line3-a", "line3-b", "line3-c"):
        for i in range(4):
            bad = name == "line3-b" and i == 2
            line.chip(name, f"p{i}", FAILS_AT_FIRST_BLOCK if bad else [])
    wait_until(lambda: all(len(line.chips_done(n)) == 4 for n in line.stations), 60)
    line.chip("line3-b", "p4", FAILS_AT_FIRST_BLOCK)
    line.chip("line3-a", "p4", ["--identity", EVIL_IDENTITY])
    wait_until(lambda: len(line.chips_done("line3-b")) == 5, 60)
    for width, height in ((1366, 768), (1920, 1080)):
        driver = browser(width, height)
        try:
            # The page's own size, whatever the window around it takes.
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
            driver.get(base + "/")
            time.sleep(3)
            driver.save_screenshot(str(folder / f"fleet-{width}x{height}.png"))
        finally:
            driver.quit()


def main():
    bin_dir, case = sys.argv[1], sys.argv[2]
    if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
        print("chromium is not installed: skipped")
        return SKIPPED
    work = pathlib.Path(tempfile.mkdtemp(prefix="vesk-fleet-page-"))
    line = Line(bin_dir, work)
    try:
        {"page": case_page, "outage": case_outage, "shots": case_shots}[case](line)
    except Exception as e:  # a broken step is a failure with its reason
        check(False, f"{type(e).__name__}: {e}")
    finally:
        line.close()
    if failures:
        for p in sorted(work.glob("*.err")):
            print(f"--- {p.name}\n{p.read_text(errors='replace')[-2000:]}", file=sys.stderr)
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
