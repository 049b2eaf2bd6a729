"""Which texture a material shows, and how bright, in the real window."""

import os
import shutil
import tempfile
import unittest

import harness
from test_textures import QUADRANTS_JPG, TEXTURES, UPRIGHT, quad_corner_colours, window_point

OTHER_JPG = os.path.join(TEXTURES, "grey64.jpg")

QUAD = ["mtllib quad.mtl", "v -1 -1 0", "v 1 -1 0", "v 1 1 0", "v -1 1 0",
        "vt 0 0", "vt 1 0", "vt 1 1", "vt 0 1", "usemtl m0", "f 1/1 2/2 3/3 4/4"]


class TextureStrength(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="plexa-strength-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        shutil.copy(QUADRANTS_JPG, os.path.join(self.tmp, "colours.jpg"))
        shutil.copy(OTHER_JPG, os.path.join(self.tmp, "other.jpg"))
        with open(os.path.join(self.tmp, "quad.obj"), "w") as f:
            f.write("\n".join(QUAD) + "\n")

    def picture(self, mtl, name):
        """The first picture of the square under the material m0 of mtl,
        lit enough for its colours to be told apart."""
        with open(os.path.join(self.tmp, "quad.mtl"), "w") as f:
            f.write("newmtl m0\nKa 1 1 1\nKs 0 0 0\n" + mtl)
        with harness.Viewer(self.x, [os.path.join(self.tmp, "quad.obj")], name) as app:
            self.assertIsNotNone(app.window, "no window: %s" % app.proc.poll())
            image = app.screenshot("start")
            app.key("q")
        self.assertEqual(app.returncode, 0)
        self.assertEqual(app.stdout.splitlines()[1:], [])
        return image

    def assertSameSquare(self, got, want):
        """The square's pixels, its edges aside, are the same in both. The
        axes outside it are left out: after the first frame they are drawn
        with the square's texture still enabled, so which frame a shot
        catches changes them."""
        (left, bottom), (right, top) = window_point(-1, -1, 2, 0), window_point(1, 1, 2, 0)
        differ = [(x, y) for y in range(top + 2, bottom - 1) for x in range(left + 2, right - 1)
                  if got.pixel(x, y) != want.pixel(x, y)]
        self.assertEqual(differ[:1], [], "%d pixels of the square differ from %s in %s"
                         % (len(differ), want.path, got.path))

    def test_a_texture_without_kd_shows_as_under_white(self):
        white = self.picture("Kd 1 1 1\nmap_Kd colours.jpg\n", "kd-white")
        self.assertEqual(quad_corner_colours(white), UPRIGHT)
        for statement in ("map_Kd", "map_Ka"):
            with self.subTest(statement=statement):
                alone = self.picture(statement + " colours.jpg\n", "alone-" + statement)
                self.assertSameSquare(alone, white)

    def test_the_diffuse_map_wins_over_the_ambient_map(self):
        diffuse = self.picture("Kd 1 1 1\nmap_Kd colours.jpg\n", "diffuse-only")
        self.assertEqual(quad_corner_colours(diffuse), UPRIGHT)
        for first, order in (("kd", "Kd 1 1 1\nmap_Kd colours.jpg\nmap_Ka other.jpg\n"),
                             ("ka", "map_Ka other.jpg\nmap_Kd colours.jpg\nKd 1 1 1\n")):
            with self.subTest(order=order):
                both = self.picture(order, "both-%s-first" % first)
                self.assertSameSquare(both, diffuse)


if __name__ == "__main__":
    unittest.main()
