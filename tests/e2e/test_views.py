"""Models that show one thing each about the view, made here, and what the
window shows of them: framing, two-sided light, faces of many corners,
resizing and the zoom's limits."""

import math
import os
import shutil
import tempfile
import unittest

import harness

# Magenta and cyan: colours the axes (pure red, green, blue) never have.
RED_MTL = "newmtl red\nKa 0.4 0 0.4\nKd 1 0 1\nKs 0 0 0\n"
RED_BLUE_MTL = RED_MTL + "newmtl blue\nKa 0 0.4 0.4\nKd 0 1 1\nKs 0 0 0\n"


def is_red(r, g, b):
    """The model's magenta."""
    return r > 40 and b > 40 and g < 0.3 * min(r, b) and abs(r - b) < 0.2 * max(r, b)


def is_blue(r, g, b):
    """The model's cyan."""
    return g > 40 and b > 40 and r < 0.3 * min(g, b) and abs(g - b) < 0.2 * max(g, b)


def box_lines(x0, y0, z0, x1, y1, z1, first=1):
    """A closed box as OBJ text, faces wound outwards."""
    v = [(x, y, z) for x in (x0, x1) for y in (y0, y1) for z in (z0, z1)]
    faces = [(1, 2, 4, 3), (5, 7, 8, 6), (1, 5, 6, 2), (3, 4, 8, 7), (1, 3, 7, 5), (2, 6, 8, 4)]
    lines = ["v %r %r %r" % p for p in v]
    lines += ["f " + " ".join(str(first - 1 + i) for i in f) for f in faces]
    return lines


def bounds(img, test):
    """(left, top, right, bottom, count) of the pixels that pass test."""
    xs, ys = [], []
    for x, y, r, g, b in img.pixels():
        if test(r, g, b):
            xs.append(x)
            ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs), max(ys), len(xs)


class Models:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="plexa-views-")

    def write(self, name, lines, mtl=RED_MTL, material="red"):
        with open(os.path.join(self.dir, name + ".mtl"), "w") as f:
            f.write(mtl)
        path = os.path.join(self.dir, name + ".obj")
        with open(path, "w") as f:
            f.write("mtllib %s.mtl\nusemtl %s\n" % (name, material))
            f.write("\n".join(lines) + "\n")
        return path


class Framing(unittest.TestCase):
    """Every model is seen whole at the start, whatever its size or place."""

    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)
        cls.models = Models()
        cls.addClassCleanup(shutil.rmtree, cls.models.dir)

    def shot(self, name, lines):
        path = self.models.write(name, lines)
        with harness.Viewer(self.x, [path], "view-" + name) as app:
            img = app.screenshot("start")
            app.key("q")
        self.assertEqual(app.returncode, 0)
        return img, app

    def assert_whole(self, img, least):
        box = bounds(img, is_red)
        self.assertIsNotNone(box, "nothing red on screen: " + img.path)
        left, top, right, bottom, n = box
        self.assertGreater(n, least, img.path)
        # Not touching an edge: nothing is cut off.
        self.assertGreater(left, 2, img.path)
        self.assertGreater(top, 2, img.path)
        self.assertLess(right, img.width - 3, img.path)
        self.assertLess(bottom, img.height - 3, img.path)
        return box

    def test_wide_model_is_seen_end_to_end(self):
        img, _ = self.shot("wide", box_lines(-5, -0.5, -0.5, 5, 0.5, 0.5))
        left, top, right, bottom, _ = self.assert_whole(img, 5000)
        self.assertGreater(right - left, 0.5 * img.width)  # still framed tight
        self.assertGreater((right - left) / (bottom - top), 5)

    def test_tiny_model_is_seen(self):
        # As small as a scanned bunny in metres: the camera would sit inside
        # a fixed near plane at 1.
        img, _ = self.shot("tiny", box_lines(-0.075, -0.075, -0.075, 0.075, 0.075, 0.075))
        left, top, right, bottom, _ = self.assert_whole(img, 20000)
        self.assertLess(abs((left + right) / 2 - img.width / 2), 20)

    def test_model_far_from_the_origin_is_seen(self):
        # Framed by the box of its vertices, which does not hold the origin.
        img, app = self.shot("far", box_lines(3000, 3000, 3000, 3300, 3300, 3300))
        self.assert_whole(img, 500)

    def test_vertex_that_is_not_a_number(self):
        lines = box_lines(-1, -1, -1, 1, 1, 1) + ["v nan 0 0", "v 0 inf 0", "f 9 1 2", "f 3 10 4"]
        img, app = self.shot("nan", lines)
        left, top, right, bottom, _ = self.assert_whole(img, 20000)
        # Framed as the cube alone, and no face with such a vertex is sent.
        self.assertLess(abs((left + right) / 2 - img.width / 2), 20)
        for c in app.calls():
            if c.name in ("glVertex3f", "glTranslated", "glMultMatrixd", "glMultMatrixf"):
                flat = str(c.values()).lower()
                self.assertNotIn("nan", flat, repr(c))
                self.assertNotIn("inf", flat, repr(c))


class Light(unittest.TestCase):
    def test_face_seen_from_behind_is_lit_like_one_seen_from_the_front(self):
        # Two squares side by side facing the camera, the left one wound
        # towards it, the right one away from it.
        models = Models()
        self.addCleanup(shutil.rmtree, models.dir)
        lines = ["v -2.2 -1 0", "v -0.2 -1 0", "v -0.2 1 0", "v -2.2 1 0",
                 "v 0.2 -1 0", "v 2.2 -1 0", "v 2.2 1 0", "v 0.2 1 0",
                 "f 1 2 3 4", "f 5 8 7 6"]
        path = models.write("sides", lines)
        with harness.XServer() as x:
            with harness.Viewer(x, [path], "view-sides") as app:
                img = app.screenshot("start")
                app.key("q")
        front = img.pixel(img.width // 2 - 120, img.height // 2 + 40)
        back = img.pixel(img.width // 2 + 120, img.height // 2 + 40)
        self.assertTrue(is_red(*front), (front, img.path))
        self.assertTrue(is_red(*back), (back, img.path))
        self.assertLessEqual(abs(front[0] - back[0]), 3, (front, back, img.path))


class ManyCorners(unittest.TestCase):
    def test_concave_faces_are_filled_and_keep_their_notch(self):
        # An L of six corners on the left in red, a ten-pointed star on the
        # right in blue; nothing is said about either at any redraw.
        models = Models()
        self.addCleanup(shutil.rmtree, models.dir)
        lines = ["v -3 -1.5 0", "v -1 -1.5 0", "v -1 -0.5 0", "v -2 -0.5 0", "v -2 1.5 0",
                 "v -3 1.5 0", "f 1 2 3 4 5 6"]
        star = []
        for k in range(10):
            radius = 1.5 if k % 2 == 0 else 0.6
            a = math.pi / 2 + k * math.pi / 5
            star.append("v %.4f %.4f 0" % (1.8 + radius * math.cos(a), radius * math.sin(a)))
        lines += star + ["usemtl blue", "f " + " ".join(str(7 + k) for k in range(10))]
        path = models.write("ngons", lines, mtl=RED_BLUE_MTL)
        with harness.XServer() as x:
            with harness.Viewer(x, [path], "view-ngons") as app:
                app.drag(1, (400, 300))  # one more redraw
                img = app.screenshot("start")
                app.key("q")
        self.assertEqual(app.returncode, 0)
        self.assertNotIn("polygon of size", app.stdout)
        red = bounds(img, is_red)
        blue = bounds(img, is_blue)
        self.assertIsNotNone(red, img.path)
        self.assertIsNotNone(blue, img.path)
        left, top, right, bottom, n = red
        w, h = right - left, bottom - top
        # The L covers 4 of the 6 squares of its box; its top right is empty.
        self.assertAlmostEqual(n / float(w * h), 4 / 6.0, delta=0.05)
        notch = img.pixel(left + int(0.8 * w), top + int(0.2 * h))
        self.assertEqual(notch, (255, 255, 255), img.path)
        self.assertTrue(is_red(*img.pixel(left + int(0.2 * w), top + int(0.2 * h))), img.path)
        # The star: points filled, the gaps between them empty.
        bl, bt, br, bb, bn = blue
        self.assertGreater(bn, 3000)
        cx, cy = (bl + br) // 2, (bt + bb) // 2
        self.assertTrue(is_blue(*img.pixel(cx, cy)), img.path)
        self.assertTrue(is_blue(*img.pixel(cx, bt + 5)), img.path)  # the top point
        self.assertEqual(img.pixel(bl + 3, bt + 3), (255, 255, 255), img.path)


class Resize(unittest.TestCase):
    def test_picture_and_pointer_follow_the_window(self):
        models = Models()
        self.addCleanup(shutil.rmtree, models.dir)
        path = models.write("square", ["v -1 -1 0", "v 1 -1 0", "v 1 1 0", "v -1 1 0",
                                       "f 1 2 3 4"])
        with harness.XServer() as x:
            with harness.Viewer(x, [path], "view-resize") as app:
                before = app.screenshot("800x600")
                app.xdotool("windowsize", app.window, 400, 600)
                after = app.screenshot("400x600")
                # From the centre to halfway to the right edge of the narrower
                # window: a turn of 30 degrees on the trackball.
                app.drag(1, (200, 300), (300, 300))
                app.key("q")
        self.assertEqual((after.width, after.height), (400, 600))
        for img in (before, after):
            left, top, right, bottom, _ = bounds(img, is_red)
            self.assertAlmostEqual((right - left) / float(bottom - top), 1, delta=0.05, msg=img.path)
            self.assertLess(abs((left + right) / 2 - img.width / 2), 4, img.path)
        views = [c.values() for c in app.calls() if c.name == "glViewport" and not c.fake]
        self.assertEqual(views[0], [0, 0, 800, 600])
        self.assertIn([0, 0, 400, 600], views)
        angles = [c.arg("angle") for c in app.calls() if c.name == "glRotatef"]
        self.assertAlmostEqual(max(angles), 30 * 3.14159265 / 3.14159, delta=0.5)


class Zoom(unittest.TestCase):
    def test_zoom_has_limits_a_drag_back_undoes(self):
        # Full-height right drags multiply the zoom by almost 4 each; past
        # the limit a drag the other way still brings the model back.
        models = Models()
        self.addCleanup(shutil.rmtree, models.dir)
        path = models.write("zoom", box_lines(-1, -1, -1, 1, 1, 1))

        with harness.XServer() as x:
            with harness.Viewer(x, [path], "view-zoom") as app:
                for _ in range(12):
                    app.drag(3, (400, 0), (400, 599))
                for _ in range(8):
                    app.drag(3, (400, 599), (400, 0))
                for _ in range(12):
                    app.drag(3, (400, 599), (400, 0))
                for _ in range(8):
                    app.drag(3, (400, 0), (400, 599))
                img = app.screenshot("back")
                app.key("q")
        self.assertEqual(app.returncode, 0)
        # The eye's distance, frame by frame: down to the lower limit, back
        # to the start, up to the upper limit, back again.
        z = [c.values()[2] / -1.0 for c in app.calls() if c.name == "glTranslated"]
        ratio = [v / z[0] for v in z]
        low = ratio.index(min(ratio))
        high = ratio.index(max(ratio))
        self.assertEqual(min(ratio), 2.0 ** -16)
        self.assertEqual(max(ratio), 2.0 ** 16)
        self.assertLess(low, high)
        self.assertTrue(any(abs(r - 1) < 0.1 for r in ratio[low:high]))
        self.assertAlmostEqual(ratio[-1], 1, delta=0.1)
        self.assertIsNotNone(bounds(img, is_red))


if __name__ == "__main__":
    unittest.main()
