#!/usr/bin/env python3
"""Runs the viewer on one model in a private X server under a memory checker,
turns the model with the mouse, ends it with 'q' and fails on any report.

    run_memcheck.py asan     PLEXA_ASAN_BINARY MODEL [+LINE|-TEXT ...]
    run_memcheck.py valgrind PLEXA_BINARY      MODEL [+LINE|-TEXT ...]

+LINE: a line that standard output must hold; -TEXT: text it must not.

asan: the ASan/UBSan build with leak detection at exit. valgrind: memcheck
with full leak checking. Reports from Mesa, X and GLUT internals are
suppressed (suppressions beside this script); anything in plexa's own code
fails the run.
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
import harness  # noqa: E402  (the e2e X server and environment)


def command(mode, binary, model, log):
    if mode == "asan":
        return [binary, model]
    return ["valgrind", "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=definite,indirect",
            "--errors-for-leak-kinds=definite,indirect", "--trace-children=no", "--error-exitcode=99",
            "--num-callers=30", "--suppressions=" + os.path.join(HERE, "valgrind.supp"),
            "--log-file=" + log, binary, model]


def environment(mode, display):
    env = harness.base_env(display)
    # The swap counter is preloaded, so the ASan runtime cannot come first.
    env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=0:exitcode=98:verify_asan_link_order=0"
    env["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0" % os.path.join(HERE, "lsan.supp")
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
    # No JIT under valgrind: softpipe interprets where llvmpipe generates code.
    if mode == "valgrind":
        env["GALLIUM_DRIVER"] = "softpipe"
        # Keeps the GL driver mapped at exit, so its leaks have names.
        if os.environ.get("PLEXA_PRELOAD"):
            env["LD_PRELOAD"] = os.environ["PLEXA_PRELOAD"]
    return env


def first_window(x, swaps, timeout):
    """The viewer's window once its first frame is drawn; None when it ended
    without one or drew none within timeout seconds."""
    try:
        drawn = swaps.wait_beyond(0, "the start", timeout)
    except AssertionError as e:
        print(e)
        return None
    found = x.windows() if drawn else []
    return found[0] if found else None


def drag(x, swaps, window, button, start, end, timeout):
    """Press, motion and release, each returning once its frame is drawn."""
    x.run(["xdotool", "mousemove", "--window", str(window), str(start[0]), str(start[1])])
    for args in (["mousedown", str(button)],
                 ["mousemove", "--window", str(window), str(end[0]), str(end[1])],
                 ["mouseup", str(button)]):
        before = swaps.drain()
        x.run(["xdotool"] + args)
        swaps.wait_beyond(before, "xdotool " + " ".join(args), timeout)


def main():
    mode = sys.argv[1]
    tools = ("Xvfb", "xdotool", "flock") + (("valgrind",) if mode == "valgrind" else ())
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        print("skipped: %s missing (sh scripts/install-deps.sh --test)" % ", ".join(missing))
        return harness.SKIPPED
    binary, model = (os.path.abspath(p) for p in sys.argv[2:4])
    slow = 10 if mode == "valgrind" else 1
    with tempfile.TemporaryDirectory(prefix="plexa-memcheck-") as tmp, harness.XServer() as x:
        log = os.path.join(tmp, "valgrind.log")
        out = open(os.path.join(tmp, "out"), "w+")
        err = open(os.path.join(tmp, "err"), "w+")
        swaps = harness.Swaps()
        proc = subprocess.Popen(command(mode, binary, model, log),
                                env=swaps.env(environment(mode, x.display)), stdout=out, stderr=err,
                                cwd=tmp, pass_fds=(swaps.fd,))
        swaps.started()
        window = first_window(x, swaps, 60 * slow)
        driven = window is not None
        if driven:
            x.run(["xdotool", "windowfocus", str(window)])
            # A smaller window (a reshape) makes every later frame a
            # sixteenth of the work for the rasterizer under the checker.
            # Then a left drag turns the model, a right drag zooms: every
            # redraw walks the whole mesh again.
            try:
                before = swaps.drain()
                x.run(["xdotool", "windowsize", str(window), "200", "150"])
                swaps.wait_beyond(before, "the resize", 60 * slow)
                for button, (dx, dy) in ((1, (38, 10)), (3, (0, -15))):
                    drag(x, swaps, window, button, (100, 75), (100 + dx, 75 + dy), 60 * slow)
            except AssertionError as e:
                print(e)
                driven = False
            x.run(["xdotool", "key", "q"])
        try:
            code = proc.wait(timeout=120 * slow)
        except subprocess.TimeoutExpired:
            proc.kill()
            code = proc.wait()
            print("viewer did not end after 'q'")
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
        report = open(log).read() if os.path.exists(log) else ""
        print("exit status", code)
        print("--- standard output (first lines)\n" + "\n".join(stdout.splitlines()[:20]))
        print("--- standard error\n" + stderr[-20000:])
        if report:
            print("--- valgrind\n" + report[-20000:])
        swaps.close()
        ok = driven and code == 0
        ok = ok and "ERROR: AddressSanitizer" not in stderr and "ERROR: LeakSanitizer" not in stderr
        ok = ok and "runtime error" not in stderr
        if mode == "valgrind":
            ok = ok and "ERROR SUMMARY: 0 errors" in report
        # "+line": a line standard output must have; "-text": text it must not.
        lines = stdout.splitlines()
        for want in sys.argv[4:]:
            if want[0] == "+" and want[1:] not in lines:
                print("missing from standard output: %r" % want[1:])
                ok = False
            if want[0] == "-" and want[1:] in stdout:
                print("unexpected in standard output: %r" % want[1:])
                ok = False
        print("memcheck", mode, os.path.basename(model), "clean" if ok else "FAILED")
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
