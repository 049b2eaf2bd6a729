#!/usr/bin/env python3
"""Writes the sample model data/test.obj, its library data/test.mtl and the
texture data/checker.jpg.

The scene: a shiny red sphere and a matte blue torus (quads, smooth normals),
a green cone (triangles) and a cube with a checker texture (flat faces). The
JPEG is written with ImageMagick's convert from a PPM this script draws.

    scripts/make-sample.py [output-dir]      (default: data/ beside scripts/)
"""

import math
import os
import shutil
import subprocess
import sys
import tempfile


class Obj:
    """Collects vertices and faces; indices handed out are 1-based."""

    def __init__(self):
        self.lines = []
        self.nv = 0
        self.nvt = 0

    def v(self, p):
        self.nv += 1
        self.lines.append("v %.4f %.4f %.4f" % p)
        return self.nv

    def vt(self, u, t):
        self.nvt += 1
        self.lines.append("vt %.4f %.4f" % (u, t))
        return self.nvt

    def f(self, corners):
        self.lines.append("f " + " ".join(str(c) for c in corners))


def rot_x(p, a):
    x, y, z = p
    c, s = math.cos(a), math.sin(a)
    return (x, c * y - s * z, s * y + c * z)


def rot_y(p, a):
    x, y, z = p
    c, s = math.cos(a), math.sin(a)
    return (c * x + s * z, y, -s * x + c * z)


def add(p, q):
    return (p[0] + q[0], p[1] + q[1], p[2] + q[2])


def sphere(obj, centre, r, slices=24, stacks=16):
    # Triangle fans at the poles, quads between; shared vertices give smooth normals.
    top = obj.v(add(centre, (0, r, 0)))
    rings = []
    for i in range(1, stacks):
        phi = math.pi * i / stacks
        ring = []
        for j in range(slices):
            th = 2 * math.pi * j / slices
            ring.append(obj.v(add(centre, (r * math.sin(phi) * math.cos(th), r * math.cos(phi),
                                          -r * math.sin(phi) * math.sin(th)))))
        rings.append(ring)
    bottom = obj.v(add(centre, (0, -r, 0)))
    for j in range(slices):
        k = (j + 1) % slices
        obj.f([top, rings[0][j], rings[0][k]])
        for i in range(len(rings) - 1):
            obj.f([rings[i][j], rings[i + 1][j], rings[i + 1][k], rings[i][k]])
        obj.f([bottom, rings[-1][k], rings[-1][j]])


def torus(obj, centre, big_r, small_r, tilt, n=32, m=16):
    ids = []
    for i in range(n):
        u = 2 * math.pi * i / n
        row = []
        for j in range(m):
            w = 2 * math.pi * j / m
            p = ((big_r + small_r * math.cos(w)) * math.cos(u), small_r * math.sin(w),
                 (big_r + small_r * math.cos(w)) * math.sin(u))
            row.append(obj.v(add(centre, rot_x(p, tilt))))
        ids.append(row)
    for i in range(n):
        for j in range(m):
            i2, j2 = (i + 1) % n, (j + 1) % m
            obj.f([ids[i][j], ids[i][j2], ids[i2][j2], ids[i2][j]])


def cone(obj, centre, r, h, n=24):
    apex = obj.v(add(centre, (0, h, 0)))
    side = [obj.v(add(centre, (r * math.cos(2 * math.pi * j / n), 0,
                               -r * math.sin(2 * math.pi * j / n)))) for j in range(n)]
    # The base ring is its own set of vertices so the rim stays sharp.
    base = [obj.v(add(centre, (r * math.cos(2 * math.pi * j / n), 0,
                               -r * math.sin(2 * math.pi * j / n)))) for j in range(n)]
    mid = obj.v(centre)
    for j in range(n):
        k = (j + 1) % n
        obj.f([apex, side[j], side[k]])
        obj.f([mid, base[k], base[j]])


def cube(obj, centre, half, yaw, pitch):
    # Four vertices per face, so each face is shaded flat and textured whole.
    faces = [
        ((0, 0, 1), (1, 0, 0), (0, 1, 0)),
        ((0, 0, -1), (-1, 0, 0), (0, 1, 0)),
        ((1, 0, 0), (0, 0, -1), (0, 1, 0)),
        ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
        ((0, 1, 0), (1, 0, 0), (0, 0, -1)),
        ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
    ]
    # OBJ puts v = 0 at the bottom row of the image: each face shows the
    # texture upright, its top edge at v = 1.
    uv = [(0, 0), (1, 0), (1, 1), (0, 1)]
    for n, a, b in faces:
        corners = []
        for (s, t), (u, w) in zip(((-1, -1), (1, -1), (1, 1), (-1, 1)), uv):
            p = tuple(half * (n[i] + s * a[i] + t * b[i]) for i in range(3))
            p = add(centre, rot_y(rot_x(p, pitch), yaw))
            corners.append("%d/%d" % (obj.v(p), obj.vt(u, w)))
        obj.f(corners)


MTL = """# plexa sample materials
newmtl red_plastic
Ka 0.6 0.08 0.08
Kd 0.9 0.12 0.1
Ks 0.9 0.9 0.9
Ns 90

newmtl blue_matte
Ka 0.1 0.2 0.6
Kd 0.15 0.3 0.9
Ks 0.1 0.1 0.1
Ns 6

newmtl green_satin
Ka 0.1 0.5 0.15
Kd 0.2 0.8 0.25
Ks 0.5 0.5 0.5
Ns 30

newmtl checker
Ka 1 1 1
Kd 1 1 1
Ks 0.2 0.2 0.2
Ns 12
map_Kd checker.jpg
"""


def write_checker_jpeg(path, size=128, cells=8):
    dark, light = (200, 80, 20), (250, 235, 170)
    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            on = ((x * cells // size) + (y * cells // size)) % 2
            pixels += bytes(dark if on else light)
    convert = shutil.which("convert", path="/usr/bin") or "convert"
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "checker.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (size, size))
            f.write(pixels)
        subprocess.run([convert, ppm, "-strip", "-quality", "85", path], check=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data")
    os.makedirs(out, exist_ok=True)

    obj = Obj()
    obj.lines += ["# plexa sample model, written by scripts/make-sample.py", "mtllib test.mtl",
                  "o sphere", "usemtl red_plastic"]
    sphere(obj, (-1.0, 0.85, 0.0), 0.85)
    obj.lines += ["o torus", "usemtl blue_matte"]
    torus(obj, (1.05, 0.85, 0.0), 0.62, 0.24, math.radians(65))
    obj.lines += ["o cone", "usemtl green_satin"]
    cone(obj, (-1.05, -1.75, 0.2), 0.55, 1.25)
    obj.lines += ["o cube", "usemtl checker"]
    cube(obj, (0.95, -1.1, 0.0), 0.6, math.radians(35), math.radians(20))

    with open(os.path.join(out, "test.obj"), "w") as f:
        f.write("\n".join(obj.lines) + "\n")
    with open(os.path.join(out, "test.mtl"), "w") as f:
        f.write(MTL)
    write_checker_jpeg(os.path.join(out, "checker.jpg"))


if __name__ == "__main__":
    main()
