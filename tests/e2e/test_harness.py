"""What the harness adds to a run: the swap counter it preloads into the
viewer leaves the trace as it is without it, around a frame and after the
last."""

import os
import re
import subprocess
import time
import unittest

import harness

FRAME_OBJ = os.path.join(harness.DATA, "frame.obj")


def first_and_last(trace):
    """The dump's lines up to the first swap, and those after the last, without
    call numbers, addresses and X drawable ids, which differ from run to
    run. A start-up draws once or twice, as X happens to deliver its events;
    the rest is the same in every run."""
    lines = []
    for line in harness.dump(trace).splitlines():
        line = re.sub(r"^\d+ ", "", line)
        line = re.sub(r"0x[0-9a-f]+", "ADDRESS", line)
        lines.append(re.sub(r"\b(draw|read|drawable) = \d+", r"\1 = ID", line))
    swaps = [i for i, line in enumerate(lines) if line.startswith("glXSwapBuffers(")]
    if not swaps:
        return lines, []
    return lines[:swaps[0] + 1], lines[swaps[-1] + 1:]


class SwapCounter(unittest.TestCase):
    def test_the_trace_is_the_same_without_it(self):
        with harness.XServer() as x:
            with harness.Viewer(x, [FRAME_OBJ], "counted") as app:
                app.key("q")
            self.assertEqual(app.returncode, 0)
            # Without the counter: started by hand, ended once the picture
            # has settled.
            trace = os.path.join(harness.out_dir(), "uncounted-%d.trace" % os.getpid())
            if os.path.exists(trace):
                os.remove(trace)
            proc = subprocess.Popen(["apitrace", "trace", "-o", trace, harness.plexa_binary(),
                                     FRAME_OBJ], env=harness.base_env(x.display),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                window, end = None, time.monotonic() + 20
                while window is None and proc.poll() is None and time.monotonic() < end:
                    found = x.windows()
                    window = found[0] if found else None
                self.assertIsNotNone(window, "no window without the counter")
                harness.settled_picture(x, window, trace + ".png")
                x.run(["xdotool", "windowfocus", str(window), "key", "q"])
                self.assertEqual(proc.wait(timeout=20), 0)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        counted = first_and_last(app.trace)
        self.assertTrue(counted[0][-1].startswith("glXSwapBuffers("), counted[0][-1])
        self.assertEqual(counted, first_and_last(trace))


if __name__ == "__main__":
    unittest.main()
