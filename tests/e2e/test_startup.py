"""Command line, window and keys, as a user sees them."""

import os
import unittest

import harness

FRAME_OBJ = os.path.join(harness.DATA, "frame.obj")

USAGE = ("\n"
         "Usage: ./plexa (filename.obj | -s) [-l]\n"
         "\n"
         "To load data/test.obj: ./plexa data/test.obj\n"
         "To load a custom scene: ./plexa -s\n"
         "\n")


def own_stderr(app):
    """Standard error without apitrace's own lines."""
    return [l for l in app.stderr.splitlines() if not l.startswith("apitrace:")]


class NoArgument(unittest.TestCase):
    def test_usage_without_display(self):
        # No DISPLAY at all: any GLUT call would fail, so a clean exit shows none was made.
        r = harness.run_plain([])
        self.assertEqual(r.stdout, USAGE)
        self.assertEqual(r.stderr, "")
        self.assertEqual(r.returncode, 0)

    def test_only_glut_options(self):
        # GLUT takes "-display" before plexa looks: no argument is left, so the
        # usage follows, after the window was made on that display.
        with harness.XServer() as x:
            r = harness.run_plain(["-display", x.display])
        self.assertEqual((r.stdout, r.returncode), (USAGE, 0))

    def test_no_window_opens(self):
        with harness.XServer() as x:
            r = harness.run_plain([], display=x.display)
            self.assertEqual((r.stdout, r.returncode), (USAGE, 0))
            self.assertEqual(x.windows(), [])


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
        # (arguments, first line): "-s" is the only option in first place.
        cases = [
            (["-s"], "Create scene"),
            (["-s", "-l"], "Create scene"),
            (["-l"], "-l"),
            ([FRAME_OBJ, "-l"], FRAME_OBJ),
            (["-x"], "-x"),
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
