"""Where the view looks and how big the window is: a model far from the
origin fills the window and turns about its own centre; a scene with nothing
to frame (no vertex, none finite, all at one point) shows the axes; GLUT's
-geometry sets the window, and the picture and the pointer follow it."""

import os
import shutil
import struct
import tempfile
import unittest

import harness

# Magenta: a colour the axes (pure red, green, blue) never have.
MTL = "newmtl m\nKa 0.4 0 0.4\nKd 1 0 1\nKs 0 0 0\n"


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def camera_distance(ydim, zdim):
    # Half the height fills 1/1.1 of half the 40 degree field, from the front face.
    return f32((f32(ydim) / 2) / 0.3639699003637574 * 1.1 + f32(zdim) / 2)


def box_lines(x0, y0, z0, x1, y1, z1):
    """A closed box as OBJ text, faces wound outwards."""
    v = [(x, y, z) for x in (x0, x1) for y in (y0, y1) for z in (z0, z1)]
    faces = [(1, 2, 4, 3), (5, 7, 8, 6), (1, 5, 6, 2), (3, 4, 8, 7), (1, 3, 7, 5), (2, 6, 8, 4)]
    return ["v %r %r %r" % p for p in v] + ["f %d %d %d %d" % f for f in faces]


def is_magenta(r, g, b):
    return r > 40 and b > 40 and g < 0.3 * min(r, b)


def is_red(r, g, b):
    return r > 200 and g < 60 and b < 60


def is_green(r, g, b):
    return g > 200 and r < 60 and b < 60


def bounds(img, test):
    """(left, top, right, bottom, count) of the pixels that pass test, or None."""
    xs, ys = [], []
    for x, y, r, g, b in img.pixels():
        if test(r, g, b):
            xs.append(x)
            ys.append(y)
    return (min(xs), min(ys), max(xs), max(ys), len(xs)) if xs else None


def count(img, test, x0, y0, x1, y1):
    return sum(1 for x in range(x0, x1) for y in range(y0, y1) if test(*img.pixel(x, y)))


def arguments(calls, name):
    """The arguments of every call of that name the program made."""
    return [c.values() for c in calls if c.name == name and not c.fake]


def assert_close(test, got, want):
    """Lists of numbers, to the 16 digits the trace shows of a double."""
    test.assertEqual(len(got), len(want), got)
    for g, w in zip(got, want):
        test.assertEqual(len(g), len(w), got)
        for a, b in zip(g, w):
            test.assertAlmostEqual(a, b, delta=1e-14 * max(1, abs(b)), msg=got)


class Models:
    def __init__(self, test_class):
        self.dir = tempfile.mkdtemp(prefix="plexa-framing-")
        test_class.addClassCleanup(shutil.rmtree, self.dir)
        with open(os.path.join(self.dir, "m.mtl"), "w") as f:
            f.write(MTL)

    def write(self, name, lines):
        path = os.path.join(self.dir, name + ".obj")
        with open(path, "w") as f:
            f.write("mtllib m.mtl\nusemtl m\n" + "\n".join(lines) + "\n")
        return path


class FarFromTheOrigin(unittest.TestCase):
    """A unit box at (125, 155, 0), as parts of a kitchen scene lie."""

    @classmethod
    def setUpClass(cls):
        x = harness.class_server(cls)
        path = Models(cls).write("far", box_lines(125, 155, 0, 126, 156, 1))
        with harness.Viewer(x, [path], "framing-far") as app:
            cls.start = app.screenshot("start")
            # A quarter of the window to the right: a turn about the vertical.
            app.drag(1, (400, 300), (600, 300))
            cls.turned = app.screenshot("turned")
            app.key("q")
        cls.app = app

    def test_fills_the_window(self):
        self.assertEqual(self.app.returncode, 0)
        left, top, right, bottom, _ = bounds(self.start, is_magenta)
        # The front face fills 1/1.1 of the height, centred.
        self.assertAlmostEqual(bottom - top, 600 / 1.1, delta=12, msg=self.start.path)
        self.assertAlmostEqual(right - left, 600 / 1.1, delta=12, msg=self.start.path)
        self.assertLessEqual(abs((left + right) / 2 - 400), 3, self.start.path)
        self.assertLessEqual(abs((top + bottom) / 2 - 300), 3, self.start.path)

    def test_turns_about_its_own_centre(self):
        left, top, right, bottom, n = bounds(self.turned, is_magenta)
        self.assertNotEqual(self.turned.data, self.start.data)
        self.assertGreater(n, 150000, self.turned.path)
        self.assertLess(left, 400 - 150, self.turned.path)
        self.assertGreater(right, 400 + 150, self.turned.path)
        self.assertTrue(is_magenta(*self.turned.pixel(400, 300)), self.turned.path)

    def test_looks_at_the_centre_of_the_box(self):
        d = camera_distance(1, 1)
        for frame in self.app.frames():
            calls = harness.gl_only(harness.display_part(frame))
            assert_close(self, arguments(calls, "glTranslated"), [[0, 0, -d]])
            assert_close(self, arguments(calls, "glTranslatef"), [[-125.5, -155.5, -0.5]])


class NothingToFrame(unittest.TestCase):
    """No vertex, no finite vertex, or all at one point: framed as the cube
    of edge 1 about that point, so the red and green axes run from the
    window's centre to its right and top edges (blue points at the camera)."""

    @classmethod
    def setUpClass(cls):
        x = harness.class_server(cls)
        models = Models(cls)
        point = models.write("point", ["v 5 5 5"] * 3 + ["f 1 2 3"])
        unfinite = models.write("unfinite", ["v nan nan nan", "v inf 0 0", "v 0 -inf 0",
                                             "f 1 2 3"])
        cls.runs = {}
        for name, args, centre in (("scene", ["-s"], (0, 0, 0)), ("point", [point], (5, 5, 5)),
                                   ("unfinite", [unfinite], (0, 0, 0))):
            with harness.Viewer(x, args, "framing-" + name) as app:
                img = app.screenshot("start")
                app.key("q")
            cls.runs[name] = (app, img, centre)

    def test_axes_from_the_centre(self):
        for name, (app, img, _) in self.runs.items():
            with self.subTest(run=name):
                self.assertEqual(app.returncode, 0)
                # (colour, the quarter it fills, the others where it is absent)
                self.assertGreater(count(img, is_red, 410, 290, 800, 310), 1000, img.path)
                self.assertGreater(count(img, is_green, 390, 0, 410, 290), 800, img.path)
                self.assertEqual(count(img, is_red, 0, 0, 390, 600), 0, img.path)
                self.assertEqual(count(img, is_green, 0, 310, 800, 600), 0, img.path)

    def test_camera_in_front_of_the_cube(self):
        d = camera_distance(1, 1)
        for name, (app, _, centre) in self.runs.items():
            with self.subTest(run=name):
                for frame in app.frames():
                    calls = harness.gl_only(harness.display_part(frame))
                    assert_close(self, arguments(calls, "glTranslated"), [[0, 0, -d]])
                    assert_close(self, arguments(calls, "glTranslatef"), [[-c for c in centre]])


class Geometry(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)
        cls.square = Models(cls).write("square", ["v -1 -1 0", "v 1 -1 0", "v 1 1 0", "v -1 1 0",
                                                  "f 1 2 3 4"])

    def test_size_and_place(self):
        # (-geometry, size, position): each part GLUT is given overrides ours.
        cases = [
            ("500x250+10+20", (500, 250), (10, 20)),
            ("400x300", (400, 300), (100, 100)),
            ("+30+40", (800, 600), (30, 40)),
            ("640x480-0-0", (640, 480), (1024 - 640, 768 - 480)),
            # No size X would take, or nothing X can read: ours stand.
            ("0x0+5+5", (800, 600), (5, 5)),
            ("junk", (800, 600), (100, 100)),
        ]
        for geometry, size, position in cases:
            with self.subTest(geometry=geometry):
                with harness.Viewer(self.x, ["-geometry", geometry, self.square],
                                    "framing-geometry") as app:
                    info = app.wininfo()
                    app.key("q")
                self.assertEqual(app.returncode, 0)
                self.assertEqual((int(info["Width"]), int(info["Height"])), size)
                self.assertEqual((int(info["Absolute upper-left X"]),
                                  int(info["Absolute upper-left Y"])), position)

    def test_picture_and_pointer_follow_the_size(self):
        with harness.Viewer(self.x, ["-geometry", "500x250+10+20", self.square],
                            "framing-wide") as app:
            img = app.screenshot("start")
            # From the centre to halfway to the right edge: a turn of 30
            # degrees on the trackball.
            app.drag(1, (250, 125), (375, 125))
            app.key("q")
        self.assertEqual((img.width, img.height), (500, 250))
        left, top, right, bottom, _ = bounds(img, is_magenta)
        self.assertAlmostEqual(bottom - top, 250 / 1.1, delta=6, msg=img.path)
        self.assertAlmostEqual(right - left, bottom - top, delta=4, msg=img.path)  # square
        self.assertLessEqual(abs((left + right) / 2 - 250), 3, img.path)
        calls = app.calls()
        self.assertEqual(arguments(calls, "glViewport")[0], [0, 0, 500, 250])
        for (m,) in arguments(calls, "glMultMatrixd"):
            self.assertAlmostEqual(m[5] / m[0], 2, places=5)  # the aspect
        angles = [c.arg("angle") for c in calls if c.name == "glRotatef"]
        self.assertAlmostEqual(max(angles), 30 * 3.14159265 / 3.14159, delta=0.5)


if __name__ == "__main__":
    unittest.main()
