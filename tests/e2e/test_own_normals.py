"""-n: an exported L-shaped slab whose 'vn' lines keep its edges hard. With
-n its two front faces are lit evenly, as a face turned straight to the
light is; with the computed normals, averaged across the edges, they are
not. Every corner is drawn with the normal its face names, and one that
names none, or a normal without a direction, gets the computed one."""

import math
import os
import shutil
import tempfile
import unittest

import harness

# Magenta: a colour the axes (pure red, green, blue) never have.
MTL = "newmtl m\nKa 0.4 0 0.4\nKd 1 0 1\nKs 0 0 0\n"

# The L in the plane z = 0.25 (vertices 1-6) and z = -0.25 (7-12), drawn as
# two front quads, two back ones and a side quad per edge of its outline,
# each face with the flat normal of its plane.
L = [(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]
NORMALS = ["0 0 1", "0 0 -1", "0 -1 0", "1 0 0", "0 1 0", "-1 0 0"]
SIDE_NORMAL = [3, 4, 5, 4, 5, 6]  # of the edge from corner i to i + 1


def slab(front_normal="1"):
    lines = ["mtllib m.mtl", "usemtl m"]
    lines += ["v %g %g 0.25" % p for p in L] + ["v %g %g -0.25" % p for p in L]
    lines += ["vn " + n for n in NORMALS]
    lines.append("f 1//%s 2//%s 3//%s 4//%s" % ((front_normal,) * 4))
    lines.append("f 1//1 4//1 5//1 6//1")
    lines.append("f 7//2 10//2 9//2 8//2")
    lines.append("f 7//2 12//2 11//2 10//2")
    for i in range(6):
        j = (i + 1) % 6
        n = SIDE_NORMAL[i]
        lines.append("f %d//%d %d//%d %d//%d %d//%d" % (i + 1, n, i + 7, n, j + 7, n, j + 1, n))
    return "\n".join(lines) + "\n"


MODELS = {
    "plain": slab(),
    # The first front quad's corners name a zero normal, then none, then one
    # past the last, then a NaN one: each gets the computed normal instead.
    "unusable": slab().replace("f 1//1 2//1 3//1 4//1", "f 1//7 2 3//9 4//8")
    + "vn 0 0 0\nvn nan 0 1\n",
}


def is_magenta(r, g, b):
    return r > 40 and b > 40 and g < 0.3 * min(r, b)


def front_corners(frame):
    """(normal, vertex) of each corner drawn at z = 0.25 facing the camera."""
    out, normal = [], None
    for c in harness.gl_only(harness.display_part(frame)):
        if c.name == "glNormal3f":
            normal = tuple(c.values())
        elif c.name == "glVertex3f" and abs(c.values()[2] - 0.25) < 1e-6:
            out.append((normal, tuple(c.values())))
    return out


class OwnNormals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)
        cls.dir = tempfile.mkdtemp(prefix="plexa-own-normals-")
        cls.addClassCleanup(shutil.rmtree, cls.dir)
        with open(os.path.join(cls.dir, "m.mtl"), "w") as f:
            f.write(MTL)
        cls.paths = {}
        for name, text in MODELS.items():
            cls.paths[name] = os.path.join(cls.dir, name + ".obj")
            with open(cls.paths[name], "w") as f:
                f.write(text)
        cls.runs = {}
        # -n with -l in either order; the light stays put until the model turns.
        for label, args in (("with", ["-n"]), ("with, -l first", ["-l", "-n"]), ("without", [])):
            for name, path in cls.paths.items():
                run = "own-normals-%s-%s" % (label.replace(" ", "").replace(",", "-"), name)
                with harness.Viewer(cls.x, [path] + args, run) as app:  # a trace of its own
                    img = app.screenshot("start")
                    app.key("q")
                cls.runs[(label, name)] = (app, img)

    def front_levels(self, img):
        """The red levels of the magenta pixels about the middle of the window,
        where the front faces lie."""
        levels = []
        for x, y, r, g, b in img.pixels():
            if abs(x - img.width // 2) < img.width // 8 and abs(y - img.height // 2) < img.height // 8:
                if is_magenta(r, g, b):
                    levels.append(r)
        return levels

    def test_the_front_is_lit_evenly_only_with_its_own_normals(self):
        with_n = self.front_levels(self.runs[("with", "plain")][1])
        without = self.front_levels(self.runs[("without", "plain")][1])
        self.assertGreater(len(with_n), 2000)
        self.assertGreater(len(without), 2000)
        # Turned straight to the light at the eye: even but for the light's
        # nearness (8 levels seen), where normals averaged across the edges,
        # tilting away from it, leave dark patches (over 40 levels seen).
        self.assertLessEqual(max(with_n) - min(with_n), 12)
        self.assertGreater(max(without) - min(without), 24)
        self.assertGreater(min(with_n), min(without) + 20)

    def test_corners_get_the_normals_their_faces_name(self):
        for (label, name), (app, _) in self.runs.items():
            with self.subTest(run=label, model=name):
                self.assertEqual(app.returncode, 0)
                frames = app.frames()
                self.assertTrue(frames)
                corners = front_corners(frames[0])
                self.assertEqual(len(corners), 8 + 6 * 2)  # the front quads, then the sides
                for normal, _ in corners:
                    self.assertTrue(all(math.isfinite(v) for v in normal), corners)
                front = [n for n, _ in corners[:8]]  # the two front quads come first
                if label == "without":
                    self.assertTrue(any(n != (0, 0, 1) for n in front), front)
                    continue
                # The second front quad names (0, 0, 1) at every corner; the
                # first too, or in "unusable" none that can be drawn with.
                self.assertEqual(front[4:], [(0, 0, 1)] * 4)
                if name == "plain":
                    self.assertEqual(front[:4], [(0, 0, 1)] * 4)
                else:
                    self.assertTrue(all(n != (0, 0, 1) for n in front[:4]), front)

    def test_n_before_the_model_is_an_unknown_option(self):
        done = harness.run_plain(["-n", self.paths["plain"]])
        self.assertEqual(done.returncode, 2)
        self.assertTrue(done.stderr.startswith(harness.plexa_binary() + ": unknown option '-n'\n"),
                        done.stderr)

    def test_vn_lines_are_read_not_reported_with_n(self):
        for (label, name), (app, _) in self.runs.items():
            with self.subTest(run=label, model=name):
                ignored = [line for line in app.stdout.splitlines() if "'vn'" in line]
                if label == "without":
                    self.assertEqual(ignored, ["Ignored %d 'vn' lines, the first on line 15 (-n draws them)"
                                               % (6 if name == "plain" else 8)])
                else:
                    self.assertEqual(ignored, [])


if __name__ == "__main__":
    unittest.main()
