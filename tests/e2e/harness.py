"""Runs plexa in a private X server and reads back what it did.

    import harness
    with harness.XServer() as x:                      # Xvfb on a free display
        with harness.Viewer(x, ["model.obj"]) as app: # plexa under apitrace trace
            app.drag(1, (400, 300), (800, 300))       # xdotool, window pixels
            img = app.screenshot("after-drag")        # Image, PNG kept in out dir
            app.key("q")                              # ends the run, waits for exit
        app.returncode, app.stdout                    # exit status, standard output
        frames = app.frames()                         # list of frames, each a list of Call

In a TestCase, harness.class_server(cls) in setUpClass gives one server for the
class. display_part(frame) is the display callback's share of a frame;
gl_only(calls) drops glX and apitrace's own calls. Buttons are X's: 1 left,
2 middle, 3 right. The binary comes from $PLEXA_BIN (CTest sets it); screenshots and traces go to
$PLEXA_E2E_OUT (default: a temporary directory). Software GL is forced.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))

# Long enough for software GL under apitrace to redraw after one input event.
SETTLE = float(os.environ.get("PLEXA_E2E_SETTLE", "0.4"))


def plexa_binary():
    path = os.environ.get("PLEXA_BIN", "")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("set PLEXA_BIN to the plexa executable (got %r)" % path)
    return path


def out_dir():
    path = os.environ.get("PLEXA_E2E_OUT")
    if not path:
        path = tempfile.mkdtemp(prefix="plexa-e2e-")
        os.environ["PLEXA_E2E_OUT"] = path
    os.makedirs(path, exist_ok=True)
    return path


def base_env(display=None):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    env["LIBGL_ALWAYS_SOFTWARE"] = "1"
    return env


def run_plain(args, display=None, timeout=20):
    """Runs plexa without tracing; returns the CompletedProcess."""
    return subprocess.run([plexa_binary()] + list(args), env=base_env(display),
                          capture_output=True, text=True, timeout=timeout)


class XServer:
    """An Xvfb on a display number it picks itself (-displayfd)."""

    def __init__(self, size="1024x768x24"):
        self.size = size
        self.proc = None
        self.display = None

    def __enter__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", self.size, "-nolisten", "tcp",
             "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        with os.fdopen(r, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.proc.kill()
            raise RuntimeError("Xvfb did not report a display")
        self.display = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def run(self, args, **kw):
        return subprocess.run(args, env=base_env(self.display), capture_output=True, text=True,
                              timeout=kw.pop("timeout", 20), **kw)

    def windows(self, name="^plexa$"):
        r = self.run(["xdotool", "search", "--name", name])
        return [int(w) for w in r.stdout.split()]


def class_server(test_class):
    """An XServer for a whole TestCase class, stopped even when setUpClass fails."""
    x = XServer().__enter__()
    test_class.addClassCleanup(x.__exit__, None, None, None)
    return x


class Viewer:
    """plexa under apitrace on an XServer. Leaving the with-block without a
    key that ends it kills the program."""

    def __init__(self, xserver, args, name=None):
        self.x = xserver
        self.args = list(args)
        self.name = name or "run"
        self.trace = os.path.join(out_dir(), "%s-%d.trace" % (self.name, os.getpid()))
        self.proc = None
        self.window = None
        self.stdout = ""
        self.stderr = ""
        self.returncode = None
        self._frames = None

    def __enter__(self):
        if os.path.exists(self.trace):
            os.remove(self.trace)
        self._out = tempfile.TemporaryFile(mode="w+", errors="surrogateescape")
        self._err = tempfile.TemporaryFile(mode="w+", errors="surrogateescape")
        self.proc = subprocess.Popen(["apitrace", "trace", "-o", self.trace, plexa_binary()]
                                     + self.args, env=base_env(self.x.display),
                                     stdout=self._out, stderr=self._err, text=True)
        self.window = self._wait_window()
        if self.window is not None:
            # Keys go by XTEST to the focused window, like a user's.
            self.xdotool("windowfocus", self.window)
        time.sleep(SETTLE)
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
        self._collect(timeout=10)

    def _wait_window(self, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            found = self.x.windows()
            if found:
                return found[0]
            if self.proc.poll() is not None:
                return None
            time.sleep(0.05)
        return None

    def _collect(self, timeout):
        if self.returncode is not None:
            return
        try:
            self.returncode = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.returncode = self.proc.wait()
        for f, attr in ((self._out, "stdout"), (self._err, "stderr")):
            f.seek(0)
            setattr(self, attr, f.read())
            f.close()

    def alive(self):
        return self.proc.poll() is None

    def xdotool(self, *args):
        self.x.run(["xdotool"] + [str(a) for a in args])

    def move(self, x, y):
        self.xdotool("mousemove", "--window", self.window, x, y)
        time.sleep(SETTLE)

    def press(self, button):
        self.xdotool("mousedown", button)
        time.sleep(SETTLE)

    def release(self, button):
        self.xdotool("mouseup", button)
        time.sleep(SETTLE)

    def drag(self, button, start, *points, release=True):
        """Presses at start, moves through points (one motion event each)."""
        self.move(*start)
        self.press(button)
        for p in points:
            self.move(*p)
        if release:
            self.release(button)

    def key(self, name, wait_exit=None):
        """Sends one key. q and Escape are expected to end the program: then
        this waits for the exit (wait_exit overrides the guess)."""
        self.xdotool("key", name)
        if wait_exit is None:
            wait_exit = name in ("q", "Escape")
        if wait_exit:
            self._collect(timeout=20)
        else:
            time.sleep(SETTLE)

    def screenshot(self, label, timeout=15):
        """The window's picture once it has settled: on a busy machine the
        first frame can come late, and a window not yet drawn is one flat
        colour. Waits for a picture that is not flat and equals the next shot
        (or gives the last one after timeout seconds)."""
        path = os.path.join(out_dir(), "%s-%s.png" % (self.name, label))
        end = time.time() + timeout
        last = None
        while True:
            self.x.run(["import", "-window", str(self.window), path])
            image = Image.load(path)
            flat = image.data == image.data[:3] * (image.width * image.height)
            if (not flat and last is not None and image.data == last.data) or time.time() > end:
                return image
            last = image
            time.sleep(0.1)

    def wininfo(self):
        """xwininfo of the window: dict of its 'Key: value' lines."""
        r = self.x.run(["xwininfo", "-id", str(self.window)])
        info = {}
        for line in r.stdout.splitlines():
            if ":" in line:
                k, v = line.split(":", 1)
                info[k.strip()] = v.strip()
        m = re.search(r'xwininfo: Window id: \S+ "(.*)"', r.stdout)
        info["title"] = m.group(1) if m else None
        return info

    def calls(self):
        """Every traced call, in order, glX calls included."""
        if self._frames is None:
            self._frames = parse_dump(dump(self.trace))
        return self._frames

    def frames(self):
        return split_frames(self.calls())


# --- apitrace dump ---------------------------------------------------------

class Call:
    def __init__(self, number, name, args, ret, fake):
        self.number = number
        self.name = name
        self.args = args      # list of (name, value); value: float, str or list
        self.ret = ret
        self.fake = fake      # inserted by apitrace, not made by the program

    def arg(self, key):
        for k, v in self.args:
            if k == key:
                return v
        raise KeyError("%s has no argument %s" % (self.name, key))

    def values(self):
        return [v for _, v in self.args]

    def __repr__(self):
        return "%s(%s)" % (self.name, ", ".join("%s=%s" % a for a in self.args))


def dump(trace):
    r = subprocess.run(["apitrace", "dump", "--color=never", trace], capture_output=True,
                       text=True, timeout=120)
    if r.returncode != 0:
        raise RuntimeError("apitrace dump failed: " + r.stderr)
    return r.stdout


_LINE = re.compile(r"^(\d+) (\w+)\((.*)\)(?: = (.*?))?( // fake)?$")


def _split_top(text):
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch in "{(":
            depth += 1
        elif ch in "})":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        parts.append(cur.strip())
    return parts


def parse_value(text):
    text = text.strip()
    if text.startswith("{") and text.endswith("}"):
        return [parse_value(p) for p in _split_top(text[1:-1])]
    try:
        return float(text)
    except ValueError:
        return text


def parse_dump(text):
    calls = []
    for line in text.splitlines():
        m = _LINE.match(line)
        if not m:
            continue
        args = []
        for part in _split_top(m.group(3)):
            k, _, v = part.partition(" = ")
            args.append((k.strip(), parse_value(v)))
        calls.append(Call(int(m.group(1)), m.group(2), args, m.group(4), bool(m.group(5))))
    return calls


def split_frames(calls):
    """Frames end at glXSwapBuffers; whatever ran between two swaps (an input
    callback's GL calls, GLUT's viewport) opens the next frame."""
    frames, cur = [], []
    for c in calls:
        cur.append(c)
        if c.name == "glXSwapBuffers":
            frames.append(cur)
            cur = []
    return frames


def display_part(frame):
    """The calls of the display callback: from its glClear (the frame's last;
    start-up clears once before) to the swap."""
    for i in range(len(frame) - 1, -1, -1):
        if frame[i].name == "glClear":
            return frame[i:]
    return []


def split_at_folds(frames):
    """Groups frames at the left releases, whose fold reads the matrix back
    with glGetFloatv: group i ends with the last frame before release i+1. A
    left click without motion folds the identity, so it marks a point in the
    trace and changes nothing."""
    groups, cur = [], []
    for fr in frames:
        head = fr[:len(fr) - len(display_part(fr))]
        if any(c.name == "glGetFloatv" for c in head) and cur:
            groups.append(cur)
            cur = []
        cur.append(fr)
    groups.append(cur)
    return groups


def gl_only(calls):
    return [c for c in calls if not c.name.startswith("glX") and not c.fake]


# --- screenshots -----------------------------------------------------------

class Image:
    """RGB pixels of a screenshot, read through ImageMagick's PPM output."""

    def __init__(self, path, width, height, data):
        self.path, self.width, self.height, self.data = path, width, height, data

    @staticmethod
    def load(path):
        convert = shutil.which("convert", path="/usr/bin") or "convert"
        raw = subprocess.run([convert, path, "-depth", "8", "ppm:-"], capture_output=True,
                             check=True, timeout=30).stdout
        fields, pos = [], 0
        while len(fields) < 4:
            while raw[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not raw[pos:pos + 1].isspace():
                pos += 1
            fields.append(raw[start:pos])
        if fields[0] != b"P6":
            raise RuntimeError("not a PPM: %r" % fields[0])
        w, h = int(fields[1]), int(fields[2])
        return Image(path, w, h, raw[pos + 1:pos + 1 + 3 * w * h])

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def pixels(self):
        d = self.data
        for y in range(self.height):
            row = 3 * y * self.width
            for x in range(self.width):
                i = row + 3 * x
                yield x, y, d[i], d[i + 1], d[i + 2]
