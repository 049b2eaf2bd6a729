"""The GL calls of start-up and of one frame, as the trace records them."""

import math
import os
import struct
import unittest

import harness

FRAME_OBJ = os.path.join(harness.DATA, "frame.obj")
SHININESS_OBJ = os.path.join(harness.DATA, "shininess.obj")
PLAIN_OBJ = os.path.join(harness.DATA, "plain.obj")
BEFORE_OBJ = os.path.join(harness.DATA, "before.obj")
ANY = object()


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def camera_distance(ydim, zdim):
    # Half the height over tan(20 degrees with pi as 3.14159), 10 % margin, plus half the depth.
    return f32((f32(ydim) / 2) / 0.3639699003637574 * 1.1 + f32(zdim) / 2)


def perspective(fovy, aspect, near, far):
    f = 1 / math.tan(math.radians(fovy) / 2)
    return [f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) / (near - far), -1,
            0, 0, 2 * far * near / (near - far), 0]


def same(actual, expected, tol):
    if expected is ANY:
        return True
    if isinstance(expected, (list, tuple)):
        return (isinstance(actual, list) and len(actual) == len(expected)
                and all(same(a, e, tol) for a, e in zip(actual, expected)))
    if isinstance(expected, float) or isinstance(expected, int):
        return isinstance(actual, float) and abs(actual - expected) <= tol * max(1, abs(expected))
    if isinstance(expected, set):  # a mask of flags
        return set(str(actual).split(" | ")) == expected
    return actual == expected


def check_calls(test, calls, expected, tol=1e-6):
    """expected: list of (name, [argument values]) with ANY for "don't care"."""
    got = [(c.name, c.values()) for c in calls]
    for i, (name, values) in enumerate(expected):
        test.assertLess(i, len(got), "missing call %d: %s" % (i, name))
        test.assertEqual(got[i][0], name, "call %d: %r" % (i, calls[i]))
        if values is not ANY:
            test.assertTrue(same(got[i][1], values, tol),
                            "call %d: %r, want %s%r" % (i, calls[i], name, values))
    test.assertEqual(len(got), len(expected), "extra calls: %r" % calls[len(expected):])


CLEAR = {"GL_COLOR_BUFFER_BIT", "GL_DEPTH_BUFFER_BIT"}
PROJECTION = perspective(40.0, f32(800.0 / 600.0), 1.0, 1500.0)

INIT = [
    ("glEnable", ["GL_DEPTH_TEST"]),
    ("glDepthMask", ["GL_TRUE"]),
    ("glDepthFunc", ["GL_LEQUAL"]),
    ("glClear", [CLEAR]),
    ("glBlendFunc", ["GL_SRC_ALPHA", "GL_ONE_MINUS_SRC_ALPHA"]),
    ("glClearColor", [1, 1, 1, 1]),
    ("glLightModeli", ["GL_LIGHT_MODEL_TWO_SIDE", 1]),  # back faces lit too
    ("glMatrixMode", ["GL_PROJECTION"]),
    ("glLoadIdentity", []),
    ("glMultMatrixd", [PROJECTION]),
]

AXES = [
    ("glDisable", ["GL_LIGHTING"]),
    ("glLineWidth", [4]),
    ("glBegin", ["GL_LINES"]),
    ("glColor3f", [1, 0, 0]), ("glVertex3fv", [[0, 0, 0]]), ("glVertex3fv", [[20, 0, 0]]),
    ("glColor3f", [0, 1, 0]), ("glVertex3fv", [[0, 0, 0]]), ("glVertex3fv", [[0, 20, 0]]),
    ("glColor3f", [0, 0, 1]), ("glVertex3fv", [[0, 0, 0]]), ("glVertex3fv", [[0, 0, 20]]),
    ("glEnd", []),
    ("glEnable", ["GL_LIGHTING"]),
]

# Our glFlush, then glutSwapBuffers: freeglut flushes once more before the swap.
END = [("glFlush", []), ("glFlush", []), ("glXSwapBuffers", ANY)]

IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]


def frame_head(d, center, scene_lighting, look=IDENTITY):
    """Display up to the first polygon, zoom 1 and no rotation yet."""
    light = ("glLightfv", ["GL_LIGHT0", "GL_POSITION", [0, 0, d, 1]])
    calls = [
        ("glClear", [CLEAR]),
        ("glMatrixMode", ["GL_PROJECTION"]), ("glLoadIdentity", []),
        ("glMultMatrixd", [PROJECTION]),
        ("glMatrixMode", ["GL_MODELVIEW"]), ("glLoadIdentity", []),
        # gluLookAt from (0, 0, d) to the origin, +y up: no turn, then the eye shift.
        ("glMultMatrixf", [look]), ("glTranslated", [0, 0, -d]),
    ]
    if not scene_lighting:
        calls.append(light)
    calls += [("glRotatef", [0, 1, 0, 0]), ("glMultMatrixf", [IDENTITY])]
    if scene_lighting:
        calls.append(light)
    calls += AXES
    calls += [
        ("glTranslatef", [-center[0], -center[1], -center[2]]),
        ("glShadeModel", ["GL_SMOOTH"]),
        ("glPolygonMode", ["GL_FRONT_AND_BACK", "GL_FILL"]),
        ("glEnable", ["GL_LIGHT0"]),
        ("glLightfv", ["GL_LIGHT0", "GL_AMBIENT", [0.2, 0.2, 0.2, 1]]),
        ("glLightfv", ["GL_LIGHT0", "GL_DIFFUSE", [0.5, 0.5, 0.5, 1]]),
        ("glLightfv", ["GL_LIGHT0", "GL_SPECULAR", [0.3, 0.3, 0.3, 1]]),
        ("glEnable", ["GL_NORMALIZE"]),
    ]
    return calls


def set_material(ambient, diffuse, specular, shininess, texture):
    calls = [
        ("glMaterialfv", ["GL_FRONT_AND_BACK", "GL_EMISSION", [0, 0, 0, 1]]),
        ("glMaterialfv", ["GL_FRONT_AND_BACK", "GL_SPECULAR", list(specular) + [1]]),
        ("glMaterialfv", ["GL_FRONT_AND_BACK", "GL_DIFFUSE", list(diffuse) + [1]]),
        ("glMaterialfv", ["GL_FRONT_AND_BACK", "GL_AMBIENT", list(ambient) + [1]]),
        ("glMaterialf", ["GL_FRONT_AND_BACK", "GL_SHININESS", shininess]),
    ]
    if texture is None:
        return calls + [("glDisable", ["GL_TEXTURE_2D"])]
    return calls + [("glEnable", ["GL_TEXTURE_2D"]), ("glBindTexture", ["GL_TEXTURE_2D", texture])]


# frame.obj, as written there.
V = [(-1, -2, -1), (3, -2, -1), (3, 2, -1), (-1, 2, -1), (0, 0, 1), (1, 0, 1), (1, 1, 1),
     (0, 1, 1), (2, 0, 0.5)]
VT = [(0.5, 0.125), (1, 0), (1, 1), (0.25, 0.75)]
NO_VT = None
# (material, 1-based vertex indices, 1-based texture indices or None per corner)
POLYGONS = [
    (0, [1, 2, 3], [1, 2, 3]),
    (0, [5, 6, 7, 8], [1, 2, 3, 4]),
    (1, [5, 6, 9], [NO_VT] * 3),
    (1, [1, 2, 3, 4], [1, 2, 3, 4]),
    (0, [4, 3, 8], [4, NO_VT, 1]),
    (0, [1, 2, 6, 5, 9], [1, 2, 3, 4, 1]),
]
RED = ((0.5, 0, 0), (1, 0, 0), (0.25, 0.25, 0.25), 20)
BLUE = ((0, 0, 0.5), (0, 0, 1), (1, 1, 1), 96)


def polygon_calls(vertices, texcoords, positions=V):
    """texcoords None: the model has no texture vertices, so none are sent.
    Faces of 5 or more corners are drawn as triangles of their corners, in an
    order polygon_triangles checks."""
    if len(vertices) > 4:
        corner = [("glTexCoord2d", ANY)] if texcoords is not None else []
        corner += [("glNormal3f", ANY), ("glVertex3f", ANY)]
        return ([("glBegin", ["GL_TRIANGLES"])] + corner * (3 * (len(vertices) - 2))
                + [("glEnd", [])])
    mode = {3: "GL_TRIANGLES", 4: "GL_POLYGON"}[len(vertices)]
    calls = [("glBegin", [mode])]
    for j, v in enumerate(vertices):
        if texcoords is not None:
            # A corner without a texture coordinate gets (0, 0).
            t = texcoords[j]
            calls.append(("glTexCoord2d", list(VT[t - 1]) if t else [0, 0]))
        calls.append(("glNormal3f", ANY))
        calls.append(("glVertex3f", list(positions[v - 1])))
    return calls + [("glEnd", [])]


def expected_frame(textures, scene_lighting):
    d = camera_distance(4, 2)
    calls = frame_head(d, (1, 0, 0), scene_lighting)
    materials = [RED, BLUE]
    current = -1
    for mat, verts, tex in POLYGONS:
        if mat != current:
            current = mat
            calls += set_material(*materials[mat], texture=textures[mat])
        calls += polygon_calls(verts, tex)
    return calls + END


class Frame(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)
        cls.runs = {}
        for key, args in (("camera", [FRAME_OBJ]), ("scene", [FRAME_OBJ, "-l"]),
                          ("other", [FRAME_OBJ, "-L"]), ("empty", ["-s", "-l"]),
                          ("plain", [PLAIN_OBJ]), ("before", [BEFORE_OBJ]),
                          ("shininess", [SHININESS_OBJ])):
            with harness.Viewer(cls.x, args, "frame-" + key) as app:
                # A middle click changes nothing but asks for one more frame.
                app.move(400, 300)
                app.press(2)
                app.release(2)
                app.key("q")
            cls.runs[key] = app

    def frames(self, key):
        app = self.runs[key]
        self.assertEqual(app.returncode, 0)
        frames = app.frames()
        self.assertGreaterEqual(len(frames), 2)
        return frames

    def start_up(self, key):
        # Everything before the first frame's own glClear (Init clears once too).
        calls = harness.gl_only(self.frames(key)[0])
        last_clear = max(i for i, c in enumerate(calls) if c.name == "glClear")
        return calls[:last_clear]

    def test_init_then_texture_names(self):
        calls = self.start_up("camera")
        check_calls(self, calls[:len(INIT)], INIT, tol=1e-12)
        gen = calls[len(INIT)]
        self.assertEqual(gen.name, "glGenTextures")
        self.assertEqual(gen.arg("n"), 2)  # one per material

    def test_custom_scene_makes_no_texture_names(self):
        calls = self.start_up("empty")
        check_calls(self, calls[:len(INIT)], INIT, tol=1e-12)
        self.assertNotIn("glGenTextures", [c.name for c in calls])

    def textures(self, key, count):
        gen = [c for c in self.runs[key].calls() if c.name == "glGenTextures"][0]
        names = gen.arg("textures")
        self.assertEqual(len(names), count)
        return names

    def test_every_frame_in_order(self):
        # (run, light given under the rotation)
        for key, scene_lighting in (("camera", False), ("scene", True), ("other", False)):
            with self.subTest(run=key):
                expected = expected_frame(self.textures(key, 2), scene_lighting)
                for frame in self.frames(key):
                    check_calls(self, harness.gl_only(harness.display_part(frame)) +
                                [frame[-1]], expected, tol=1e-6)

    def test_camera_distance_exact(self):
        # The trace shows the double that gluLookAt shifts by to 16 digits: enough
        # to tell the float d from one made with another pi or tangent.
        d = camera_distance(4, 2)
        for frame in self.frames("camera"):
            shift = [c.values() for c in frame if c.name == "glTranslated"]
            self.assertEqual(len(shift), 1)
            self.assertTrue(same(shift[0], [0, 0, -d], 1e-14), shift)

    def test_normals_are_unit(self):
        for frame in self.frames("camera"):
            for c in frame:
                if c.name == "glNormal3f":
                    n = c.values()
                    self.assertAlmostEqual(sum(v * v for v in n), 1, places=5, msg=repr(c))

    def test_custom_scene_frame(self):
        # No vertex: framed as the cube of edge 1 about the origin, axes, nothing
        # else; "-l" after "-s" is ignored.
        expected = frame_head(camera_distance(1, 1), (0, 0, 0), False) + END
        for frame in self.frames("empty"):
            check_calls(self, harness.gl_only(harness.display_part(frame)) + [frame[-1]],
                        expected)

    def test_model_without_materials_or_texture_vertices(self):
        # No material is ever applied and no texture coordinate sent.
        self.textures("plain", 0)
        # Wider than the window's aspect: framed by its width.
        positions = [(0, 0, 0), (2, 0, 0), (2, 1, 0), (0, 1, 0)]
        height = f32(2 / f32(800.0 / 600.0))
        expected = (frame_head(camera_distance(height, 0), (1, 0.5, 0), False)
                    + polygon_calls([1, 2, 3], None, positions)
                    + polygon_calls([1, 2, 3, 4], None, positions) + END)
        for frame in self.frames("plain"):
            check_calls(self, harness.gl_only(harness.display_part(frame)) + [frame[-1]],
                        expected)

    def test_face_before_any_material_keeps_the_last_state(self):
        # Nothing resets the material between frames: the first face is drawn
        # with whatever the previous frame left, and blue is applied once per frame.
        for frame in self.frames("before"):
            calls = harness.gl_only(harness.display_part(frame))
            names = [c.name for c in calls]
            start = names.index("glEnable", names.index("glLightfv", names.index("glLineWidth")))
            self.assertEqual(calls[start].values(), ["GL_NORMALIZE"])
            body = names[start + 1:-2]  # up to the two glFlush
            self.assertEqual(body[:8], ["glBegin"] + ["glNormal3f", "glVertex3f"] * 3 + ["glEnd"])
            self.assertEqual(body[8:15], ["glMaterialfv"] * 4 + ["glMaterialf", "glEnable",
                                                                 "glBindTexture"])
            self.assertEqual(names.count("glMaterialf"), 1)

    def test_pentagon_drawn_as_triangles_of_its_corners(self):
        # Nothing is said about it; each frame sends three triangles whose
        # corners are the pentagon's, each with its own texture coordinate.
        app = self.runs["camera"]
        self.assertEqual(app.stdout.splitlines()[0], FRAME_OBJ)
        self.assertNotIn("polygon of size", app.stdout)
        mat, verts, tex = POLYGONS[5]
        want = {tuple(V[v - 1]): tuple(VT[t - 1]) for v, t in zip(verts, tex)}
        for frame in self.frames("camera"):
            calls = harness.gl_only(harness.display_part(frame))
            begins = [i for i, c in enumerate(calls) if c.name == "glBegin"]
            block = calls[begins[-1] + 1:]
            block = block[:[c.name for c in block].index("glEnd")]
            self.assertEqual(len(block), 27)
            corners = [(tuple(block[k + 2].values()), tuple(block[k].values()))
                       for k in range(0, 27, 3)]
            self.assertEqual({v for v, _ in corners}, set(want))
            for v, t in corners:
                self.assertEqual(t, want[v])

    def test_shininess_is_clamped(self):
        # Material order in shininess.mtl: 250, -5, 64, 128, 0.
        got = [c.values()[2] for c in self.frames("shininess")[0]
               if c.name == "glMaterialf" and c.values()[1] == "GL_SHININESS"]
        self.assertEqual(got, [128, 0, 64, 128, 0])


if __name__ == "__main__":
    unittest.main()
