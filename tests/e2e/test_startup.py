"""Command line, window and keys, as a user sees them."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness

FRAME_OBJ = os.path.join(harness.DATA, "frame.obj")



def own_stderr(app):
    """Standard error without apitrace's own lines."""
    return [l for l in app.stderr.splitlines() if not l.startswith("apitrace:")]


def usage(prog):
    r = harness.run_plain(["--help"])
    return r.stdout.replace(harness.plexa_binary(), prog)


class Usage(unittest.TestCase):
    def test_usage_names_options_keys_and_sample(self):
        text = harness.run_plain([]).stdout
        for part in ("-s", "-l", "--help", "--version", "-display", "left drag", "right drag",
                     "Escape"):
            self.assertIn(part, text)
        # The sample it names is there (installed, or in the source tree).
        sample = text.splitlines()[-1].split(" ")[-1]
        self.assertTrue(sample.endswith("/test.obj") and os.path.isfile(sample), sample)

    def test_every_line_ends(self):
        self.assertTrue(harness.run_plain([]).stdout.endswith("\n"))


def scratch():
    d = tempfile.mkdtemp(prefix="plexa-start-")
    os.chmod(d, 0o755)
    return d


class Failures(unittest.TestCase):
    """Everything that is answered before a window opens. These run without a
    display: had plexa tried to connect, it would say it cannot."""

    @classmethod
    def setUpClass(cls):
        cls.dir = scratch()
        cls.addClassCleanup(shutil.rmtree, cls.dir)
        cls.locked = os.path.join(cls.dir, "locked.obj")
        shutil.copy(FRAME_OBJ, cls.locked)
        os.chmod(cls.locked, 0o600)
        cls.socket_path = os.path.join(cls.dir, "model.sock")
        cls.sock = socket.socket(socket.AF_UNIX)
        cls.sock.bind(cls.socket_path)
        cls.addClassCleanup(cls.sock.close)

    def test_table(self):
        prog = harness.plexa_binary()
        missing = os.path.join(self.dir, "nothing.obj")
        odd = os.path.join(self.dir, "a\x1b[31m\x07b.obj")
        long_name = os.path.join(self.dir, "x" * 100 + ".obj")
        u = usage(prog)
        # (arguments, status, standard output, standard error)
        cases = [
            ([], 0, u, ""),
            (["-display", ":0"], 0, u, ""),
            (["-sync", "-geometry", "10x10"], 0, u, ""),
            (["-h"], 0, u, ""),
            (["--help", "model.obj"], 0, u, ""),
            (["--version"], 0, "plexa 0.1.0\n", ""),
            (["-iconic", "--version"], 0, "plexa 0.1.0\n", ""),
            (["-x"], 2, "", prog + ": unknown option '-x'\n" + u),
            (["-l"], 2, "", prog + ": unknown option '-l'\n" + u),
            (["-\x1b]0;t\x07"], 2, "", prog + ": unknown option '-\\x1b]0;t\\x07'\n" + u),
            ([missing], 1, "", "%s: cannot open '%s': No such file or directory\n" % (prog, missing)),
            ([self.dir], 1, "", "%s: cannot open '%s': Is a directory\n" % (prog, self.dir)),
            ([missing + "/x.obj"], 1, "",
             "%s: cannot open '%s/x.obj': No such file or directory\n" % (prog, missing)),
            (["/dev/zero"], 1, "", prog + ": cannot read '/dev/zero': not a regular file or pipe\n"),
            ([self.socket_path], 1, "",
             "%s: cannot read '%s': not a regular file or pipe\n" % (prog, self.socket_path)),
            ([odd], 1, "", "%s: cannot open '%s': No such file or directory\n"
             % (prog, odd.replace("\x1b", "\\x1b").replace("\x07", "\\x07"))),
            ([long_name], 1, "", "%s: cannot open '%s...': No such file or directory\n"
             % (prog, long_name[:80])),
            ([FRAME_OBJ], 1, "", prog + ": cannot open the X display '' (is DISPLAY set?)\n"),
            (["-s"], 1, "", prog + ": cannot open the X display '' (is DISPLAY set?)\n"),
            (["-display", ":59999", FRAME_OBJ], 1, "",
             prog + ": cannot open the X display ':59999' (is DISPLAY set?)\n"),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                r = harness.run_plain(args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (status, out, err))

    def test_no_permission(self):
        # Tests run as root, who may read anything: ask as nobody.
        prog = harness.plexa_binary()
        r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            prog, self.locked], env=harness.base_env(), capture_output=True,
                           text=True, timeout=20)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, "", "%s: cannot open '%s': Permission denied\n" % (prog, self.locked)))

    def test_no_window_even_with_a_display(self):
        # With a display at hand, none of these makes a GL call.
        with harness.XServer() as x:
            for args in ([], ["-display", x.display], ["--version"], ["-x"],
                         [os.path.join(self.dir, "nothing.obj")], ["/dev/zero"]):
                with self.subTest(args=args):
                    with harness.Viewer(x, args, "nowindow") as app:
                        self.assertIsNone(app.window)
                    self.assertNotEqual(app.returncode, None)
                    self.assertFalse(os.path.exists(app.trace) and harness.gl_only(app.calls()))


class ClosedStreams(unittest.TestCase):
    def test_closed_standard_output(self):
        # The X connection must not take descriptor 1: the model is drawn and
        # q still ends it.
        with harness.XServer() as x:
            code = ("import os, sys; os.close(1); "
                    "os.execv(sys.argv[1], sys.argv[1:])")
            proc = subprocess.Popen([sys.executable, "-c", code, harness.plexa_binary(), FRAME_OBJ],
                                    env=harness.base_env(x.display), stderr=subprocess.PIPE,
                                    text=True)
            try:
                end = time.time() + 20
                while not x.windows() and time.time() < end and proc.poll() is None:
                    time.sleep(0.05)
                windows = x.windows()
                self.assertTrue(windows, "no window")
                time.sleep(harness.SETTLE)
                x.run(["xdotool", "windowfocus", str(windows[0])])
                x.run(["xdotool", "key", "q"])
                self.assertEqual(proc.wait(timeout=20), 0)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            self.assertEqual(proc.stderr.read(), "")


class Pipe(unittest.TestCase):
    def test_model_from_a_named_pipe(self):
        d = scratch()
        self.addCleanup(shutil.rmtree, d)
        fifo = os.path.join(d, "model.obj")
        os.mkfifo(fifo)
        with open(FRAME_OBJ, "rb") as f:
            body = f.read()

        def write():
            with open(fifo, "wb") as w:
                w.write(body)
        writer = threading.Thread(target=write)
        writer.start()
        with harness.XServer() as x:
            with harness.Viewer(x, [fifo], "fifo") as app:
                self.assertIsNotNone(app.window)
                app.key("q")
        writer.join(timeout=20)
        self.assertEqual(app.returncode, 0)
        self.assertEqual(app.stdout.splitlines()[0], fifo)
        begins = [c for c in app.calls() if c.name == "glBegin" and c.arg("mode") != "GL_LINES"]
        self.assertTrue(begins, "the piped model was not drawn")


class Window(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)

    def test_title_size_position(self):
        with harness.Viewer(self.x, [FRAME_OBJ], "window") as app:
            self.assertIsNotNone(app.window)
            info = app.wininfo()
            app.key("q")
        self.assertEqual(info["title"], "plexa")
        self.assertEqual((info["Width"], info["Height"]), ("800", "600"))
        self.assertEqual((info["Absolute upper-left X"], info["Absolute upper-left Y"]),
                         ("100", "100"))
        self.assertEqual(app.returncode, 0)

    def test_first_line_of_output(self):
        # (arguments, first line): "-s" is the only option in first place; a
        # file whose name starts with '-' is opened as ./-x.obj.
        d = scratch()
        self.addCleanup(shutil.rmtree, d)
        shutil.copy(FRAME_OBJ, os.path.join(d, "-x.obj"))
        dashed = os.path.join(d, "-x.obj")
        relative = os.path.join(".", os.path.relpath(dashed))
        cases = [
            (["-s"], "Create scene"),
            (["-s", "-l"], "Create scene"),
            ([FRAME_OBJ, "-l"], FRAME_OBJ),
            (["-geometry", "800x600", FRAME_OBJ], FRAME_OBJ),
            ([relative], relative),
        ]
        for args, first in cases:
            with self.subTest(args=args):
                with harness.Viewer(self.x, args, "args") as app:
                    self.assertIsNotNone(app.window, "no window for %s" % args)
                    app.key("q")
                self.assertEqual(app.stdout.splitlines()[0], first)
                self.assertEqual(app.returncode, 0)

    def test_custom_scene_loads_nothing(self):
        with harness.Viewer(self.x, ["-s"], "scene") as app:
            app.key("Escape")
        self.assertEqual(app.stdout, "Create scene\n")
        self.assertEqual(app.returncode, 0)
        names = [c.name for c in harness.gl_only(app.calls())]
        self.assertNotIn("glGenTextures", names)
        begins = [c.arg("mode") for c in app.calls() if c.name == "glBegin"]
        self.assertTrue(begins)
        self.assertEqual(set(begins), {"GL_LINES"})  # the axes, no model

    def test_keys(self):
        for ending in ("q", "Escape"):
            with self.subTest(ending=ending):
                with harness.Viewer(self.x, [FRAME_OBJ], "keys") as app:
                    for k in ("Q", "a", "space", "Return", "x"):
                        app.key(k)
                        self.assertTrue(app.alive(), "key %s ended the program" % k)
                    app.key(ending)
                self.assertFalse(app.alive())
                self.assertEqual(app.returncode, 0)
                self.assertEqual(own_stderr(app), [])

    def test_other_keys_request_no_redraw(self):
        # Between two clicks the trace holds the frame of the first release and
        # the one of the second press; a key that redrew would add frames.
        with harness.Viewer(self.x, [FRAME_OBJ], "redraw") as app:
            app.drag(1, (400, 300))
            for k in ("Q", "a", "b", "space"):
                app.key(k)
            app.drag(1, (400, 300))
            app.key("q")
        groups = harness.split_at_folds(app.frames())
        self.assertEqual(len(groups), 3)
        self.assertEqual(len(groups[1]), 2)


if __name__ == "__main__":
    unittest.main()
