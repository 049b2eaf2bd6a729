"""Trackball and zoom, driven with real pointer events and read back from the trace.

A left release folds the drag into the accumulated matrix with a glGetFloatv;
those folds mark the steps of each scenario in the trace (split_at_folds)."""

import math
import os
import unittest

import harness
from test_frame import IDENTITY, camera_distance, f32, same

FRAME_OBJ = os.path.join(harness.DATA, "frame.obj")
D = camera_distance(4, 2)


def degrees(radians):
    return f32(f32(radians) * 180.0 / 3.14159)


def rotation(deg, axis):
    """Column-major matrix of a turn by deg degrees about a unit axis."""
    a = math.radians(deg)
    c, s = math.cos(a), math.sin(a)
    x, y, z = axis
    rows = [[c + x * x * (1 - c), x * y * (1 - c) - z * s, x * z * (1 - c) + y * s, 0],
            [y * x * (1 - c) + z * s, c + y * y * (1 - c), y * z * (1 - c) - x * s, 0],
            [z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c), 0],
            [0, 0, 0, 1]]
    return [rows[r][col] for col in range(4) for r in range(4)]


def numbers(value):
    if isinstance(value, list):
        for v in value:
            yield from numbers(v)
    elif isinstance(value, float):
        yield value


def first(frame, name):
    return next(c for c in harness.display_part(frame) if c.name == name)


def matrix(frame):
    """The accumulated rotation a frame multiplies by, right after its glRotatef."""
    calls = harness.gl_only(harness.display_part(frame))
    i = next(i for i, c in enumerate(calls) if c.name == "glRotatef")
    assert calls[i + 1].name == "glMultMatrixf", calls[i + 1]
    return calls[i + 1].arg("m")


def fold(frame):
    """The calls of a left release that sit at the head of frame."""
    head = frame[:len(frame) - len(harness.display_part(frame))]
    return [c for c in harness.gl_only(head) if c.name != "glViewport"]


class Mouse(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)

    def run_viewer(self, name, script):
        with harness.Viewer(self.x, [FRAME_OBJ], name) as app:
            script(app)
            app.key("q")
        self.assertEqual(app.returncode, 0)
        return app

    def test_left_drag_turns_and_folds(self):
        def script(app):
            app.drag(1, (400, 300), (800, 300))        # 90 degrees to the right
            app.drag(1, (200, 200))                    # a click without motion
        app = self.run_viewer("rotate", script)
        groups = harness.split_at_folds(app.frames())
        self.assertEqual(len(groups), 3)
        angle = degrees(math.acos(0))

        # During the drag: the turn about +y ahead of the (still identity) matrix.
        drag = groups[0][-1]
        self.assertTrue(same(first(drag, "glRotatef").values(), [angle, 0, 1, 0], 1e-6))
        self.assertEqual(matrix(drag), IDENTITY)

        # The release: the same turn times the old matrix, read back from GL.
        calls = fold(groups[1][0])
        self.assertEqual([c.name for c in calls],
                         ["glMatrixMode", "glLoadIdentity", "glRotatef", "glMultMatrixf",
                          "glGetFloatv"])
        self.assertEqual(calls[0].values(), ["GL_MODELVIEW"])
        self.assertEqual(calls[2].values(), first(drag, "glRotatef").values())
        self.assertEqual(calls[3].values(), [IDENTITY])
        folded = calls[4].arg("params")
        self.assertTrue(same(folded, rotation(angle, (0, 1, 0)), 1e-6), folded)

        # Afterwards the drag part is empty, the axis stays and the picture holds.
        after = groups[1][-1]
        self.assertEqual(first(after, "glRotatef").values(), [0, 0, 1, 0])
        self.assertEqual(matrix(after), folded)

        # The click folds the identity: nothing changes.
        click = fold(groups[2][0])
        self.assertEqual(click[2].values(), [0, 0, 1, 0])
        self.assertEqual(click[4].arg("params"), folded)
        last = groups[2][-1]
        self.assertEqual(first(last, "glRotatef").values(), [0, 0, 1, 0])
        self.assertEqual(matrix(last), folded)

    def test_right_drag_zooms(self):
        # (pointer target after a right press at (400, 300), zoom afterwards)
        table = [((400, 0), 2.0), ((400, 600), 1.0), ((100, 300), 1.0),
                 ((400, 450), f32(2 ** -0.5))]

        def script(app):
            for target, _ in table:
                app.drag(3, (400, 300), target)
                app.drag(1, (400, 300))   # a left click marks the step in the trace
        app = self.run_viewer("zoom", script)
        groups = harness.split_at_folds(app.frames())
        self.assertEqual(len(groups), len(table) + 1)
        for (target, zoom), group in zip(table, groups[1:]):
            with self.subTest(target=target):
                frame = group[0]
                z = first(frame, "glTranslated").values()[2]
                self.assertTrue(same(z, -f32(D * zoom), 1e-14), (z, -D * zoom))
                # Zoom moves the camera only: the light stays at distance d.
                light = [c for c in harness.display_part(frame)
                         if c.name == "glLightfv" and c.values()[1] == "GL_POSITION"]
                self.assertTrue(same(light[0].values()[2], [0, 0, D, 1], 1e-6))
                # and the zoom does not touch the rotation.
                self.assertEqual(matrix(frame), IDENTITY)

    def test_both_buttons_share_one_anchor(self):
        def script(app):
            app.move(400, 300)
            app.press(1)
            app.move(600, 300)
            app.press(3)              # the right press moves the anchor to x = 600
            app.move(800, 300)        # turns from there; the rotation wins over the zoom
            app.release(1)            # fold
            app.move(800, 0)          # zooms again, from the right press's y
            app.release(3)
            app.drag(1, (400, 300))   # a click marks the end
        app = self.run_viewer("both", script)
        groups = harness.split_at_folds(app.frames())
        self.assertEqual(len(groups), 3)
        held = groups[0][-1]
        self.assertTrue(same(first(held, "glRotatef").values(),
                             [degrees(math.acos(f32(0.5))), 0, 1, 0], 1e-6))
        self.assertTrue(same(first(held, "glTranslated").values(), [0, 0, -D], 1e-14))
        zoomed = groups[2][0]
        self.assertTrue(same(first(zoomed, "glTranslated").values(), [0, 0, -2 * D], 1e-14))

    def test_resize_follows_the_window(self):
        # The reshape callback sets the viewport, the projection takes the new
        # aspect and the pointer is mapped on the new size.
        def script(app):
            app.xdotool("windowsize", app.window, 1000, 600)
            app.move(400, 300)
            app.drag(1, (400, 300), (900, 300))
        app = self.run_viewer("resize", script)
        calls = harness.gl_only(app.calls())
        self.assertIn([0, 0, 1000, 600], [c.values() for c in calls if c.name == "glViewport"])
        groups = harness.split_at_folds(app.frames())
        projections = [first(fr, "glMultMatrixd").values()[0] for fr in app.frames()]
        self.assertTrue(same(projections[0][0], projections[0][5] / f32(800.0 / 600.0), 1e-6))
        self.assertTrue(same(projections[-1][0], projections[-1][5] / f32(1000.0 / 600.0), 1e-6))
        # Of 1000 pixels, x = 400 maps to -0.2 and x = 900 to 0.8.
        start, end = (-0.2, 0, math.sqrt(0.96)), (0.8, 0, 0.6)
        angle = math.acos(sum(a * b for a, b in zip(start, end)))
        turn = first(groups[0][-1], "glRotatef").values()
        self.assertTrue(same(turn, [degrees(angle), 0, 1, 0], 1e-5), turn)

    def test_middle_button_changes_nothing(self):
        def script(app):
            app.drag(2, (400, 300), (700, 100), (100, 500))
        app = self.run_viewer("middle", script)
        frames = app.frames()
        self.assertGreater(len(frames), 1)   # it still asks for redraws
        shown = [[c.values() for c in harness.display_part(fr)[:-1]] for fr in frames]
        for s in shown[1:]:
            self.assertEqual(s, shown[0])

    def test_degenerate_drags_stay_finite(self):
        # (press, motions, angle at the end, axis at the end); the axis of a
        # degenerate motion is the one before it.
        table = [
            ((400, 300), [(600, 300), (400, 300)], 0, (0, 1, 0)),  # back on the anchor
            ((0, 300), [(800, 300)], 0, (0, 1, 0)),                 # opposite rim points
            # A 1-pixel step near the rim whose cosine rounds to just above 1 in floats.
            ((1, 264), [(2, 264)], 0, (0, 0, -1)),
        ]

        def script(app):
            for press, motions, _, _ in table:
                app.drag(1, press, *motions)
        app = self.run_viewer("degenerate", script)
        for c in app.calls():
            for v in numbers([v for _, v in c.args]):
                self.assertTrue(math.isfinite(v), "non-finite value in %r" % c)
        groups = harness.split_at_folds(app.frames())
        self.assertEqual(len(groups), len(table) + 1)
        for (press, _, angle, axis), group in zip(table, groups):
            with self.subTest(press=press):
                turn = first(group[-1], "glRotatef").values()
                self.assertTrue(same(turn, [angle] + list(axis), 1e-6), turn)
        self.assertTrue(same(matrix(groups[-1][-1]), IDENTITY, 1e-6))


if __name__ == "__main__":
    unittest.main()
