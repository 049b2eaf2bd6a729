#!/usr/bin/env python3
"""Writes the benchmark's models into bench/data (or the folder given).

A bumpy grid of vertices with texture coordinates, as exporters write it:
six decimals, then the faces row by row.
  tri-1m.obj        1M triangles, 'f a/b c/d e/f'
  tri-4m.obj        4M triangles, 'f a/b c/d e/f'
  tri-16m.obj       16M triangles, 'f a/b c/d e/f'
  quad-1m.obj       1M quads,     'f a/b c/d e/f g/h'
  tri-1m-novt.obj   1M triangles without texture coordinates, 'f a b c'
  tri-1m-vn.obj     1M triangles with the grid's normals, 'f a/b/c d/e/f g/h/i'
And a point cloud as scanners write it, a colour after each position:
  cloud-10m.obj     10M points on a sphere, 'v x y z r g b', six decimals
Existing files of the right size are kept.
"""
import math
import os
import sys

MODELS = [
    # name, columns, rows, quads, texture coordinates, normals
    ("tri-1m.obj", 1000, 500, False, True, False),
    ("tri-4m.obj", 2000, 1000, False, True, False),
    ("tri-16m.obj", 4000, 2000, False, True, False),
    ("quad-1m.obj", 1000, 1000, True, True, False),
    ("tri-1m-novt.obj", 1000, 500, False, False, False),
    ("tri-1m-vn.obj", 1000, 500, False, True, True),
]


def height(i, j):
    return 0.05 * math.sin(i * 0.031) * math.cos(j * 0.047)


def normal(i, j, columns, rows):
    """The unit normal of the height field at grid point (i, j)."""
    dx = 0.05 * 0.031 * math.cos(i * 0.031) * math.cos(j * 0.047) * columns
    dy = -0.05 * 0.047 * math.sin(i * 0.031) * math.sin(j * 0.047) * rows
    n = math.sqrt(dx * dx + dy * dy + 1)
    return -dx / n, -dy / n, 1 / n


def write_model(path, columns, rows, quads, texture, normals):
    nx, ny = columns + 1, rows + 1
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as out:
        out.write("# plexa benchmark model: %d x %d %s\n" % (columns, rows, "quads" if quads else "triangle pairs"))
        out.write("o grid\n")
        for j in range(ny):
            y = j / rows
            out.write("".join("v %.6f %.6f %.6f\n" % (i / columns, y, height(i, j)) for i in range(nx)))
        if texture:
            for j in range(ny):
                v = j / rows
                out.write("".join("vt %.6f %.6f\n" % (i / columns, v) for i in range(nx)))
        if normals:
            for j in range(ny):
                out.write("".join("vn %.6f %.6f %.6f\n" % normal(i, j, columns, rows) for i in range(nx)))
        if normals:
            corner = lambda k: "%d/%d/%d" % (k, k, k)
        elif texture:
            corner = lambda k: "%d/%d" % (k, k)
        else:
            corner = str
        for j in range(rows):
            lines = []
            for i in range(columns):
                a = j * nx + i + 1
                b, c, d = a + 1, a + nx + 1, a + nx
                if quads:
                    lines.append("f %s %s %s %s\n" % (corner(a), corner(b), corner(c), corner(d)))
                else:
                    lines.append("f %s %s %s\n" % (corner(a), corner(b), corner(c)))
                    lines.append("f %s %s %s\n" % (corner(a), corner(c), corner(d)))
            out.write("".join(lines))
    os.replace(tmp, path)


CLOUDS = [
    # name, points
    ("cloud-10m.obj", 10000000),
]


def write_cloud(path, points):
    """Points spread evenly over the unit sphere (a golden-angle spiral),
    each coloured by where it lies."""
    tmp = path + ".tmp"
    golden = math.pi * (3 - math.sqrt(5))
    with open(tmp, "w", encoding="ascii", newline="\n") as out:
        out.write("# plexa benchmark model: %d coloured points\n" % points)
        step = 100000
        for first in range(0, points, step):
            lines = []
            for i in range(first, min(points, first + step)):
                z = 1 - 2 * (i + 0.5) / points
                r = math.sqrt(1 - z * z)
                x, y = r * math.cos(golden * i), r * math.sin(golden * i)
                lines.append("v %.6f %.6f %.6f %.6f %.6f %.6f\n" % (x, y, z, (x + 1) / 2, (y + 1) / 2, (z + 1) / 2))
            out.write("".join(lines))
    os.replace(tmp, path)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "bench", "data")
    os.makedirs(folder, exist_ok=True)
    writers = [(name, lambda path, m=m: write_model(path, *m)) for name, *m in MODELS]
    writers += [(name, lambda path, n=n: write_cloud(path, n)) for name, n in CLOUDS]
    for name, write in writers:
        path = os.path.join(folder, name)
        stamp = path + ".done"
        if os.path.exists(path) and os.path.exists(stamp):
            print("gen-bench-models: %s is there" % path)
            continue
        print("gen-bench-models: writing %s" % path, flush=True)
        write(path)
        with open(stamp, "w") as s:
            s.write("%d\n" % os.path.getsize(path))
    return 0


if __name__ == "__main__":
    sys.exit(main())
