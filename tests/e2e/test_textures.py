"""Texture upload at start-up, as the trace and the screen show it."""

import math
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

import harness

TEXTURES = os.path.join(harness.DATA, "textures")
FORMATS_OBJ = os.path.join(TEXTURES, "formats.obj")
QUAD_OBJ = os.path.join(TEXTURES, "quad.obj")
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
    # CMYK comes as RGB: 30 wide, so widened to 4 bytes a pixel.
    ("cmyk", ("GL_RGBA8", "GL_RGBA", 30, 10, 4)),
    ("plain", None),
    ("missing", None),
    # A PNG under a .jpg name: the signature decides.
    ("notjpeg", ("GL_RGB8", "GL_RGB", 8, 8, 3)),
    ("corrupt", None),
]

# Colours of quadrants.jpg by image quadrant (top/bottom, left/right).
IMAGE = {("top", "left"): "red", ("top", "right"): "green",
         ("bottom", "left"): "blue", ("bottom", "right"): "yellow"}

# OBJ puts v = 0 at the image's bottom: the square of quad.obj, with (0, 0)
# at its lower left, shows the image upright.
UPRIGHT = {(0, 0): IMAGE[("bottom", "left")], (1, 0): IMAGE[("bottom", "right")],
           (0, 1): IMAGE[("top", "left")], (1, 1): IMAGE[("top", "right")]}

RGB = {"red": (255, 0, 0), "green": (0, 255, 0), "blue": (0, 0, 255), "yellow": (255, 255, 0)}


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


def quad_point(image, s, t):
    """The picture's pixel at texture coordinate (s, t) of quad.obj's square."""
    return image.pixel(*window_point(-1 + 2 * s, -1 + 2 * t, 2, 0))


def quad_corner_colours(image):
    """Colours near the corners of the square of quad.obj, by the texture
    coordinate drawn there."""
    # 15 % in from the corner: well inside one quadrant of the image.
    return {(s, t): colour(quad_point(image, 0.15 + 0.7 * s, 0.15 + 0.7 * t))
            for s in (0, 1) for t in (0, 1)}


def png(width, height, pixel, colour_type, depth=8, palette=None, trns=None, adam7=False):
    """A PNG file's bytes; pixel(x, y) gives the samples of the file's channels."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]

    def row(xs, y):
        samples = [v for x in xs for v in pixel(x, y)]
        assert len(samples) == len(xs) * channels
        if depth == 16:
            return b"".join(struct.pack(">H", v) for v in samples)
        if depth == 8:
            return bytes(samples)
        out, acc, bits = bytearray(), 0, 0
        for v in samples:
            acc, bits = (acc << depth) | v, bits + depth
            if bits == 8:
                out.append(acc)
                acc, bits = 0, 0
        if bits:
            out.append(acc << (8 - bits))
        return bytes(out)

    # Adam7's passes as (first column, first row, column step, row step).
    passes = ([(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
               (0, 1, 1, 2)] if adam7 else [(0, 0, 1, 1)])
    raw = b""
    for x0, y0, dx, dy in passes:
        xs = list(range(x0, width, dx))
        if xs:
            for y in range(y0, height, dy):
                raw += b"\0" + row(xs, y)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))

    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth,
                                                           colour_type, 0, 0, int(adam7)))
    if palette:
        out += chunk(b"PLTE", bytes(c for rgb in palette for c in rgb))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    return out + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def image_quadrant(x, y, width, height):
    return ("top" if y < (height + 1) // 2 else "bottom",
            "left" if x < (width + 1) // 2 else "right")


def quadrants_png(kind, width=16, height=12):
    """quadrants.jpg's picture as a PNG of one kind: (bytes, GL upload)."""
    names = ["red", "green", "blue", "yellow"]

    def name(x, y):
        return IMAGE[image_quadrant(x, y, width, height)]

    def scaled(x, y, full):
        return tuple(c * full // 255 for c in RGB[name(x, y)])

    upload_3 = ("GL_RGB8", "GL_RGB", 3) if (3 * width) % 4 == 0 else ("GL_RGBA8", "GL_RGBA", 4)
    rgba = ("GL_RGBA8", "GL_RGBA", 4)
    if kind == "rgb8":
        return png(width, height, lambda x, y: scaled(x, y, 255), 2), upload_3
    if kind == "rgb16":
        return png(width, height, lambda x, y: scaled(x, y, 65535), 2, depth=16), upload_3
    if kind == "rgba8":
        # Alpha 0 in one corner: uploaded, yet shown opaque with blending off.
        return png(width, height, lambda x, y: scaled(x, y, 255) + ((0,) if (x, y) == (0, 0)
                                                                    else (255,)), 6), rgba
    if kind == "palette2 tRNS":
        return png(width, height, lambda x, y: (names.index(name(x, y)),), 3, depth=2,
                   palette=[RGB[n] for n in names], trns=bytes([255, 200, 255, 255])), rgba
    if kind == "palette4":
        return png(width, height, lambda x, y: (names.index(name(x, y)),), 3, depth=4,
                   palette=[RGB[n] for n in names]), upload_3
    if kind == "rgb8 Adam7":
        return png(width, height, lambda x, y: scaled(x, y, 255), 2, adam7=True), upload_3
    raise ValueError(kind)


PNG_KINDS = ["rgb8", "rgb16", "rgba8", "palette2 tRNS", "palette4", "rgb8 Adam7"]


def textured_quad(folder, textures, faces=None):
    """Writes quad.obj's square to folder with one white material per texture
    name (material i named m<i>) and returns the model's path. faces: the
    material of each quarter of the square (lower left, lower right, upper
    left, upper right), each with its quarter of the texture; by default the
    whole square in m0."""
    mtl = []
    for i, name in enumerate(textures):
        mtl += ["newmtl m%d" % i, "Ka 1 1 1", "Kd 1 1 1", "Ks 0 0 0", "Ns 10"]
        if name:
            mtl.append("map_Kd " + name)
    with open(os.path.join(folder, "quad.mtl"), "w") as f:
        f.write("\n".join(mtl) + "\n")
    obj = ["mtllib quad.mtl"]
    if faces is None:
        obj += ["v -1 -1 0", "v 1 -1 0", "v 1 1 0", "v -1 1 0",
                "vt 0 0", "vt 1 0", "vt 1 1", "vt 0 1", "usemtl m0", "f 1/1 2/2 3/3 4/4"]
    else:
        for y in range(3):
            for x in range(3):
                obj += ["v %d %d 0" % (x - 1, y - 1), "vt %g %g" % (x / 2, y / 2)]
        for k, material in enumerate(faces):
            x, y = k % 2, k // 2
            a = 1 + x + 3 * y
            obj += ["usemtl " + material,
                    "f %d/%d %d/%d %d/%d %d/%d" % (a, a, a + 1, a + 1, a + 4, a + 4, a + 3, a + 3)]
    path = os.path.join(folder, "quad.obj")
    with open(path, "w") as f:
        f.write("\n".join(obj) + "\n")
    return path


class Textures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="plexa-textures-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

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

        # The material without a texture says nothing; each failure says why.
        self.assertEqual(app.stdout.splitlines(), [
            FORMATS_OBJ,
            "Failed to load %s: No such file or directory" % os.path.join(TEXTURES, "missing.jpg"),
            "Failed to load %s: libjpeg: JPEG datastream contains no image"
            % os.path.join(TEXTURES, "corrupt.jpg")])

    def test_image_top_is_at_t_1(self):
        app, image = self.run_viewer(QUAD_OBJ, "quad")
        self.assertEqual(quad_corner_colours(image), UPRIGHT)
        _, calls = start_up(app.calls())
        self.assertEqual([c.name for c in calls if c.name == "glTexImage2D"], ["glTexImage2D"])
        self.assertEqual(app.stdout.splitlines(), [QUAD_OBJ])
        self.assertEqual(own_stderr(app), [])

    def test_halves_stay_top_and_bottom(self):
        # Top half red, bottom half blue, as JPEG and PNG; t grows upwards on
        # the screen, so red must be above blue.
        subprocess.run(["convert", "-size", "24x12", "xc:red", "-size", "24x12", "xc:blue",
                        "-append", "-quality", "95", os.path.join(self.tmp, "halves.jpg")],
                       check=True)
        with open(os.path.join(self.tmp, "halves.png"), "wb") as f:
            f.write(png(24, 24, lambda x, y: (255, 0, 0) if y < 12 else (0, 0, 255), 2))
        for name in ("halves.jpg", "halves.png"):
            with self.subTest(texture=name):
                obj = textured_quad(self.tmp, [name])
                app, image = self.run_viewer(obj, name.replace(".", "-"))
                self.assertEqual(app.stdout.splitlines(), [obj])
                top = [colour(quad_point(image, s, 0.9)) for s in (0.1, 0.5, 0.9)]
                bottom = [colour(quad_point(image, s, 0.1)) for s in (0.1, 0.5, 0.9)]
                self.assertEqual((top, bottom), (["red"] * 3, ["blue"] * 3))

    def test_png_kinds_upload_and_show_upright(self):
        for kind in PNG_KINDS:
            with self.subTest(kind=kind):
                data, (internal, fmt, channels) = quadrants_png(kind)
                # A name that does not say PNG: the signature decides.
                with open(os.path.join(self.tmp, "tex.img"), "wb") as f:
                    f.write(data)
                obj = textured_quad(self.tmp, ["tex.img"])
                app, image = self.run_viewer(obj, "png-" + kind.replace(" ", "-"))
                self.assertEqual(app.stdout.splitlines(), [obj])
                self.assertEqual(quad_corner_colours(image), UPRIGHT)
                _, calls = start_up(app.calls())
                uploads = [c for c in calls if c.name == "glTexImage2D"]
                self.assertEqual(len(uploads), 1)
                self.assertEqual([uploads[0].arg(k) for k in ("internalformat", "width",
                                                              "height", "format", "pixels")],
                                 [internal, 16, 12, fmt, "blob(%d)" % (16 * 12 * channels)])

    def test_cmyk_shows_its_colour(self):
        # cmyk.jpg is orange (255, 165, 0) in Adobe's inverted CMYK.
        shutil.copy(os.path.join(TEXTURES, "cmyk.jpg"), self.tmp)
        app, image = self.run_viewer(textured_quad(self.tmp, ["cmyk.jpg"]), "cmyk")
        r, g, b = quad_point(image, 0.5, 0.5)
        self.assertGreater(r, 150, (r, g, b))
        self.assertTrue(0.5 * r < g < 0.8 * r and b < 0.15 * r, (r, g, b))

    def test_materials_naming_one_file_share_its_texture(self):
        shutil.copy(QUADRANTS_JPG, os.path.join(self.tmp, "atlas.jpg"))
        os.link(os.path.join(self.tmp, "atlas.jpg"), os.path.join(self.tmp, "hard.jpg"))
        os.mkdir(os.path.join(self.tmp, "sub"))
        with open(os.path.join(self.tmp, "other.png"), "wb") as f:
            f.write(quadrants_png("rgb8")[0])
        # Four quarters in four materials, each naming atlas.jpg its own way;
        # m4 names another file, m5 none, m6 the atlas again.
        textures = ["atlas.jpg", "./atlas.jpg", "sub/../atlas.jpg", "hard.jpg", "other.png", "",
                    "atlas.jpg"]
        obj = textured_quad(self.tmp, textures, faces=["m0", "m1", "m2", "m3"])
        app, image = self.run_viewer(obj, "shared")
        self.assertEqual(app.stdout.splitlines(), [obj])
        self.assertEqual(quad_corner_colours(image), UPRIGHT)

        names, calls = start_up(app.calls())
        self.assertEqual(len(names), len(textures))
        uploads = [c for c in calls if c.name == "glTexImage2D"]
        self.assertEqual([(u.arg("width"), u.arg("height")) for u in uploads], [(66, 66), (16, 12)])
        self.assertEqual(calls_for(calls, names[0])[1], uploads[0])
        self.assertEqual(calls_for(calls, names[4])[1], uploads[1])
        # Every quarter is drawn from the first material's texture object.
        frame = harness.display_part(app.frames()[-1])
        bound = {int(c.arg("texture")) for c in frame if c.name == "glBindTexture"}
        self.assertEqual(bound, {names[0]})
        # The names no material holds are given back.
        deleted = [n for c in calls if c.name == "glDeleteTextures"
                   for n in numbers(c.arg("textures"))]
        self.assertEqual(sorted(deleted), sorted(set(names) - {names[0], names[4], names[5]}))

    def test_each_refusal_says_why(self):
        with open(QUADRANTS_JPG, "rb") as f:
            jpeg = f.read()
        sof = jpeg.index(b"\xff\xc0")
        good_png = quadrants_png("rgb8")[0]
        # A progressive JPEG with its last scan repeated, as an attacker
        # would make one that decodes for ever.
        progressive = os.path.join(self.tmp, "progressive.jpg")
        subprocess.run(["convert", "-size", "16x16", "xc:red", "-interlace", "JPEG", progressive],
                       check=True)
        with open(progressive, "rb") as f:
            p = f.read()
        last_scan = p.rindex(b"\xff\xda")
        many_scans = p[:-2] + p[last_scan:-2] * 600 + p[-2:]

        files = [  # (name, bytes or a maker, reason)
            ("missing.png", None, "No such file or directory"),
            ("folder.jpg", os.mkdir, "not a regular file"),
            ("fifo.png", os.mkfifo, "not a regular file"),
            ("empty.png", b"", "empty file"),
            ("text.jpg", b"map_Kd is not an image\n", "not a JPEG or PNG file"),
            ("cut.png", good_png[:len(good_png) // 2], "libpng: Read Error"),
            ("scans.jpg", many_scans, "too many scans: more than 500"),
            ("huge.jpg", jpeg[:sof + 5] + (60000).to_bytes(2, "big") * 2 + jpeg[sof + 9:],
             "claims 60000 x 60000 pixels, more than its %d bytes can hold" % len(jpeg)),
            ("bad\x1b[2J.jpg", b"x", "not a JPEG or PNG file"),
        ]
        for name, content, _ in files:
            path = os.path.join(self.tmp, name)
            if callable(content):
                content(path)
            elif content is not None:
                with open(path, "wb") as f:
                    f.write(content)
        shutil.copy(QUADRANTS_JPG, self.tmp)
        obj = textured_quad(self.tmp, ["quadrants.jpg"] + [n for n, _, _ in files]
                            + [n for n, _, _ in files])
        app, image = self.run_viewer(obj, "refusals")
        shown = lambda n: os.path.join(self.tmp, n).replace("\x1b", "\\x1b")
        self.assertEqual(app.stdout.splitlines(),
                         [obj] + ["Failed to load %s: %s" % (shown(n), why) for n, _, why in files])
        self.assertEqual(quad_corner_colours(image), UPRIGHT)
        _, calls = start_up(app.calls())
        self.assertEqual(len([c for c in calls if c.name == "glTexImage2D"]), 1)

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

        # (material, declared width, height, uploaded size or None): a few
        # hundred bytes declaring gigabytes must be skipped, not allocated;
        # a side over the limit is decoded at half size.
        cases = [("huge", 60000, 60000, None), ("wide", limit + 1, 8, ((limit + 2) // 2, 4)),
                 ("tall", 8, limit + 1, (4, (limit + 2) // 2)), ("edge", limit, 8, (limit, 8))]
        for material, w, h, _ in cases:
            with open(os.path.join(self.tmp, material + ".jpg"), "wb") as f:
                f.write(declared(w, h))
        shutil.copy(QUADRANTS_JPG, self.tmp)
        obj = textured_quad(self.tmp, ["quadrants.jpg"] + [m + ".jpg" for m, _, _, _ in cases])

        app, image = self.run_viewer(obj, "large")
        names, calls = start_up(app.calls())
        self.assertEqual(len(names), len(cases) + 1)
        for (material, w, h, uploaded), name in zip(cases, names[1:]):
            with self.subTest(material=material):
                mine = [c for c in calls_for(calls, name) if c.name == "glTexImage2D"]
                self.assertEqual(len(mine), 1 if uploaded else 0)
                if uploaded:
                    self.assertEqual((mine[0].arg("width"), mine[0].arg("height")), uploaded)
        self.assertEqual(app.stdout.splitlines(), [
            obj, "Failed to load %s: claims 60000 x 60000 pixels, more than its %d bytes can hold"
            % (os.path.join(self.tmp, "huge.jpg"), len(jpeg))])
        self.assertEqual(quad_corner_colours(image), UPRIGHT)


if __name__ == "__main__":
    unittest.main()
