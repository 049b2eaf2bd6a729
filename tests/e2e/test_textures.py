"""Texture upload at start-up, as the trace and the screen show it."""

import math
import os
import shutil
import struct
import tempfile
import unittest

import harness

TEXTURES = os.path.join(harness.DATA, "textures")
FORMATS_OBJ = os.path.join(TEXTURES, "formats.obj")
QUAD_OBJ = os.path.join(TEXTURES, "quad.obj")
MIXED_OBJ = os.path.join(TEXTURES, "mixed.obj")
QUADRANTS_JPG = os.path.join(TEXTURES, "quadrants.jpg")

PARAMETERS = [
    ("glTexParameteri", ["GL_TEXTURE_2D", "GL_TEXTURE_MAG_FILTER", "GL_LINEAR"]),
    ("glTexParameteri", ["GL_TEXTURE_2D", "GL_TEXTURE_MIN_FILTER", "GL_LINEAR"]),
    ("glTexEnvf", ["GL_TEXTURE_ENV", "GL_TEXTURE_ENV_MODE", "GL_MODULATE"]),
    ("glTexParameteri", ["GL_TEXTURE_2D", "GL_TEXTURE_WRAP_S", "GL_REPEAT"]),
    ("glTexParameteri", ["GL_TEXTURE_2D", "GL_TEXTURE_WRAP_T", "GL_REPEAT"]),
]

# formats.mtl in material order: (material, upload or None) where an upload
# is (internal format, format, width, height, bytes per pixel).
FORMATS = [
    ("rgb640", ("GL_RGB8", "GL_RGB", 640, 8, 3)),
    ("rgb641", ("GL_RGBA8", "GL_RGBA", 641, 8, 4)),
    ("rgb642", ("GL_RGBA8", "GL_RGBA", 642, 8, 4)),
    ("rgb1", ("GL_RGBA8", "GL_RGBA", 1, 1, 4)),
    ("grey64", ("GL_RGB8", "GL_RGB", 64, 16, 3)),
    ("grey62", ("GL_RGBA8", "GL_RGBA", 62, 16, 4)),
    ("cmyk", ("GL_RGBA8", "GL_RGBA", 30, 10, 4)),
    ("plain", None),
    ("missing", None),
    ("notjpeg", None),
    ("corrupt", None),
]

# Colours of quadrants.jpg by image quadrant (top/bottom, left/right).
IMAGE = {("top", "left"): "red", ("top", "right"): "green",
         ("bottom", "left"): "blue", ("bottom", "right"): "yellow"}


def own_stderr(app):
    return [l for l in app.stderr.splitlines() if not l.startswith("apitrace:")]


def numbers(value):
    """An output array from the trace: "&n" for one element, a list for more."""
    if isinstance(value, list):
        return [int(v) for v in value]
    if isinstance(value, str) and value.startswith("&"):
        return [int(float(value[1:]))]
    return [int(value)]


def start_up(calls):
    """The texture names and the calls from glGenTextures to the first frame."""
    for i, c in enumerate(calls):
        if c.name == "glGenTextures":
            rest = calls[i + 1:]
            end = next((j for j, d in enumerate(rest) if d.name == "glClear"), len(rest))
            return numbers(c.arg("textures")), harness.gl_only(rest[:end])
    return [], []


TEXTURE_CALLS = ("glTexImage2D", "glTexParameteri", "glTexEnvf")


def calls_for(calls, name):
    """Each binding of texture name with the texture calls that follow it."""
    out, inside = [], False
    for c in calls:
        if c.name == "glBindTexture":
            inside = int(c.arg("texture")) == name
        elif c.name not in TEXTURE_CALLS:
            inside = False
        if inside:
            out.append(c)
    return out


def colour(rgb):
    """Names a lit, textured colour by its strong channels; the others must
    be weak, so blends and grey count as none."""
    strong = tuple(c > 140 for c in rgb)
    names = {(True, False, False): "red", (False, True, False): "green",
             (False, False, True): "blue", (True, True, False): "yellow"}
    weak_rest = all(c < 90 for c, s in zip(rgb, strong) if not s)
    return names.get(strong, "other") if weak_rest else "other %r" % (rgb,)


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def window_point(x, y, ydim, zdim):
    """Window pixel (left, top origin) of model point (x, y, 0) for a model
    centred on the origin, as the viewer frames it at zoom 1."""
    d = f32((f32(ydim) / 2) / 0.3639699003637574 * 1.1 + f32(zdim) / 2)
    f = 1 / math.tan(math.radians(40.0) / 2)
    aspect = 800.0 / 600.0
    ndc_x = f / aspect * x / d
    ndc_y = f * y / d
    return int(round(400 + 400 * ndc_x)), int(round(300 - 300 * ndc_y))


def quad_corner_colours(image):
    """Colours near the corners of the square of quad.obj, by the texture
    coordinate drawn there."""
    seen = {}
    for s in (0, 1):
        for t in (0, 1):
            # 15 % in from the corner: well inside one quadrant of the image.
            x = -1 + 2 * (0.15 + 0.7 * s)
            y = -1 + 2 * (0.15 + 0.7 * t)
            px, py = window_point(x, y, 2, 0)
            seen[(s, t)] = colour(image.pixel(px, py))
    return seen


class Textures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = harness.XServer().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="plexa-textures-")

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_viewer(self, obj, name):
        with harness.Viewer(self.x, [obj], name) as app:
            self.assertIsNotNone(app.window, "no window: %s" % app.proc.poll())
            self.assertTrue(app.alive())
            image = app.screenshot("start")
            app.key("q")
        self.assertEqual(app.returncode, 0)
        return app, image

    def test_upload_of_each_format(self):
        app, _ = self.run_viewer(FORMATS_OBJ, "formats")
        names, calls = start_up(app.calls())
        self.assertEqual(len(names), len(FORMATS))
        for (material, upload), name in zip(FORMATS, names):
            with self.subTest(material=material):
                mine = calls_for(calls, name)
                if upload is None:
                    self.assertEqual(mine, [], "a failed load must leave the texture alone")
                    continue
                internal, fmt, width, height, channels = upload
                got = [(c.name, c.values()) for c in mine]
                self.assertEqual(got[0], ("glBindTexture", ["GL_TEXTURE_2D", float(name)]))
                self.assertEqual(got[1][0], "glTexImage2D")
                image = mine[1]
                self.assertEqual(
                    [image.arg(k) for k in ("target", "level", "internalformat", "width",
                                            "height", "border", "format", "type")],
                    ["GL_TEXTURE_2D", 0, internal, width, height, 0, fmt, "GL_UNSIGNED_BYTE"])
                self.assertEqual(image.arg("pixels"), "blob(%d)" % (width * height * channels))
                self.assertEqual(got[2:], [(n, [float(v) if isinstance(v, int) else v
                                                for v in a]) for n, a in PARAMETERS])

        out = app.stdout.splitlines()
        self.assertEqual(out, [FORMATS_OBJ, "Failed to load ",
                               "Failed to load " + os.path.join(TEXTURES, "missing.jpg"),
                               "Failed to load " + os.path.join(TEXTURES, "notjpeg.jpg"),
                               "Failed to load " + os.path.join(TEXTURES, "corrupt.jpg")])
        err = own_stderr(app)
        self.assertIn("Error reading JPEG file " + os.path.join(TEXTURES, "missing.jpg"), err)
        self.assertTrue(any(l.startswith("Not a JPEG file") for l in err), err)

    def test_top_left_of_the_image_is_texture_origin(self):
        app, image = self.run_viewer(QUAD_OBJ, "quad")
        # quad.obj puts (0, 0) at the lower left of the square and t grows upwards.
        self.assertEqual(quad_corner_colours(image), {
            (0, 0): IMAGE[("top", "left")], (1, 0): IMAGE[("top", "right")],
            (0, 1): IMAGE[("bottom", "left")], (1, 1): IMAGE[("bottom", "right")]})
        _, calls = start_up(app.calls())
        self.assertEqual([c.name for c in calls if c.name == "glTexImage2D"], ["glTexImage2D"])
        self.assertEqual(app.stdout.splitlines(), [QUAD_OBJ])
        self.assertEqual(own_stderr(app), [])

    def test_bad_textures_among_good_ones(self):
        app, image = self.run_viewer(MIXED_OBJ, "mixed")
        self.assertEqual(app.stdout.splitlines(), [
            MIXED_OBJ,
            "Failed to load " + os.path.join(TEXTURES, "missing.jpg"),
            "Failed to load " + os.path.join(TEXTURES, "corrupt.jpg")])
        self.assertIn("Error reading JPEG file " + os.path.join(TEXTURES, "missing.jpg"),
                      own_stderr(app))
        names, calls = start_up(app.calls())
        self.assertEqual(len(names), 3)
        uploads = [c for c in calls if c.name == "glTexImage2D"]
        self.assertEqual(len(uploads), 1)
        self.assertEqual(calls_for(calls, names[2])[1], uploads[0])
        self.assertEqual(set(quad_corner_colours(image).values()),
                         {"red", "green", "blue", "yellow"})

    def test_images_larger_than_gl_takes(self):
        # The limit of this GL, from a run that loads a texture.
        app, _ = self.run_viewer(QUAD_OBJ, "limit")
        limit = [numbers(c.arg("params"))[0] for c in app.calls() if c.name == "glGetIntegerv"
                 and c.arg("pname") == "GL_MAX_TEXTURE_SIZE"]
        self.assertTrue(limit)
        limit = limit[0]

        with open(QUADRANTS_JPG, "rb") as f:
            jpeg = f.read()
        sof = jpeg.index(b"\xff\xc0")

        def declared(width, height):
            return (jpeg[:sof + 5] + height.to_bytes(2, "big") + width.to_bytes(2, "big")
                    + jpeg[sof + 9:])

        # (material, declared width, height, uploaded): a few hundred bytes
        # declaring gigabytes must be skipped, not allocated.
        cases = [("huge", 60000, 60000, False), ("wide", limit + 1, 8, False),
                 ("tall", 8, limit + 1, False), ("edge", limit, 8, True)]
        mtl = []
        for material, w, h, _ in cases:
            with open(os.path.join(self.tmp, material + ".jpg"), "wb") as f:
                f.write(declared(w, h))
            mtl += ["newmtl " + material, "map_Kd " + material + ".jpg"]
        mtl += ["newmtl valid", "Ka 1 1 1", "Kd 1 1 1", "Ks 0 0 0", "map_Kd quadrants.jpg"]
        shutil.copy(QUADRANTS_JPG, self.tmp)
        with open(os.path.join(self.tmp, "large.mtl"), "w") as f:
            f.write("\n".join(mtl) + "\n")
        with open(QUAD_OBJ) as src, open(os.path.join(self.tmp, "large.obj"), "w") as f:
            f.write(src.read().replace("quad.mtl", "large.mtl").replace("quadrants", "valid"))
        obj = os.path.join(self.tmp, "large.obj")

        app, image = self.run_viewer(obj, "large")
        names, calls = start_up(app.calls())
        self.assertEqual(len(names), len(cases) + 1)
        failed = []
        for (material, w, h, uploaded), name in zip(cases, names):
            with self.subTest(material=material):
                mine = [c for c in calls_for(calls, name) if c.name == "glTexImage2D"]
                self.assertEqual(len(mine), 1 if uploaded else 0)
                if uploaded:
                    self.assertEqual((mine[0].arg("width"), mine[0].arg("height")), (w, h))
                else:
                    failed.append("Failed to load " + os.path.join(self.tmp, material + ".jpg"))
        self.assertEqual(app.stdout.splitlines(), [obj] + failed)
        self.assertEqual(set(quad_corner_colours(image).values()),
                         {"red", "green", "blue", "yellow"})


if __name__ == "__main__":
    unittest.main()
