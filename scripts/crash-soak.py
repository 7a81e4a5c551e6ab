#!/usr/bin/env python3
"""Kills the connection life cycle with SIGKILL at random moments, for as long
as asked, and counts the runs after which the next start did not give the
user's desktop proxy setting back exactly.

Each run: pick one of the four user settings (manual with an ignore list,
none, none with an old host, automatic with a PAC address), write it into a
private GSettings keyfile, start `crash_probe run` (start-up, connect through
the real engine, stop, exit; in half of the runs the user switches to
another setting after start-up, before the connect), kill it after a random
delay spread over a whole run, start `crash_probe start` (the next start:
recovery, snapshot, leftover clean-up, exit) and compare every proxy key with
the setting the user had right before the connect.

Usage: scripts/crash-soak.py [--seconds 300] [--build-dir build/ci] [--seed N]
Needs a built tree (`cmake --build --preset ci`). Exit status 1 when any run
did not get the original back.
"""
import argparse
import fcntl
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SETTINGS = ["manual", "none", "none-old-host", "auto"]


def lease_port(held):
    """A loopback port held by the same lock files the test suite uses, so
    that suites running beside this script never get the same port."""
    locks = os.path.join(tempfile.gettempdir(), "vantrel-test-ports")
    os.makedirs(locks, exist_ok=True)
    for _ in range(2000):
        port = random.randint(20000, 31999)
        handle = open(os.path.join(locks, "%d.lock" % port), "w")
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", port))
        except OSError:
            handle.close()
            continue
        held.append(handle)
        return port
    sys.exit("no free loopback port")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=300)
    parser.add_argument("--build-dir", default="build/ci")
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    random.seed(args.seed)

    probe = os.path.abspath(os.path.join(args.build_dir, "tests/e2e/crash/crash_probe"))
    if not os.access(probe, os.X_OK):
        sys.exit("crash_probe not found at %s: build the tree first" % probe)
    held = []
    socks, http = lease_port(held), lease_port(held)
    home = tempfile.mkdtemp(prefix="vantrel-soak-")
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"),
               GSETTINGS_BACKEND="keyfile")

    def call(*words):
        return subprocess.run([probe, *words], env=env, capture_output=True, text=True)

    def connection(command, data):
        return [command, "--data", data, "--socks", str(socks), "--http", str(http)]

    # One clean run tells how long a whole run takes.
    data = os.path.join(home, "calibrate")
    call("set", "manual")
    began = time.monotonic()
    if call(*connection("run", data)).returncode != 0:
        sys.exit("a clean run failed; is the engine installed?")
    whole_run = time.monotonic() - began

    # What every setting looks like, key by key.
    dumps = {}
    for name in SETTINGS:
        call("set", name)
        dumps[name] = call("dump").stdout

    runs = killed = lost = changed = 0
    per_setting = {name: [0, 0] for name in SETTINGS}
    deadline = time.monotonic() + args.seconds
    try:
        while time.monotonic() < deadline:
            setting = random.choice(SETTINGS)
            data = os.path.join(home, "data-%d" % runs)
            call("set", setting)
            command = connection("run", data)
            original = dumps[setting]
            change = None
            if random.random() < 0.5:
                change = random.choice([name for name in SETTINGS if name != setting])
                command += ["--change", change]
                original = dumps[change]
                changed += 1
            child = subprocess.Popen([probe, *command], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
            if change:
                # The kill comes after the user's change: one cut short in the
                # middle leaves a setting that is neither the old nor the new.
                for line in child.stdout:
                    if line.strip() == "point changed":
                        break
            time.sleep(random.uniform(0, whole_run * 1.2))
            if child.poll() is None:
                child.send_signal(signal.SIGKILL)
                killed += 1
            child.stdout.close()
            child.wait()
            started = call(*connection("start", data))
            leftovers = [name for name in ("sysproxy-owned.flag", "sysproxy-snapshot.json")
                         if os.path.lexists(os.path.join(data, name))]
            same = started.returncode == 0 and call("dump").stdout == original and not leftovers
            runs += 1
            per_setting[setting][0] += 1
            if not same:
                lost += 1
                per_setting[setting][1] += 1
                now = call("dump").stdout.splitlines()
                wanted = original.splitlines()
                differing = [line for line in now if line not in wanted]
                print("run %d (%s%s): original not back%s; differing: %s" % (
                      runs, setting, " then " + change if change else "",
                      "; files left: " + ", ".join(leftovers) if leftovers else "",
                      "; ".join(differing) or "-"), flush=True)
            shutil.rmtree(data, ignore_errors=True)
            if runs % 50 == 0:
                print("%d runs, %d not restored" % (runs, lost), flush=True)
    finally:
        shutil.rmtree(home, ignore_errors=True)

    print("runs: %d (killed before the end: %d, changed before the connect: %d), "
          "original not back: %d" % (runs, killed, changed, lost))
    for name in SETTINGS:
        print("  %-14s runs %4d, not back %d" % (name, *per_setting[name]))
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
