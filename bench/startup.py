#!/usr/bin/env python3
"""Start-up time of the program against an empty Qt window of the same size.

Usage: bench/startup.py BUILD_DIR [--runs N] [--target RATIO]

Under Xvfb, starts the program and BUILD_DIR/bench/empty_window alternately, N times each, and
measures from launch until the first window has been exposed and painted (both report that moment
when LUMORA_BENCH_STARTUP is set), and the peak resident memory a moment later. The program runs in
a temporary working folder holding copies of the build's resource/ and user data/, past its first
start and without the update check. Prints the medians and their ratio beside the target; exits
non-zero when the ratio is above it.

The yardstick is built with the same Qt as the program, whose start differs between Qt versions
much more than the program's own work does: Qt 6 shows an empty window in about half the time Qt 5
takes. So the default target is the build's own Qt's (read from its CMakeCache.txt).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SCREEN = "-screen 0 1920x1080x24"
TIMEOUT_S = 30
# The peak resident memory is read this long after the first painted window, once the start-up's
# background work (the welcome picture, the rules) has had its moment.
SETTLE_S = 2
# The most the program may take against the empty window, by the Qt version of the build: the same
# time of the program's own against each, for Qt 6's empty window starts about twice as fast.
TARGETS = {"5": 1.3, "6": 2.6}


def ensure_tools():
    if shutil.which("xvfb-run"):
        return
    cmd = ["apt-get", "install", "-y", "--no-install-recommends", "xvfb", "xauth"]
    if os.geteuid() != 0:
        cmd = ["sudo"] + cmd
    subprocess.run(cmd, check=True)


def working_folder(build):
    folder = tempfile.mkdtemp(prefix="lumora-startup-")
    shutil.copytree(os.path.join(build, "resource"), os.path.join(folder, "resource"))
    shutil.copytree(os.path.join(build, "user data"), os.path.join(folder, "user data"))
    config_path = os.path.join(folder, "user data", "config.json")
    with open(config_path, encoding="utf-8") as f:
        config = json.load(f)
    config["first_open"] = False
    config["checkUpdate"] = False
    with open(config_path, "w", encoding="utf-8") as f:
        json.dump(config, f, ensure_ascii=False)
    return folder


def qt_major(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("LUMORA_QT_MAJOR:"):
                    return line.strip().split("=", 1)[1]
    except OSError:
        pass
    return "5"


def peak_kib(pid):
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def time_to_window(program, cwd):
    """Seconds from launch until the program reports its first painted window, and its peak
    resident memory in KiB a moment later."""
    env = dict(os.environ, LUMORA_BENCH_STARTUP="1")
    errors = tempfile.TemporaryFile(mode="w+", encoding="utf-8", errors="replace")
    start = time.time_ns()
    proc = subprocess.Popen([program], cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=errors, text=True)
    # A program that hangs silently is ended, which ends the reading below.
    watchdog = threading.Timer(TIMEOUT_S, proc.kill)
    watchdog.start()
    try:
        for line in proc.stdout:
            if line.startswith("first-expose "):
                seconds = (int(line.split()[1]) - start) / 1e9
                time.sleep(SETTLE_S)
                return seconds, peak_kib(proc.pid)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            pass
        errors.seek(0)
        said = "".join(errors.readlines()[-5:])
        raise RuntimeError(f"{program} showed no window (exit status {proc.returncode}); "
                           f"its last words:\n{said}")
    finally:
        watchdog.cancel()
        errors.close()
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def measure(args):
    build = os.path.abspath(args.build)
    program = os.path.join(build, "lumora")
    empty = os.path.join(build, "bench", "empty_window")
    for path in (program, empty):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build the targets lumora and empty_window first")
    folder = working_folder(build)
    try:
        # One unmeasured start of each warms the file cache and the font cache.
        time_to_window(empty, folder)
        time_to_window(program, folder)
        times = {"lumora": [], "empty": []}
        memory = {"lumora": [], "empty": []}
        for run in range(args.runs):
            for name, path in (("empty", empty), ("lumora", program)):
                seconds, kib = time_to_window(path, folder)
                times[name].append(seconds)
                memory[name].append(kib)
            print(f"run {run + 1}: empty window {times['empty'][-1] * 1000:.0f} ms, "
                  f"lumora {times['lumora'][-1] * 1000:.0f} ms", flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    major = qt_major(build)
    target = args.target if args.target is not None else TARGETS.get(major, TARGETS["5"])
    empty_ms = statistics.median(times["empty"]) * 1000
    lumora_ms = statistics.median(times["lumora"]) * 1000
    ratio = lumora_ms / empty_ms
    verdict = "met" if ratio <= target else "MISSED"
    print(f"Qt {major}: median start to shown window: lumora {lumora_ms:.0f} ms, empty window "
          f"{empty_ms:.0f} ms; ratio {ratio:.2f} (target at most {target:.2f}): {verdict}")
    print(f"Qt {major}: median peak resident memory {SETTLE_S} s after: lumora "
          f"{statistics.median(memory['lumora']) / 1024:.0f} MiB, empty window "
          f"{statistics.median(memory['empty']) / 1024:.0f} MiB")
    return 0 if ratio <= target else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="build folder holding lumora, resource/ and user data/")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--target", type=float, default=None,
                        help="the highest ratio allowed (default: the build's Qt's own target)")
    args = parser.parse_args()
    if os.environ.get("LUMORA_STARTUP_UNDER_XVFB") == "1":
        return measure(args)
    ensure_tools()
    env = dict(os.environ, LUMORA_STARTUP_UNDER_XVFB="1")
    env.pop("QT_QPA_PLATFORM", None)
    return subprocess.run(["xvfb-run", "-a", "-s", SCREEN, sys.executable, os.path.abspath(__file__)]
                          + sys.argv[1:], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
