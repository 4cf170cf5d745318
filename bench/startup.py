#!/usr/bin/env python3
"""Start-up time of the program against an empty Qt window of the same size.

Usage: bench/startup.py BUILD_DIR [--runs N] [--target RATIO]

Under Xvfb, starts the program and BUILD_DIR/bench/empty_window alternately, N times each, and
measures from launch until the first window has been exposed and painted (both report that moment
when LUMORA_BENCH_STARTUP is set). The program runs in a temporary working folder holding copies of
the build's resource/ and user data/, past its first start and without the update check. Prints the
medians and their ratio beside the target; exits non-zero when the ratio is above it.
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


def time_to_window(program, cwd):
    """Seconds from launch until the program reports its first painted window."""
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
                return (int(line.split()[1]) - start) / 1e9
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
        for run in range(args.runs):
            times["empty"].append(time_to_window(empty, folder))
            times["lumora"].append(time_to_window(program, folder))
            print(f"run {run + 1}: empty window {times['empty'][-1] * 1000:.0f} ms, "
                  f"lumora {times['lumora'][-1] * 1000:.0f} ms", flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    empty_ms = statistics.median(times["empty"]) * 1000
    lumora_ms = statistics.median(times["lumora"]) * 1000
    ratio = lumora_ms / empty_ms
    verdict = "met" if ratio <= args.target else "MISSED"
    print(f"median start to shown window: lumora {lumora_ms:.0f} ms, empty window {empty_ms:.0f} ms; "
          f"ratio {ratio:.2f} (target at most {args.target:.2f}): {verdict}")
    return 0 if ratio <= args.target else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="build folder holding lumora, resource/ and user data/")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--target", type=float, default=1.3)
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
