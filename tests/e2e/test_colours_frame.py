"""The GL calls of a frame with vertex colours, `l` lines and `p` points, as
the trace records them: faces in their corners' colours between
glEnable(GL_COLOR_MATERIAL) and glDisable, then the lines and points unlit,
every vertex in its colour."""

import os
import shutil
import tempfile
import unittest

import harness
from test_frame import (ANY, END, INIT, check_calls, camera_distance, f32, frame_head,
                        set_material)

MTL = """newmtl red
Ka 0.5 0 0
Kd 1 0 0
Ks 0.25 0.25 0.25
Ns 20
newmtl sky
Kd 0 0.5 1
newmtl nokd
Ka 0.5 0.5 0
"""
RED = ((0.5, 0, 0), (1, 0, 0), (0.25, 0.25, 0.25), 20)
SKY = (0, 0.5, 1)
BLACK = (0, 0, 0)

# Every model below lies in x 0..2, y 0..1, z 0 (what is finite of it): wider
# than the window, so framed by its width.
CENTER = (1, 0.5, 0)
DISTANCE = camera_distance(f32(2 / f32(800.0 / 600.0)), 0)

# Vertices with and without a colour; 4 has none.
FACES_OBJ = """mtllib m.mtl
v 0 0 0 1 0 0
v 1 0 0 0 1 0
v 1 1 0 0 0 1
v 0 1 0
v 2 0 0 1 1 0
v 2 1 0 0 1 1
v 1 0.5 0 0.5 0.5 0.5
vt 0 0
vt 1 0
vt 1 1
f 1/1 2/2 3/3
usemtl red
f 1/1 2/2 3/3 4/1
f 2/1 5/2 6/3 3/1
f 2 5 6
f 3/1 4/2 1/3
f 1/1 5/2 6/3 3/1 7/2
"""
POSITIONS = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (2, 0, 0), (2, 1, 0), (1, 0.5, 0)]
COLOURS = [(1, 0, 0), (0, 1, 0), (0, 0, 1), None, (1, 1, 0), (0, 1, 1), (0.5, 0.5, 0.5)]
VT = [(0, 0), (1, 0), (1, 1)]

COLOR_MATERIAL_ON = [("glColorMaterial", ["GL_FRONT_AND_BACK", "GL_AMBIENT_AND_DIFFUSE"]),
                     ("glEnable", ["GL_COLOR_MATERIAL"])]
COLOR_MATERIAL_OFF = [("glDisable", ["GL_COLOR_MATERIAL"])]


def face(mode, corners):
    """corners: (1-based vertex, 1-based texture vertex or 0); where every
    corner's vertex has a colour, each corner's comes first."""
    coloured = all(COLOURS[v - 1] is not None for v, _ in corners)
    calls = [("glBegin", [mode])]
    for v, t in corners:
        if coloured:
            calls.append(("glColor3f", list(COLOURS[v - 1])))
        calls.append(("glTexCoord2d", list(VT[t - 1]) if t else [0, 0]))
        calls += [("glNormal3f", ANY), ("glVertex3f", list(POSITIONS[v - 1]))]
    return calls + [("glEnd", [])]


def faces_frame(texture):
    red = set_material(*RED, texture=texture)
    return (frame_head(DISTANCE, CENTER, False)
            # Before any material, in its colours.
            + COLOR_MATERIAL_ON + face("GL_TRIANGLES", [(1, 1), (2, 2), (3, 3)])
            # Vertex 4 has no colour: the material's own.
            + COLOR_MATERIAL_OFF + red
            + face("GL_POLYGON", [(1, 1), (2, 2), (3, 3), (4, 1)])
            + COLOR_MATERIAL_ON + face("GL_POLYGON", [(2, 1), (5, 2), (6, 3), (3, 1)])
            + face("GL_TRIANGLES", [(2, 0), (5, 0), (6, 0)])
            # The colours wrote over red's ambient and diffuse: red again.
            + COLOR_MATERIAL_OFF + red
            + face("GL_TRIANGLES", [(3, 1), (4, 2), (1, 3)])
            # Five corners: cut into triangles, checked apart.
            + COLOR_MATERIAL_ON + [("glBegin", ["GL_TRIANGLES"])]
            + [("glColor3f", ANY), ("glTexCoord2d", ANY), ("glNormal3f", ANY),
               ("glVertex3f", ANY)] * 9
            + [("glEnd", [])] + COLOR_MATERIAL_OFF + END)


def unlit(lines, points):
    """The part after the faces: lines and points are lists of blocks, each a
    list of (colour, position)."""
    calls = [("glDisable", ["GL_LIGHTING"]), ("glDisable", ["GL_TEXTURE_2D"])]
    for name, blocks in (("GL_LINE_STRIP", lines), ("GL_POINTS", points)):
        if blocks is None:
            continue
        calls.append(("glLineWidth", [1]) if name == "GL_LINE_STRIP" else ("glPointSize", [2]))
        for block in blocks:
            calls.append(("glBegin", [name]))
            for colour, position in block:
                calls += [("glColor3f", list(colour)), ("glVertex3f", list(position))]
            calls.append(("glEnd", []))
    return calls + [("glEnable", ["GL_LIGHTING"])]


P = {1: (0, 0, 0), 2: (1, 0, 0), 3: (1, 1, 0), 4: (0, 1, 0), 6: (2, 0, 0), 7: (2, 1, 0)}
# Vertex 1 has a colour, 5 is not a number. The face comes before any
# material, so nothing sets one.
LINES_OBJ = """mtllib m.mtl
v 0 0 0 1 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v nan 0 0
v 2 0 0
v 2 1 0
f 2 3 4
usemtl sky
l 1 2 3
l 4 5 6 7
usemtl nokd
l 2 5 3
l 3/1 4/2
p 1 2 5 3
usemtl sky
p -4
l 7 6
"""
LINES_TAIL = unlit(
    lines=[[((1, 0, 0), P[1]), (SKY, P[2]), (SKY, P[3])],
           # Broken at vertex 5: 4 alone draws nothing.
           [(SKY, P[6]), (SKY, P[7])],
           # l 2 5 3 has no two finite vertices in a row.
           [(BLACK, P[3]), (BLACK, P[4])],
           [(SKY, P[7]), (SKY, P[6])]],
    points=[[((1, 0, 0), P[1]), (BLACK, P[2]), (BLACK, P[3]), (SKY, P[4])]])

# Tables of (name, model, the calls after the faces' lighting set-up).
UNLIT = [
    ("lines", LINES_OBJ,
     [("glBegin", ["GL_TRIANGLES"])] + [("glNormal3f", ANY), ("glVertex3f", ANY)] * 3
     + [("glEnd", [])] + LINES_TAIL),
    # No face, no l, no p: every finite vertex is a black point.
    ("cloud", "v 0 0 0\nv 2 0 0\nv nan 1 0\nv 2 1 0\n",
     unlit(None, [[(BLACK, (0, 0, 0)), (BLACK, (2, 0, 0)), (BLACK, (2, 1, 0))]])),
    # Its one face names no vertex and is dropped: a cloud too.
    ("no-face-left", "v 0 0 0\nv 2 0 0\nv 2 1 0\nf 1 2 9\n",
     unlit(None, [[(BLACK, (0, 0, 0)), (BLACK, (2, 0, 0)), (BLACK, (2, 1, 0))]])),
    # A coloured cloud, in 0-255.
    ("colour-cloud", "v 0 0 0 255 0 0\nv 2 1 0 0 0 255\n",
     unlit(None, [[((1, 0, 0), (0, 0, 0)), ((0, 0, 1), (2, 1, 0))]])),
    # Only the p's vertices are points; only the l's are drawn.
    ("only-p", "v 0 0 0\nv 2 0 0\nv 2 1 0\np 2\n", unlit(None, [[(BLACK, (2, 0, 0))]])),
    ("only-l", "v 0 0 0\nv 2 0 0\nv 2 1 0\nl 3 2\n",
     unlit([[(BLACK, (2, 1, 0)), (BLACK, (2, 0, 0))]], None)),
]


class ColoursFrame(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)
        cls.dir = tempfile.mkdtemp(prefix="plexa-colours-frame-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        with open(os.path.join(cls.dir, "m.mtl"), "w") as f:
            f.write(MTL)
        cls.runs = {}
        for name, text in [("faces", FACES_OBJ)] + [(n, t) for n, t, _ in UNLIT]:
            path = os.path.join(cls.dir, name + ".obj")
            with open(path, "w") as f:
                f.write(text)
            with harness.Viewer(cls.x, [path], "colours-" + name) as app:
                # A middle click changes nothing but asks for one more frame.
                app.move(400, 300)
                app.press(2)
                app.release(2)
                app.key("q")
            cls.runs[name] = app

    def frames(self, name):
        app = self.runs[name]
        self.assertEqual(app.returncode, 0, app.stderr)
        frames = app.frames()
        self.assertGreaterEqual(len(frames), 2)
        return frames

    def test_init_does_not_change(self):
        calls = harness.gl_only(self.frames("faces")[0])
        check_calls(self, calls[:len(INIT)], INIT, tol=1e-12)
        self.assertEqual(calls[len(INIT)].name, "glGenTextures")

    def test_faces_in_vertex_colours(self):
        # Every material holds a texture name, bound though it has no image.
        gen = [c for c in self.runs["faces"].calls() if c.name == "glGenTextures"][0]
        texture = gen.arg("textures")[0]
        for frame in self.frames("faces"):
            check_calls(self, harness.gl_only(harness.display_part(frame)) + [frame[-1]],
                        faces_frame(texture))

    def test_cut_face_sends_each_corner_in_its_colour(self):
        colour_of = {p: c for p, c in zip(POSITIONS, COLOURS)}
        for frame in self.frames("faces"):
            calls = harness.gl_only(harness.display_part(frame))
            begins = [i for i, c in enumerate(calls) if c.name == "glBegin"]
            block = calls[begins[-1] + 1:begins[-1] + 1 + 36]
            corners = {(tuple(block[k + 3].values()), tuple(block[k].values()))
                       for k in range(0, 36, 4)}
            self.assertEqual({p for p, _ in corners}, {POSITIONS[v - 1] for v in (1, 5, 6, 3, 7)})
            for position, colour in corners:
                self.assertEqual(colour, colour_of[position])

    def test_lines_and_points_after_the_faces(self):
        for name, _, tail in UNLIT:
            with self.subTest(model=name):
                for frame in self.frames(name):
                    calls = harness.gl_only(harness.display_part(frame))
                    names = [c.name for c in calls]
                    # Everything after the light set-up's glEnable(GL_NORMALIZE).
                    start = names.index("glEnable", names.index("glLightfv",
                                                                names.index("glLineWidth")))
                    self.assertEqual(calls[start].values(), ["GL_NORMALIZE"])
                    check_calls(self, calls[start + 1:] + [frame[-1]], tail + END)


if __name__ == "__main__":
    unittest.main()
