"""The viewer under an address-space limit (ulimit -v), as on a machine short
of memory: at every limit, the reading of a model, its normals and the
cutting of its faces end in "PROG: not enough memory to read 'PATH'" (status
1, no window) or the model is read; never in a signal.

GL is given no driver: once the model is read, the viewer ends where it
would make its context, freeglut saying so (status 1). What a driver does
short of memory is its own, and Mesa's ends in a signal at some limits."""

import math
import os
import resource
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

import harness

# Address-space limits, in MiB: from less than the viewer needs to start up
# to more than the largest model needs to be read.
LIMITS_MIB = (48, 64, 96, 128, 160, 224, 320, 448, 640, 896, 1280, 2048)


def write_faces_naming_no_vertex(path):
    """1M triangles over a grid of vertices; every 1000th names a vertex
    past the last."""
    side = 708
    with open(path, "w") as f:
        f.write("".join("v %d %d %d\n" % (i % side, i // side, i % 7) for i in range(side * side)))
        lines = []
        for t in range(1000000):
            if t % 1000 == 999:
                lines.append("f 1 2 %d\n" % (side * side + 5))
            else:
                a = (t * 31) % (side * side - side - 1) + 1
                lines.append("f %d %d %d\n" % (a, a + 1, a + side))
        f.write("".join(lines))


def write_png(path, width, height):
    """An RGBA PNG of a pattern."""
    raw = b"".join(b"\0" + bytes((x * 37 + y * 11) & 255 for x in range(width * 4))
                   for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))


def write_textured(folder):
    """A textured grid of 500k triangles with its library and texture (the
    texture itself is loaded once GL is there: its decoding short of memory
    is the size test's)."""
    side = 500
    write_png(os.path.join(folder, "wood.png"), 64, 64)
    with open(os.path.join(folder, "textured.mtl"), "w") as f:
        f.write("newmtl wood\nKd 1 1 1\nmap_Kd wood.png\n")
    path = os.path.join(folder, "textured.obj")
    with open(path, "w") as f:
        f.write("mtllib textured.mtl\n")
        f.write("".join("v %d %d 0\nvt %f %f\n" % (i % side, i // side, (i % side) / side,
                                                   (i // side) / side)
                        for i in range(side * side)))
        f.write("usemtl wood\n")
        lines = []
        for y in range(side - 1):
            for x in range(side - 1):
                a = y * side + x + 1
                lines.append("f %d/%d %d/%d %d/%d\nf %d/%d %d/%d %d/%d\n" %
                             (a, a, a + 1, a + 1, a + side, a + side,
                              a + 1, a + 1, a + side + 1, a + side + 1, a + side, a + side))
        f.write("".join(lines))
    return path


def write_big_polygon(path):
    """One concave face of 200000 corners, a star, and one convex face of
    200000, a circle."""
    n = 200000
    with open(path, "w") as f:
        for i in range(n):
            r = 1.0 if i % 2 == 0 else 0.5
            a = 2 * math.pi * i / n
            f.write("v %.6f %.6f 0\n" % (r * math.cos(a), r * math.sin(a)))
        for i in range(n):
            a = 2 * math.pi * i / n
            f.write("v %.6f %.6f 1\n" % (math.cos(a), math.sin(a)))
        f.write("f " + " ".join(str(i + 1) for i in range(n)) + "\n")
        f.write("f " + " ".join(str(n + i + 1) for i in range(n)) + "\n")


def run_limited(display, model, mib, one_core):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (mib << 20, mib << 20))
        if one_core:
            os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    env = harness.base_env(display)
    env["LIBGL_DRIVERS_PATH"] = "/nonexistent"
    return subprocess.run([harness.plexa_binary(), model], env=env, capture_output=True,
                          text=True, errors="surrogateescape", timeout=120, preexec_fn=limit)


class AddressSpaceLimits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)
        cls.dir = tempfile.mkdtemp(prefix="plexa-memory-")
        cls.addClassCleanup(shutil.rmtree, cls.dir)
        cls.faces = os.path.join(cls.dir, "faces.obj")
        write_faces_naming_no_vertex(cls.faces)
        cls.textured = write_textured(cls.dir)
        cls.polygon = os.path.join(cls.dir, "polygon.obj")
        write_big_polygon(cls.polygon)

    def check_limits(self, model, read_says="", one_core=False):
        prog = harness.plexa_binary()
        no_memory = "%s: not enough memory to read '%s'\n" % (prog, model)
        outcomes = []
        for mib in LIMITS_MIB:
            with self.subTest(limit_mib=mib):
                r = run_limited(self.x.display, model, mib, one_core)
                self.assertGreaterEqual(r.returncode, 0, "signal %d at %d MiB: %s" %
                                        (-r.returncode, mib, r.stderr[-2000:]))
                self.assertEqual(r.returncode, 1, r.stderr[-2000:])
                if r.stderr.endswith(no_memory):
                    outcomes.append("no memory")
                    self.assertNotIn("freeglut", r.stderr)
                else:
                    # Read: GL was reached, and the reader's messages are out.
                    outcomes.append("read")
                    self.assertIn("freeglut (%s): " % prog, r.stderr)
                    self.assertIn(read_says, r.stdout)
        print("%s: %s" % (os.path.basename(model),
                          ", ".join("%d MiB %s" % o for o in zip(LIMITS_MIB, outcomes))))
        # Both ends of the table: too little to read it (at some limit: with
        # too little for threads, one reads with less), and enough.
        self.assertIn("no memory", outcomes)
        self.assertEqual(outcomes[-1], "read")

    def test_faces_naming_no_vertex(self):
        # On all cores: what a chunk keeps for the messages of such faces is
        # made on the worker that reads it, among the others.
        self.check_limits(self.faces, "... and 990 more faces skipped\n")

    def test_textured_model(self):
        self.check_limits(self.textured)

    def test_big_polygons(self):
        self.check_limits(self.polygon)


if __name__ == "__main__":
    unittest.main()
