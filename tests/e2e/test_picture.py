"""Screenshots of the sample model: what a user sees, before and after a drag.

The sample (data/test.obj) has a red sphere top left, a blue torus top right,
a green cone bottom left and a checker-textured cube bottom right."""

import os
import unittest

import harness

SAMPLE = os.path.join(harness.SOURCE_DIR, "data", "test.obj")


def is_red(r, g, b):
    return r > 60 and g < 0.25 * r and b < 0.25 * r


def is_blue(r, g, b):
    return b > 60 and r < 0.5 * b and g < 0.7 * b


def is_green(r, g, b):
    return g > 60 and r < 0.6 * g and b < 0.6 * g


# The checker's two colours, darkened by the light.
def is_orange(r, g, b):
    return r > 60 and 0.25 * r < g < 0.6 * r and b < 0.3 * r


def is_cream(r, g, b):
    return r > 60 and g > 0.8 * r and b < 0.85 * g and r - b > 25


def quadrant(img, qx, qy):
    w, h = img.width // 2, img.height // 2
    for y in range(qy * h, (qy + 1) * h):
        for x in range(qx * w, (qx + 1) * w):
            yield (x, y) + img.pixel(x, y)


def count(img, qx, qy, test):
    return sum(1 for _, _, r, g, b in quadrant(img, qx, qy) if test(r, g, b))


class Picture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with harness.XServer() as x:
            with harness.Viewer(x, [SAMPLE], "sample") as app:
                cls.before = app.screenshot("before")
                app.drag(1, (400, 300), (550, 250))
                cls.after = app.screenshot("after")
                app.key("q")
        cls.app = app

    def test_ran_cleanly(self):
        self.assertEqual(self.app.returncode, 0)
        self.assertNotIn("Failed to load " + os.path.join(os.path.dirname(SAMPLE), "checker.jpg"),
                         self.app.stdout)

    def test_white_background(self):
        for img in (self.before, self.after):
            self.assertEqual((img.width, img.height), (800, 600))
            for x, y in ((2, 2), (797, 2), (2, 597), (797, 597)):
                self.assertEqual(img.pixel(x, y), (255, 255, 255), (img.path, x, y))

    def test_colours_of_the_materials(self):
        # (quadrant x, quadrant y, colour, at least this many pixels)
        table = [(0, 0, is_red, 15000), (1, 0, is_blue, 15000), (0, 1, is_green, 8000),
                 (1, 1, is_orange, 3000), (1, 1, is_cream, 3000)]
        for qx, qy, test, least in table:
            with self.subTest(quadrant=(qx, qy), colour=test.__name__):
                self.assertGreaterEqual(count(self.before, qx, qy, test), least)

    def test_texture_shows_its_squares(self):
        # Along a row through the cube the colour flips at every checker square.
        img, y = self.before, 450
        kinds = []
        for x in range(400, 700):
            p = img.pixel(x, y)
            kind = "o" if is_orange(*p) else "c" if is_cream(*p) else None
            if kind and (not kinds or kinds[-1] != kind):
                kinds.append(kind)
        self.assertGreaterEqual(len(kinds), 8, "".join(kinds))

    def test_smooth_shading(self):
        # Gouraud shading changes by a level or two between neighbours; flat
        # faces jump by tens at every edge.
        jumps, shades = [], []
        for x, y, r, g, b in quadrant(self.before, 0, 0):
            if x + 1 < self.before.width // 2 and is_red(r, g, b):
                q = self.before.pixel(x + 1, y)
                if is_red(*q):
                    jumps.append(abs(q[0] - r))
                    shades.append(r)
        jumps.sort()
        self.assertGreater(len(jumps), 10000)
        self.assertLessEqual(jumps[int(len(jumps) * 0.99)], 12)
        self.assertGreaterEqual(max(shades) - min(shades), 80)  # lit, not one flat colour

    def test_turns_after_drag(self):
        changed = sum(1 for i in range(0, len(self.before.data), 3)
                      if self.before.data[i:i + 3] != self.after.data[i:i + 3])
        self.assertGreater(changed, 0.03 * self.before.width * self.before.height)

        # The turn about the vertical axis swings the cone (no axis line crosses
        # its quadrant) sideways.
        def cone_centre(img):
            xs = [x for x, _, r, g, b in quadrant(img, 0, 1) if is_green(r, g, b)]
            return sum(xs) / len(xs)
        self.assertGreater(abs(cone_centre(self.after) - cone_centre(self.before)), 6)
        # Still the same model, textured, after the turn.
        self.assertGreaterEqual(count(self.after, 1, 1, is_orange), 3000)


if __name__ == "__main__":
    unittest.main()
