#!/usr/bin/env python3
# Measures the service program's life cycle as a user sees it: how long
# "--version" takes, how long from the start until the control socket accepts
# a connection, and how long from SIGTERM until the process has ended.
# Each round runs the real program in a sandbox of its own (ORV_GENTL_TEST_ROOT),
# so the machine's socket, lock file, cache and usbfs parameter stay untouched.
#
#   bench/service_lifecycle/measure_service_lifecycle.py build-release/src/u3vdrv_service/orv-gentl-u3v-service [rounds]
#
# Aims: --version under 20 ms, start to listening under 200 ms, SIGTERM to exit under 200 ms.
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SOCKET = "run/orv-gentl-u3v/orv-gentl-u3v_service_1.6.0.894_rel.socket"
LIMIT_S = 10.0


# A unix socket's path holds at most 107 bytes.
SOCKET_PATH_MAX = 107


def make_sandbox():
    root = tempfile.mkdtemp(prefix="orv-bench-")
    if len(os.path.join(root, SOCKET).encode()) > SOCKET_PATH_MAX:
        # A deep TMPDIR (the test command nests one per run) would leave the
        # service unable to bind its socket; /tmp is short enough.
        os.rmdir(root)
        root = tempfile.mkdtemp(prefix="orv-bench-", dir="/tmp")
    parameter = os.path.join(root, "sys/module/usbcore/parameters")
    os.makedirs(parameter)
    with open(os.path.join(parameter, "usbfs_memory_mb"), "w") as f:
        f.write("16\n")
    return root


def accepts(path):
    # The service's control socket is a sequenced-packet socket: a stream
    # socket's connect would be refused even while the service listens.
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
        try:
            s.connect(path)
            return True
        except OSError:
            return False


def run_ms(command):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True, timeout=LIMIT_S)
    return (time.perf_counter() - start) * 1000


def start_and_stop_ms(program):
    root = make_sandbox()
    try:
        env = dict(os.environ, ORV_GENTL_TEST_ROOT=root)
        path = os.path.join(root, SOCKET)
        start = time.perf_counter()
        errors = tempfile.TemporaryFile(dir=root)
        process = subprocess.Popen([program, "--log-level", "3"], env=env, stdin=subprocess.DEVNULL,
                                   stdout=errors, stderr=errors)
        while not accepts(path):
            if process.poll() is not None or time.perf_counter() - start > LIMIT_S:
                process.kill()
                process.wait()
                errors.seek(0)
                said = errors.read().decode(errors="replace")[-2000:]
                raise RuntimeError(f"the service did not start listening (exit status {process.returncode}):\n{said}")
            time.sleep(0.0005)
        listening = (time.perf_counter() - start) * 1000
        stop = time.perf_counter()
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=LIMIT_S)
        stopped = (time.perf_counter() - stop) * 1000
        if process.returncode != 0:
            raise RuntimeError(f"exit status {process.returncode} after SIGTERM")
        return listening, stopped
    finally:
        shutil.rmtree(root, ignore_errors=True)


def report(name, values, aim):
    print(f"{name:<28} median {statistics.median(values):7.2f} ms   min {min(values):7.2f}   "
          f"max {max(values):7.2f}   (aim < {aim} ms)")


USAGE = "usage: measure_service_lifecycle.py PROGRAM [ROUNDS]"


def refuse(reason):
    print(f"{USAGE} ({reason})", file=sys.stderr)
    return 2


def main():
    arguments = sys.argv[1:]
    if arguments and arguments[0] in ("-h", "--help"):
        print(USAGE)
        return 0
    if not 1 <= len(arguments) <= 2:
        return refuse("PROGRAM is missing" if not arguments else "too many arguments")
    program = arguments[0]
    if shutil.which(program) is None:
        return refuse(f"{program} is not a program")
    rounds = 20
    if len(arguments) == 2:
        if not arguments[1].isdigit() or int(arguments[1]) == 0:
            return refuse(f"ROUNDS is a whole number above 0, not '{arguments[1]}'")
        rounds = int(arguments[1])
    # Starting any process costs this much here: the baseline of the figures below.
    baseline = [run_ms(["/bin/true"]) for _ in range(rounds)]
    versions = [run_ms([program, "--version"]) for _ in range(rounds)]
    cycles = [start_and_stop_ms(program) for _ in range(rounds)]
    print(f"{rounds} rounds of {program}")
    report("/bin/true (baseline)", baseline, "-")
    report("--version", versions, 20)
    report("start to listening", [c[0] for c in cycles], 200)
    report("SIGTERM to exit", [c[1] for c in cycles], 200)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, OSError, subprocess.SubprocessError) as error:
        # A service that fails to start or stop, or a program that cannot run.
        print(f"measure_service_lifecycle.py: {error}", file=sys.stderr)
        sys.exit(1)
