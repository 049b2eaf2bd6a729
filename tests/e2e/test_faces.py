"""Faces of many corners as the viewer reports and draws them: concave faces
whose clipping would pass the model's work cap are left out and counted
once, beside the faces without area; the faces before them are drawn."""

import math
import os
import shutil
import tempfile
import unittest

import harness

STAR_CORNERS = 100000  # about 2.5e9 visits to clip: far past the cap


def write_model(path):
    """An L (concave, drawn), a star twice (past the cap), a face on one
    line and a triangle, in that order."""
    lines = []
    for k in range(STAR_CORNERS):
        r = 1 if k % 2 == 0 else 0.3
        a = 2 * math.pi * k / STAR_CORNERS
        lines.append("v %.7f %.7f 0" % (r * math.cos(a), r * math.sin(a)))
    first = STAR_CORNERS + 1
    shape = [(2, 2), (4, 2), (4, 3), (3, 3), (3, 5), (2, 5)]
    on_a_line = [(-2, -2), (-1, -1), (0, 0), (1, 1), (-3, -3)]
    triangle = [(-3, 2), (-2, 2), (-3, 3)]
    for x, y in shape + on_a_line + triangle:
        lines.append("v %d %d 0" % (x, y))
    star = " ".join(str(k) for k in range(1, STAR_CORNERS + 1))
    n = first
    for face in (shape, None, None, on_a_line, triangle):
        if face is None:
            lines.append("f " + star)
            continue
        lines.append("f " + " ".join(str(n + j) for j in range(len(face))))
        n += len(face)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


class FacesPastTheCap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)
        d = tempfile.mkdtemp(prefix="plexa-faces-")
        cls.addClassCleanup(shutil.rmtree, d, True)
        cls.model = os.path.join(d, "stars.obj")
        write_model(cls.model)
        with harness.Viewer(cls.x, [cls.model], "faces") as app:
            app.key("q")
        cls.app = app

    def test_counted_once_beside_the_faces_without_area(self):
        self.assertEqual(self.app.returncode, 0)
        self.assertEqual(self.app.stdout.splitlines(),
                         [self.model, "Skipped 1 face with all corners on one line",
                          "Skipped 2 faces too complex to draw"])

    def test_only_the_l_and_the_triangle_are_drawn(self):
        frames = self.app.frames()
        self.assertGreaterEqual(len(frames), 1)
        for frame in frames:
            calls = harness.gl_only(harness.display_part(frame))
            blocks = []  # corners of each GL_TRIANGLES block
            corners = None
            for c in calls:
                if c.name == "glBegin":
                    corners = 0 if c.values() == ["GL_TRIANGLES"] else None
                elif c.name == "glVertex3f" and corners is not None:
                    corners += 1
                elif c.name == "glEnd" and corners is not None:
                    blocks.append(corners)
                    corners = None
            # The L as its four triangles, then the triangle.
            self.assertEqual(blocks, [12, 3])


if __name__ == "__main__":
    unittest.main()
