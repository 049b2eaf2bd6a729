"""What the window shows of point clouds, vertex colours, `l` lines and `p`
points: dots of two pixels in their colours (black without one), a triangle
shaded between its corners' colours, an outline with nothing inside, and a
ring of dots beside a face."""

import math
import os
import shutil
import tempfile
import unittest

import harness

# Colours the axes (pure red, green, blue) never have; points and lines are
# unlit, so they show exactly these.
MAGENTA = (255, 0, 255)
YELLOW = (255, 255, 0)
ORANGE = (255, 128, 0)
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)


def sphere(n):
    """n points spread evenly over the unit sphere (a Fibonacci lattice)."""
    golden = math.pi * (3 - math.sqrt(5))
    points = []
    for k in range(n):
        y = 1 - 2 * (k + 0.5) / n
        r = math.sqrt(1 - y * y)
        points.append((r * math.cos(golden * k), y, r * math.sin(golden * k)))
    return points


def coloured_sphere(n):
    """Upper half magenta, lower half yellow, written as 0-1 colours."""
    lines = []
    for x, y, z in sphere(n):
        colour = (1, 0, 1) if y > 0 else (1, 1, 0)
        lines.append("v %.6f %.6f %.6f %d %d %d" % ((x, y, z) + colour))
    return "\n".join(lines) + "\n"


def plain_sphere(n):
    return "\n".join("v %.6f %.6f %.6f" % p for p in sphere(n)) + "\n"


# Red, green and blue corners, in the lower left half of the square the box
# spans: the axes run from its centre to the right and up, outside it.
TRIANGLE = "v -1 -1 0 1 0 0\nv 1 -1 0 0 1 0\nv -1 1 0 0 0 1\nf 1 2 3\n"

SQUARE_MTL = "newmtl magenta\nKd 1 0 1\n"
SQUARE = "mtllib m.mtl\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nusemtl magenta\nl 1 2 3 4 1\n"

RING_POINTS = 24
RING_MTL = "newmtl grey\nKd 0.8 0.8 0.8\nKs 0 0 0\nnewmtl orange\nKd 1 0.5 0\n"


def ring():
    """A grey square on the left; on the right a ring of orange points in two
    p statements, and no other vertex drawn as a point."""
    lines = ["mtllib m.mtl", "v -3 -1 0", "v -1 -1 0", "v -1 1 0", "v -3 1 0"]
    for k in range(RING_POINTS):
        a = 2 * math.pi * (k + 0.5) / RING_POINTS
        lines.append("v %.6f %.6f 0" % (2 + math.cos(a), math.sin(a)))
    half = RING_POINTS // 2
    lines += ["usemtl grey", "f 1 2 3 4", "usemtl orange",
              "p " + " ".join(str(5 + k) for k in range(half)),
              "p " + " ".join(str(5 + k) for k in range(half, RING_POINTS))]
    return "\n".join(lines) + "\n"


def near(p, colour, tol=2):
    return all(abs(a - b) <= tol for a, b in zip(p, colour))


def pixels_of(img, colour):
    return [(x, y) for x, y, r, g, b in img.pixels() if near((r, g, b), colour)]


def components(pixels):
    """The groups of pixels that touch (8-neighbours)."""
    left, groups = set(pixels), []
    while left:
        todo, group = [left.pop()], []
        while todo:
            x, y = todo.pop()
            group.append((x, y))
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    q = (x + dx, y + dy)
                    if q in left:
                        left.remove(q)
                        todo.append(q)
        groups.append(group)
    return groups


def box(pixels):
    xs, ys = [x for x, _ in pixels], [y for _, y in pixels]
    return min(xs), min(ys), max(xs), max(ys)


class ColoursPicture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)
        cls.dir = tempfile.mkdtemp(prefix="plexa-colours-picture-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        with open(os.path.join(cls.dir, "m.mtl"), "w") as f:
            f.write(SQUARE_MTL + RING_MTL)
        models = {"coloured-cloud": coloured_sphere(3000), "plain-cloud": plain_sphere(200),
                  "triangle": TRIANGLE, "square": SQUARE, "ring": ring()}
        cls.runs = {}
        for name, text in models.items():
            path = os.path.join(cls.dir, name + ".obj")
            with open(path, "w") as f:
                f.write(text)
            with harness.Viewer(cls.x, [path], "colours-" + name) as app:
                img = app.screenshot("start")
                app.key("q")
            cls.runs[name] = (app, img)

    def picture(self, name):
        app, img = self.runs[name]
        self.assertEqual(app.returncode, 0, app.stderr)
        self.assertEqual(app.stdout.splitlines()[1:], [], "messages")
        return img

    def test_coloured_cloud_as_coloured_dots(self):
        img = self.picture("coloured-cloud")
        magenta, yellow = pixels_of(img, MAGENTA), pixels_of(img, YELLOW)
        self.assertGreater(len(magenta), 2000, img.path)
        self.assertGreater(len(yellow), 2000, img.path)
        # Magenta above yellow, meeting at the sphere's equator.
        self.assertLess(box(magenta)[3], box(yellow)[1] + 4)
        # Dots with the white between them, not a filled disc: the points
        # cover a small part of the sphere's box.
        left, top, right, bottom = box(magenta + yellow)
        self.assertGreater(bottom - top, 400)
        covered = (len(magenta) + len(yellow)) / ((right - left) * (bottom - top))
        self.assertLess(covered, 0.3)
        white = sum(1 for x, y in magenta if img.pixel(x + 3, y) == WHITE)
        self.assertGreater(white, len(magenta) / 4)

    def test_plain_cloud_as_black_dots_of_two_pixels(self):
        img = self.picture("plain-cloud")
        black = pixels_of(img, BLACK)
        dots = components(black)
        # Each point a 2 by 2 square; a few of the 200 fall on one another
        # (front and back of the sphere).
        self.assertGreater(len(dots), 150)
        sizes = sorted(len(d) for d in dots)
        self.assertEqual(sizes[len(sizes) // 2], 4)
        lone = [d for d in dots if len(d) == 4]
        self.assertTrue(all(box(d)[2] - box(d)[0] == 1 and box(d)[3] - box(d)[1] == 1
                            for d in lone))
        left, top, right, bottom = box(black)
        self.assertGreater(bottom - top, 400)
        self.assertLess(abs((right - left) - (bottom - top)), 20)

    def test_triangle_shaded_between_its_corners(self):
        img = self.picture("triangle")
        # The lit face: not white, and not the axes' full colours.
        face = [(x, y) for x, y, r, g, b in img.pixels()
                if (r, g, b) != WHITE and max(r, g, b) < 240]
        left, top, right, bottom = box(face)
        self.assertGreater(right - left, 300)

        def at(fx, fy):
            return img.pixel(int(left + fx * (right - left)), int(top + fy * (bottom - top)))
        # (where, as parts of the face's box from its top left; the channel
        # that leads there)
        for fx, fy, channel in ((0.05, 0.93, 0), (0.9, 0.95, 1), (0.05, 0.1, 2)):
            with self.subTest(corner=channel):
                p = at(fx, fy)
                others = [p[c] for c in range(3) if c != channel]
                self.assertGreater(p[channel], 100, p)
                self.assertGreater(p[channel], 3 * max(others), p)
        # Inside, all three mixed; along the bottom, red fades into green.
        mid = at(0.33, 0.66)
        self.assertGreater(min(mid), 30, mid)
        row = [at(f / 10, 0.97) for f in range(1, 10)]
        reds, greens = [p[0] for p in row], [p[1] for p in row]
        self.assertEqual(reds, sorted(reds, reverse=True), row)
        self.assertEqual(greens, sorted(greens), row)

    def test_square_outline_with_nothing_inside(self):
        img = self.picture("square")
        outline = pixels_of(img, MAGENTA)
        left, top, right, bottom = box(outline)
        self.assertGreater(right - left, 300)
        self.assertLess(abs((right - left) - (bottom - top)), 4)
        on = set(outline)
        # Every row has the left and the right side, every column the top and
        # the bottom, one or two pixels wide; nothing of it inside.
        for y in range(top + 3, bottom - 2):
            row = [x for x in range(left, right + 1) if (x, y) in on]
            self.assertTrue(row and row[0] <= left + 1 and row[-1] >= right - 1, y)
            self.assertLessEqual(len(row), 4, y)
        for x in range(left + 3, right - 2):
            column = [y for y in range(top, bottom + 1) if (x, y) in on]
            self.assertTrue(column and column[0] <= top + 1 and column[-1] >= bottom - 1, x)
            self.assertLessEqual(len(column), 4, x)
        # Inside, but where the axes run (from the centre right and up), white.
        cx, cy = (left + right) // 2, (top + bottom) // 2
        inside = [img.pixel(x, y) for x in range(left + 3, right - 2)
                  for y in range(top + 3, bottom - 2) if x < cx - 3 or y > cy + 3]
        self.assertEqual(set(inside), {WHITE})

    def test_ring_of_points_beside_the_face(self):
        img = self.picture("ring")
        orange = pixels_of(img, ORANGE)
        dots = components(orange)
        self.assertEqual(len(dots), RING_POINTS, img.path)
        self.assertTrue(all(len(d) == 4 for d in dots), [len(d) for d in dots])
        # On a circle, right of the face.
        left, top, right, bottom = box(orange)
        cx, cy, radius = (left + right) / 2, (top + bottom) / 2, (right - left) / 2
        self.assertGreater(cx, img.width / 2)
        for x, y in orange:
            self.assertLess(abs(math.hypot(x - cx, y - cy) - radius), 4, (x, y))
        # The face: grey, lit, filled over its box, left of the centre; its
        # corners are no points.
        grey = [(x, y) for x, y, r, g, b in img.pixels()
                if 60 < r < 240 and abs(r - g) < 8 and abs(g - b) < 8]
        gl, gt, gr, gb = box(grey)
        self.assertLess(gr, img.width / 2)
        self.assertGreater(len(grey), 0.97 * (gr - gl + 1) * (gb - gt + 1))
        self.assertEqual(pixels_of(img, BLACK), [])


if __name__ == "__main__":
    unittest.main()
