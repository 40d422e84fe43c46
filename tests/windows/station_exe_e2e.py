#!/usr/bin/env python3
"""vesk-flash.exe as a production station under Wine, against vesk-chipsim.

station_exe_e2e.py FLASH_EXE CHIPSIM CASE [PG_SERVER], CASE one of
  sqlite    two vesk-flash.exe processes at once, one chip each, one SQLite file
  postgres  the same into a private PostgreSQL server (PG_SERVER) on localhost,
            over TLS with sslmode=verify-full
  foreignca that server's certificate checked against another CA is refused,
            with the reason
  watch     a COM port that enters the registry's serial-port table while
            the station watches is programmed once
  badjob    a job file with a wrong key is refused, with file, line and key,
            before any port opens

The job lives in a folder with a Chinese name and is given by its Windows
path (drive letter, backslashes); its image is named relative to it with a
backslash. The chips' ptys are mapped as COM ports of the private prefix
($WINEPREFIX). Exits 0 when every check holds; prints what failed otherwise.
"""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SERIAL_AT = 0x800
SERIAL_BYTES = 4
IMAGE_BYTES = 4096
SERIAL_TABLE = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)


def wine_env():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env["DISPLAY"] = ""
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    return env


def windows_path(path):
    # Wine's drive Z: is the Linux root.
    return "Z:" + str(path).replace("/", "\\")


class Chip:
    """A vesk-chipsim on a pty, mapped as COMn of the prefix."""

    def __init__(self, chipsim, work, com):
        self.com = com
        self.dump = work / (com + ".dump")
        self.proc = subprocess.Popen(
            [chipsim, "--chip", "KT470xP", "--dump-flash", str(self.dump)],
            stdout=subprocess.PIPE, text=True)
        self.pty = self.proc.stdout.readline().strip()
        self.link = pathlib.Path(os.environ["WINEPREFIX"]) / "dosdevices" / com.lower()
        if self.link.is_symlink() or self.link.exists():
            self.link.unlink()
        self.link.symlink_to(self.pty)

    def flash(self):
        """Ends the simulator (it writes its dump on exit) and returns the dump."""
        self.stop()
        return self.dump.read_bytes() if self.dump.exists() else b""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=20)
        if self.link.is_symlink():
            self.link.unlink()


def serial_in(flash):
    if len(flash) < SERIAL_AT + SERIAL_BYTES:
        return None
    return int.from_bytes(flash[SERIAL_AT:SERIAL_AT + SERIAL_BYTES], "little")


class PgServer:
    """The tests' private PostgreSQL server (pg_server --tls of the Linux
    build): TLS on localhost at a free port, its certificate from a CA of its
    own. It stops when its input closes."""

    def __init__(self, program):
        self.proc = subprocess.Popen([program, "--tls"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.dir = self.proc.stdout.readline().strip()
        self.linux_url = self.proc.stdout.readline().strip()
        if not self.linux_url:
            raise RuntimeError(f"{program} started no server")

    def url(self, ca="ca.crt"):
        """verify-full against CA, a file of the server's folder, on drive Z:
        with forward slashes (no escapes in the URL or the job's string)."""
        return self.linux_url.replace(self.dir + "/ca.crt", f"Z:{self.dir}/{ca}")

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def write_job(folder, records, ports=None):
    job = folder / "line3.toml"
    lines = [
        'station = "line3-a"', 'chip = "KT470xP"', "baud = 2000000",
        r"code = 'img\fw.bin'", "timeout = 20",  # a TOML literal string keeps the backslash
    ]
    if records:
        lines.append(f'records = "{records}"')
    if ports:
        lines.append("ports = [" + ", ".join(f'"{p}"' for p in ports) + "]")
    lines += ["[serial]", f"at = {SERIAL_AT}", f"bytes = {SERIAL_BYTES}", 'pool = "line3"',
              "start = 1"]
    job.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return job


def flash_exe(exe, *args, **kw):
    return subprocess.Popen(["wine", exe, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, encoding="utf-8",
                            env=wine_env(), **kw)


def records(exe, job):
    p = flash_exe(exe, "records", "--job", windows_path(job), "--json")
    out, err = p.communicate(timeout=120)
    check(p.returncode == 0, f"records exited {p.returncode}: {err}")
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def two_stations(exe, chipsim, work, folder, records_location):
    job = write_job(folder, records_location)
    chips = [Chip(chipsim, work, "COM11"), Chip(chipsim, work, "COM12")]
    try:
        runs = [flash_exe(exe, "--job", windows_path(job), "auto", "--json", "--port", c.com,
                          "--log-dir", windows_path(work / "log"))
                for c in chips]
        results = [r.communicate(timeout=300) for r in runs]
    finally:
        flashes = {c.com: c.flash() for c in chips}
    reported = {}
    for run, (out, err) in zip(runs, results):
        check(run.returncode == 0, f"a station exited {run.returncode}: {err}")
        for line in out.splitlines():
            chip = json.loads(line)
            check(chip.get("result") == "ok" and chip.get("recorded") is True,
                  f"chip not ok and recorded: {line}")
            reported[chip.get("port")] = chip.get("serialNumber")
    in_flash = {com: serial_in(flash) for com, flash in flashes.items()}
    check(set(in_flash.values()) == {1, 2}, f"flash dumps hold {in_flash}, not 1 and 2")
    check(reported == in_flash, f"reported {reported}, flash holds {in_flash}")
    recs = records(exe, job)
    by_port = {r.get("port"): r.get("serialNumber") for r in recs if r.get("result") == "ok"}
    check(len(recs) == 2 and by_port == in_flash, f"records say {by_port} of {len(recs)}")
    check(all(r.get("station") == "line3-a" for r in recs), "records name another station")


def watch(exe, chipsim, work, folder):
    job = write_job(folder, "", ports=None)
    station = flash_exe(exe, "--job", windows_path(job), "auto", "--watch", "--ports-from-list",
                        "--log-dir", windows_path(work / "log"))
    chip = None
    try:
        time.sleep(3)  # the station lists the ports it finds at start
        check(station.poll() is None, "the watching station ended early")
        chip = Chip(chipsim, work, "COM13")
        subprocess.run(["wine", "reg", "add", SERIAL_TABLE, "/v", r"\Device\VeskSim13", "/d",
                        "COM13", "/f"], check=True, env=wine_env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 60
        recs = []
        while time.time() < deadline and not recs:
            time.sleep(1)
            recs = records(exe, job)
        time.sleep(3)  # long enough for a second, wrong programming to show
        recs = records(exe, job)
        check(len(recs) == 1 and recs[0].get("port") == "COM13" and recs[0].get("result") == "ok",
              f"records after the port arrived: {recs}")
    finally:
        subprocess.run(["wine", "reg", "delete", SERIAL_TABLE, "/v", r"\Device\VeskSim13", "/f"],
                       env=wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        station.kill()
        station.communicate()
        flash = chip.flash() if chip else b""
    check(serial_in(flash) == 1, f"the watched chip holds {serial_in(flash)}, not 1")


def foreign_ca(exe, folder, server):
    # The server's own certificate is no CA of it.
    job = write_job(folder, server.url("server.crt"))
    p = flash_exe(exe, "records", "--job", windows_path(job))
    _, err = p.communicate(timeout=120)
    check(p.returncode != 0, "records over TLS trusted a certificate of another CA")
    check("certificate verify failed" in err, f"the refusal gives no reason: {err!r}")


def bad_job(exe, chipsim, work, folder):
    job = write_job(folder, "")
    text = job.read_text(encoding="utf-8").replace("timeout = 20", "timeout = 20\nbuad = 9600")
    job.write_text(text, encoding="utf-8")
    chip = Chip(chipsim, work, "COM14")
    try:
        run = flash_exe(exe, "--job", windows_path(job), "auto", "--port", "COM14")
        _, err = run.communicate(timeout=120)
    finally:
        flash = chip.flash()
    check(run.returncode == 2, f"a bad job file exited {run.returncode}, not 2")
    first = err.splitlines()[0] if err else ""
    expected = f"vesk-flash: {windows_path(job)}, line 6: buad: unknown key"
    check(first == expected, f"the refusal says {first!r}, not {expected!r}")
    check(flash == b"", "the chip was written although the job was refused")


def main():
    exe, chipsim, case = sys.argv[1:4]
    work = pathlib.Path(tempfile.mkdtemp(prefix="vesk-station-exe-"))
    try:
        folder = work / "产线3"
        (folder / "img").mkdir(parents=True)
        (folder / "img" / "fw.bin").write_bytes(os.urandom(IMAGE_BYTES))
        if case == "sqlite":
            two_stations(exe, chipsim, work, folder, "")
        elif case in ("postgres", "foreignca"):
            server = PgServer(sys.argv[4])
            try:
                if case == "postgres":
                    two_stations(exe, chipsim, work, folder, server.url())
                else:
                    foreign_ca(exe, folder, server)
            finally:
                server.stop()
        elif case == "watch":
            watch(exe, chipsim, work, folder)
        elif case == "badjob":
            bad_job(exe, chipsim, work, folder)
        else:
            print(f"unknown case {case}", file=sys.stderr)
            return 2
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        return 1
    print(f"vesk-flash.exe station ({case}): every check held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
