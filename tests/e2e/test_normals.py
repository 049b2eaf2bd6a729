"""The normals the window draws with where a vertex's own cannot be had: a
face beside one with a vertex that is not a number, and faces whose normals
cancel or have no direction from their first corners. Each is lit like a
plain square beside it, and no normal sent is NaN."""

import math
import os
import shutil
import tempfile
import unittest

import harness

# Magenta: a colour the axes (pure red, green, blue) never have.
MTL = "newmtl m\nKa 0.4 0 0.4\nKd 1 0 1\nKs 0 0 0\n"
# The plain square on the left, lit straight on, that the right one is held to.
SQUARE = ["v -2.2 -1 0", "v -0.2 -1 0", "v -0.2 1 0", "v -2.2 1 0", "f 1 2 3 4"]

MODELS = {
    # The right square's triangles share vertices 6 and 7 with a face whose
    # third corner is not a number.
    "shared": SQUARE + ["v 0.2 -1 0", "v 2.2 -1 0", "v 2.2 1 0", "v 0.2 1 0", "v nan 0 0",
                        "f 5 6 7", "f 5 7 8", "f 6 9 7"],
    # On the right a quad whose first three corners lie on one line: its
    # corners' normals are the zero sum. At the top, two coincident triangles
    # wound opposite ways, whose normals cancel at every corner.
    "flat": SQUARE + ["v 0.2 -1 0", "v 1.2 -1 0", "v 2.2 -1 0", "v 2.2 1 0", "f 5 6 7 8",
                      "v -0.1 1.2 0", "v 0.1 1.2 0", "v 0 1.4 0", "f 9 10 11", "f 9 11 10"],
}


def is_magenta(r, g, b):
    return r > 40 and b > 40 and g < 0.3 * min(r, b)


def blocks(frame):
    """Each glBegin..glEnd of the frame as a list of (normal, vertex)."""
    out, cur, normal = [], None, None
    for c in harness.gl_only(harness.display_part(frame)):
        if c.name == "glBegin":
            cur = []
        elif c.name == "glNormal3f":
            normal = tuple(c.values())
        elif c.name == "glVertex3f" and cur is not None:
            cur.append((normal, tuple(c.values())))
        elif c.name == "glEnd" and cur is not None:
            out.append(cur)
            cur = None
    return out


class DrawnNormals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)
        cls.dir = tempfile.mkdtemp(prefix="plexa-normals-")
        cls.addClassCleanup(shutil.rmtree, cls.dir)
        with open(os.path.join(cls.dir, "m.mtl"), "w") as f:
            f.write(MTL)
        cls.runs = {}
        for name, lines in MODELS.items():
            path = os.path.join(cls.dir, name + ".obj")
            with open(path, "w") as f:
                f.write("mtllib m.mtl\nusemtl m\n" + "\n".join(lines) + "\n")
            with harness.Viewer(cls.x, [path], "normals-" + name) as app:
                img = app.screenshot("start")
                app.key("q")
            cls.runs[name] = (app, img)

    def test_lit_like_the_plain_square(self):
        for name, (app, img) in self.runs.items():
            with self.subTest(model=name):
                self.assertEqual(app.returncode, 0)
                sides = ([], [])
                for x, y, r, g, b in img.pixels():
                    if abs(x - img.width // 2) > 20 and is_magenta(r, g, b):
                        sides[x > img.width // 2].append((r, b))
                left, right = sides
                self.assertGreater(len(left), 10000, img.path)
                self.assertGreater(len(right), 0.4 * len(left), img.path)
                # The plain square is evenly lit; so is the other, no darker
                # anywhere than the plain one's darkest.
                darkest = min(r for r, _ in left)
                self.assertGreaterEqual(min(r for r, _ in right), darkest - 3, img.path)

    def test_no_normal_is_nan_and_faces_keep_their_own(self):
        up, down = (0, 0, 1), (0, 0, -1)
        for name, (app, _) in self.runs.items():
            with self.subTest(model=name):
                frames = app.frames()
                self.assertTrue(frames)
                for frame in frames:
                    drawn = blocks(frame)
                    for block in drawn:
                        for normal, _ in block:
                            self.assertTrue(all(math.isfinite(v) for v in normal), block)
                    # Every face lies in z = 0 facing the camera, but for the
                    # second of the coincident pair.
                    want = [[up] * len(b) for b in drawn]
                    if name == "flat":
                        want[-1] = [down] * 3
                    got = [[tuple(round(v, 6) for v in n) for n, _ in b] for b in drawn]
                    self.assertEqual(got, want)


if __name__ == "__main__":
    unittest.main()
