"""A model naming 10^5 libraries or textures that cannot be read: ten
lines name the first ones, one more counts the rest."""

import os
import shutil
import tempfile
import unittest

import harness
from test_standard_input import run_until_shown

MANY = 100000
TRIANGLE = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"


class ManyFailures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)

    def view(self, files):
        """plexa on m.obj among files ({name: text}); its output lines."""
        d = tempfile.mkdtemp(prefix="plexa-many-")
        self.addCleanup(shutil.rmtree, d)
        for name, text in files.items():
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        status, out = run_until_shown(self.x, ["m.obj"], timeout=60, cwd=d)
        self.assertEqual(status, 0)
        return out.splitlines()

    def test_missing_libraries(self):
        obj = "".join("mtllib lib-%d.mtl\n" % i for i in range(MANY)) + TRIANGLE
        lines = self.view({"m.obj": obj})
        self.assertEqual(len(lines), 12)
        self.assertEqual(lines[1], "Cannot read material library 'lib-0.mtl' named on line 1: "
                         "No such file or directory")
        self.assertEqual(lines[11], "... and %d more material libraries could not be read"
                         % (MANY - 10))

    def test_missing_textures(self):
        mtl = "".join("newmtl m%d\nmap_Kd t-%d.jpg\n" % (i, i) for i in range(MANY))
        lines = self.view({"m.obj": "mtllib m.mtl\nusemtl m0\n" + TRIANGLE, "m.mtl": mtl})
        self.assertEqual(len(lines), 12)
        self.assertEqual(lines[1], "Failed to load ./t-0.jpg: No such file or directory")
        self.assertEqual(lines[11], "... and %d more textures failed to load" % (MANY - 10))


if __name__ == "__main__":
    unittest.main()
