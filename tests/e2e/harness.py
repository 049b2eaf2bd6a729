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

Nothing sleeps to let the viewer catch up: the swap counter ($PLEXA_SWAP_COUNTER,
built with the tests) is preloaded into the viewer and tells the harness of
every frame, and each input event that asks for a redraw (a press, a
release, a move with a button held, a new window size) returns once the
frame after it is drawn and the viewer sleeps with no event queued (settle:
a resize may draw twice). Events that ask for none (a move with no button
held, keys other than q and Escape) wait for no frame; the next event that
draws is their barrier. The counter makes no GL call, so traces hold
exactly what the viewer calls.

    python3 harness.py test_views     # runs one module; status 77 (skipped)
                                      # when a tool is missing or all skip
"""

import ctypes
import fcntl
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
START_XVFB = os.path.join(SOURCE_DIR, "scripts", "start-xvfb.sh")

# How long one frame may take to come after the event that asked for it
# before the test fails: software GL under apitrace on a busy machine.
FRAME_TIMEOUT = float(os.environ.get("PLEXA_E2E_FRAME_TIMEOUT", "60"))

# What the tests run: without one of these the run is skipped, not passed.
TOOLS = ("Xvfb", "xdotool", "apitrace", "import", "convert", "xwininfo", "flock")

# The status CTest counts as skipped (SKIP_RETURN_CODE).
SKIPPED = 77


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
    """An Xvfb on a free display number, started by scripts/start-xvfb.sh
    (which never removes another server's socket or lock file)."""

    def __init__(self, size="1024x768x24", first=300, last=499):
        self.size = size
        self.first, self.last = first, last
        self.proc = None
        self.display = None
        self.pid = None

    def __enter__(self):
        fd, self._log = tempfile.mkstemp(prefix="plexa-xvfb-", suffix=".log")
        os.close(fd)
        self.proc = subprocess.Popen(
            ["bash", START_XVFB, str(self.first), str(self.last), self._log, self.size],
            stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.proc.stdout], [], [], 120)
        line = self.proc.stdout.readline() if ready else ""
        if not line.strip():
            self.__exit__()
            raise RuntimeError("no Xvfb on :%d to :%d" % (self.first, self.last))
        self.display, pid = line.split()
        self.pid = int(pid)
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            if self.pid:
                try:
                    os.kill(self.pid, 15)
                except ProcessLookupError:
                    pass
        self.proc.stdout.close()
        os.remove(self._log)

    def run(self, args, **kw):
        return subprocess.run(args, env=base_env(self.display), capture_output=True, text=True,
                              timeout=kw.pop("timeout", 20), **kw)

    def windows(self, name="^plexa$"):
        r = self.run(["xdotool", "search", "--name", name])
        return [int(w) for w in r.stdout.split()]


def settled_picture(x, window, path, timeout=15):
    """Shots of the window into path until one that is not flat equals the
    one before it (or the last one after timeout seconds), as an Image."""
    end = time.time() + timeout
    last = None
    while True:
        image = None
        if x.run(["import", "-window", str(window), path]).returncode == 0:
            try:
                image = Image.load(path)
            except subprocess.CalledProcessError:
                pass
        if image is None:
            # Not viewable yet: a window found by name may still be unmapped.
            if time.time() > end:
                raise AssertionError("no picture of window %s within %d s" % (window, timeout))
            time.sleep(0.05)
            continue
        flat = image.data == image.data[:3] * (image.width * image.height)
        if (not flat and last is not None and image.data == last.data) or time.time() > end:
            return image
        last = image
        time.sleep(0.05)


def class_server(test_class):
    """An XServer for a whole TestCase class, stopped even when setUpClass fails."""
    x = XServer().__enter__()
    test_class.addClassCleanup(x.__exit__, None, None, None)
    return x


def swap_counter():
    path = os.environ.get("PLEXA_SWAP_COUNTER", "")
    if not path or not os.path.exists(path):
        raise RuntimeError("set PLEXA_SWAP_COUNTER to the swap counter library (got %r)" % path)
    return path


class Swaps:
    """The buffer swaps of one viewer process, as its preloaded swap counter
    tells them: Popen it with env=swaps.env(...) and pass_fds=(swaps.fd,),
    then call started()."""

    def __init__(self):
        self._ours, self._theirs = socket.socketpair()
        self.fd = self._theirs.fileno()
        self.count = 0
        self.ended = False   # every process holding the other end is gone

    def env(self, env):
        env = dict(env)
        env["LD_PRELOAD"] = ":".join(p for p in (env.get("LD_PRELOAD"), swap_counter()) if p)
        env["PLEXA_SWAP_FD"] = str(self.fd)
        return env

    def started(self):
        self._theirs.close()

    def poll(self, timeout):
        """Takes in what is told within timeout seconds."""
        if not self.ended:
            self._read(timeout)

    def _read(self, timeout):
        ready, _, _ = select.select([self._ours], [], [], max(timeout, 0))
        if ready:
            data = self._ours.recv(4096)
            self.count += len(data)
            self.ended = self.ended or not data

    def drain(self):
        """Takes in the swaps told so far; returns the count."""
        while not self.ended:
            before = self.count
            self._read(0)
            if self.count == before:
                break
        return self.count

    def wait_beyond(self, count, what, timeout=None):
        """Waits until more than count swaps have been told; False when the
        viewer ended first. Fails the test after timeout seconds."""
        timeout = FRAME_TIMEOUT if timeout is None else timeout
        end = time.monotonic() + timeout
        while self.count <= count and not self.ended:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("no frame drawn within %.0f s after %s" % (timeout, what))
            self._read(left)
        return self.count > count

    def close(self):
        self._ours.close()
        if self._theirs.fileno() >= 0:
            self._theirs.close()


# System calls a GLUT program sleeps in while it waits for X events (x86-64):
# poll, select, pselect6, ppoll.
_SLEEPING = {7, 23, 270, 271}
_libc = ctypes.CDLL(None, use_errno=True)


def unread_bytes(pid, fd):
    """Bytes waiting to be read on descriptor fd of process pid, through a
    copy of it (pidfd_getfd); None when the process cannot be looked into."""
    try:
        pidfd = os.pidfd_open(pid)
    except OSError:
        return None
    try:
        copy = _libc.syscall(438, pidfd, fd, 0)  # pidfd_getfd
        if copy < 0:
            return None
        try:
            return struct.unpack("i", fcntl.ioctl(copy, termios.FIONREAD, b"\0" * 4))[0]
        finally:
            os.close(copy)
    finally:
        os.close(pidfd)


def waits_idle(pid, skip_fd):
    """Whether process pid sleeps waiting for input with none queued on its
    sockets (skip_fd aside): a GLUT program then has drawn every frame asked
    for so far, for it sleeps only with no redraw pending and no event read.
    None when it cannot be told."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            call = f.read().split()
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return None
    if not call or not call[0].isdigit() or int(call[0]) not in _SLEEPING:
        return False
    for fd in fds:
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:") and int(fd) != skip_fd:
            unread = unread_bytes(pid, int(fd))
            if unread is None:
                return None
            if unread:
                return False
    return True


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
        self.swaps = Swaps()
        self._held = set()      # buttons pressed and not released
        self._pointer = None    # where the last move put the pointer

    def __enter__(self):
        if os.path.exists(self.trace):
            os.remove(self.trace)
        self._out = tempfile.TemporaryFile(mode="w+", errors="surrogateescape")
        self._err = tempfile.TemporaryFile(mode="w+", errors="surrogateescape")
        self.proc = subprocess.Popen(["apitrace", "trace", "-o", self.trace, plexa_binary()]
                                     + self.args, env=self.swaps.env(base_env(self.x.display)),
                                     stdout=self._out, stderr=self._err, text=True,
                                     pass_fds=(self.swaps.fd,))
        self.swaps.started()
        # The first frame: the window is up and drawn (or the program ended
        # without one).
        if self.swaps.wait_beyond(0, "the start of %s" % self.name):
            self.settle("the start of %s" % self.name)
            found = self.x.windows()
            self.window = found[0] if found else None
        if self.window is not None:
            # Keys go by XTEST to the focused window, like a user's.
            self.xdotool("windowfocus", self.window)
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
        self._collect(timeout=10)
        self.swaps.close()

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
        """Whether the viewer runs: apitrace may still be writing the trace of
        one that has ended."""
        if self.proc.poll() is not None:
            return False
        pid = self._pid()
        if pid is None:
            return True
        try:
            with open("/proc/%d/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            return False
        return state not in ("Z", "X")

    def _pid(self):
        """The viewer's process: apitrace's child."""
        if getattr(self, "_viewer_pid", None) is None:
            pid = self.proc.pid
            try:
                with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                    children = f.read().split()
            except OSError:
                children = []
            self._viewer_pid = int(children[0]) if children else None
        return self._viewer_pid

    def settle(self, what, timeout=None):
        """Waits until the viewer sleeps with nothing queued: every frame
        asked for so far is drawn. One event can ask for more than one (a
        resize reshapes and may be exposed apart), and the frame count alone
        cannot tell the last. Does nothing where the viewer cannot be looked
        into."""
        timeout = FRAME_TIMEOUT if timeout is None else timeout
        end = time.monotonic() + timeout
        while self.proc.poll() is None and not self.swaps.ended:
            pid = self._pid()
            idle = waits_idle(pid, self.swaps.fd) if pid else None
            if idle is None or idle:
                return
            if time.monotonic() > end:
                raise AssertionError("the viewer still busy %.0f s after %s" % (timeout, what))
            self.swaps.poll(0.002)

    def _event(self, what, draws, *args):
        """Sends one xdotool command; when it draws, returns once the frame
        after it is drawn and the viewer has nothing more to draw."""
        before = self.swaps.drain()
        self.x.run(["xdotool"] + [str(a) for a in args])
        if draws and self.swaps.wait_beyond(before, what):
            self.settle(what)

    def xdotool(self, *args):
        draws = False
        if args and args[0] == "windowsize" and self.window is not None:
            # A new size reshapes and redraws; the same size sends nothing.
            info = self.wininfo()
            draws = [str(a) for a in args[-2:]] != [info.get("Width"), info.get("Height")]
        self._event("xdotool %s" % " ".join(str(a) for a in args), draws, *args)

    def move(self, x, y):
        # Motion redraws only with a button held, and a move to where the
        # pointer is already sends no motion at all.
        draws = bool(self._held) and self._pointer != (x, y)
        self._event("the move to %d, %d" % (x, y), draws,
                    "mousemove", "--window", self.window, x, y)
        self._pointer = (x, y)

    def press(self, button):
        self._held.add(button)
        self._event("the press of button %s" % button, True, "mousedown", button)

    def release(self, button):
        draws = button in self._held
        self._held.discard(button)
        self._event("the release of button %s" % button, draws, "mouseup", button)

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
        this waits for the exit (wait_exit overrides the guess). Other keys
        ask for no redraw: no frame is waited for, only until the viewer
        sleeps again, so that alive() right after tells whether the key
        ended it."""
        self._event("the key %s" % name, False, "key", name)
        if wait_exit is None:
            wait_exit = name in ("q", "Escape")
        if wait_exit:
            self._collect(timeout=20)
        else:
            self.settle("the key %s" % name)

    def screenshot(self, label, timeout=15):
        """The window's picture once it has settled: the frame asked for is
        drawn, but the server may take the image a moment later than the
        viewer says it swapped, and a window not yet drawn is one flat
        colour. Waits for a picture that is not flat and equals the next shot
        (or gives the last one after timeout seconds)."""
        path = os.path.join(out_dir(), "%s-%s.png" % (self.name, label))
        return settled_picture(self.x, self.window, path, timeout)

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

    def bounds(self, test):
        """(left, top, right, bottom, count) of the pixels whose (r, g, b)
        pass test, or None when none does."""
        xs, ys = [], []
        for x, y, r, g, b in self.pixels():
            if test(r, g, b):
                xs.append(x)
                ys.append(y)
        return (min(xs), min(ys), max(xs), max(ys), len(xs)) if xs else None


# --- running one module ----------------------------------------------------

def main(argv):
    """Runs the test module argv[1]. SKIPPED when a tool is missing or every
    test in it skipped, so that CTest says so instead of passing it."""
    import unittest
    if len(argv) != 2:
        print("usage: harness.py TEST_MODULE", file=sys.stderr)
        return 2
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("skipped: %s missing (sh scripts/install-deps.sh --test)" % ", ".join(missing))
        return SKIPPED
    sys.modules.setdefault("harness", sys.modules[__name__])
    result = unittest.main(module=argv[1], argv=[argv[0]], verbosity=2, exit=False).result
    if not result.wasSuccessful():
        return 1
    if result.testsRun == len(result.skipped):
        print("skipped: every test of %s" % argv[1])
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
