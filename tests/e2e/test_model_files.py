"""Models that are not OBJ text: refused before any window opens, or, for a
gzip stream from a file or a pipe, read decompressed."""

import bz2
import gzip
import lzma
import os
import shutil
import subprocess
import tempfile
import threading
import unittest
import zipfile

import harness

FRAME_OBJ = os.path.join(harness.DATA, "frame.obj")
FRAME_MTL = os.path.join(harness.DATA, "frame.mtl")
CHECKER_JPG = os.path.join(harness.SOURCE_DIR, "data", "checker.jpg")
SCREENSHOT_PNG = os.path.join(harness.SOURCE_DIR, "data", "screenshot.png")


def frame_text():
    with open(FRAME_OBJ, "rb") as f:
        return f.read()


def scratch():
    d = tempfile.mkdtemp(prefix="plexa-files-")
    os.chmod(d, 0o755)
    return d


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def run_piped(data, display=None):
    """plexa reading /dev/stdin from a pipe that holds data."""
    return subprocess.run([harness.plexa_binary(), "/dev/stdin"], input=data,
                          env=harness.base_env(display), capture_output=True, timeout=20)


def fifo_writer(path, data):
    """A thread that writes data into the named pipe path once plexa opens it."""
    def write_all():
        with open(path, "wb") as w:
            w.write(data)
    t = threading.Thread(target=write_all, daemon=True)
    t.start()
    return t


class Refused(unittest.TestCase):
    """These run without a display: had plexa got as far as connecting, it
    would say it cannot."""

    @classmethod
    def setUpClass(cls):
        cls.dir = scratch()
        cls.addClassCleanup(shutil.rmtree, cls.dir)
        text = frame_text()
        packed = gzip.compress(text)
        cut = packed[:len(packed) // 2]
        flipped = bytearray(packed)
        flipped[len(packed) // 2] ^= 0x55
        zipped = os.path.join(cls.dir, "zipped.obj")
        with zipfile.ZipFile(zipped, "w") as z:
            z.write(FRAME_OBJ, "frame.obj")
        with open(zipped, "rb") as f:
            zip_bytes = f.read()
        with open(CHECKER_JPG, "rb") as f:
            jpeg = f.read()
        with open(SCREENSHOT_PNG, "rb") as f:
            png = f.read()
        nul = text[:100] + b"\0" + text[100:]
        # (file name, bytes, what the message says after "'PATH' ")
        cls.cases = [
            ("photo.obj", jpeg, "is not an OBJ text file (it looks like a JPEG image)"),
            ("picture.obj", png, "is not an OBJ text file (it looks like a PNG image)"),
            ("zipped.obj", zip_bytes, "is not an OBJ text file (it looks like a zip archive)"),
            ("model.obj.bz2", bz2.compress(text),
             "is not an OBJ text file (it looks like bzip2 data)"),
            ("model.obj.xz", lzma.compress(text),
             "is not an OBJ text file (it looks like xz data)"),
            ("model.obj.zst", b"\x28\xb5\x2f\xfd\x24\x05\x29\x00\x00v 1 2 3\n",
             "is not an OBJ text file (it looks like zstd data)"),
            ("utf16le.obj", b"\xff\xfe" + text.decode().encode("utf-16-le"),
             "is not an OBJ text file (it looks like UTF-16 text)"),
            ("utf16be.obj", b"\xfe\xff" + text.decode().encode("utf-16-be"),
             "is not an OBJ text file (it looks like UTF-16 text)"),
            ("nul.obj", nul, "is not an OBJ text file"),
            ("photo.obj.gz", gzip.compress(jpeg),
             "is not an OBJ text file (it looks like a JPEG image)"),
            ("cut.obj.gz", cut, None),
            ("corrupt.obj.gz", bytes(flipped), None),
        ]
        for name, data, _ in cls.cases:
            write(os.path.join(cls.dir, name), data)

    def expected(self, prog, path, says):
        if says is None:
            return "%s: cannot read '%s': corrupt gzip data\n" % (prog, path)
        return "%s: '%s' %s\n" % (prog, path, says)

    def test_files(self):
        prog = harness.plexa_binary()
        for name, _, says in self.cases:
            path = os.path.join(self.dir, name)
            with self.subTest(name=name):
                r = harness.run_plain([path])
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (1, "", self.expected(prog, path, says)))

    def test_pipes(self):
        prog = harness.plexa_binary()
        for name, data, says in self.cases:
            with self.subTest(name=name):
                r = run_piped(data)
                self.assertEqual((r.returncode, r.stdout, r.stderr.decode()),
                                 (1, b"", self.expected(prog, "/dev/stdin", says)))

    def test_no_window_even_with_a_display(self):
        with harness.XServer() as x:
            for name in ("photo.obj", "nul.obj", "corrupt.obj.gz"):
                with self.subTest(name=name):
                    with harness.Viewer(x, [os.path.join(self.dir, name)], "refused") as app:
                        self.assertIsNone(app.window)
                    self.assertEqual(app.returncode, 1)
                    self.assertFalse(os.path.exists(app.trace) and harness.gl_only(app.calls()))


def first_frame(app):
    """The first frame's display calls, GL's own, as (name, arguments)."""
    frames = app.frames()
    if not frames:
        return []
    return [(c.name, c.args) for c in harness.gl_only(harness.display_part(frames[0]))]


class Gzip(unittest.TestCase):
    """A gzip model draws as its text does, with its libraries found as for
    any model from the same place."""

    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)
        cls.dir = scratch()
        cls.addClassCleanup(shutil.rmtree, cls.dir)
        shutil.copy(FRAME_MTL, cls.dir)
        cls.plain = os.path.join(cls.dir, "frame.obj")
        shutil.copy(FRAME_OBJ, cls.plain)
        # Two members, as `gzip -c a >x; gzip -c b >>x` make: one model.
        text = frame_text()
        half = text.index(b"usemtl blue")
        cls.packed = gzip.compress(text[:half]) + gzip.compress(text[half:])
        cls.gz = write(os.path.join(cls.dir, "frame.obj.gz"), cls.packed)

    def view(self, path, label):
        with harness.Viewer(self.x, [path], label) as app:
            self.assertIsNotNone(app.window, "no window for " + path)
            app.key("q")
        self.assertEqual(app.returncode, 0)
        self.assertEqual(app.stdout.splitlines()[0], path)
        return app

    def test_file(self):
        plain = self.view(self.plain, "gzip-plain")
        packed = self.view(self.gz, "gzip-file")
        # The libraries beside it were read: nothing to say about them.
        self.assertEqual(packed.stdout.splitlines()[1:], plain.stdout.splitlines()[1:])
        self.assertNotIn("Cannot read", packed.stdout)
        frame = first_frame(packed)
        self.assertIn("glBegin", [name for name, _ in frame])
        self.assertEqual(frame, first_frame(plain))

    def test_pipe(self):
        # Libraries of a piped model are looked for in the current folder,
        # whether it is packed or not.
        runs = []
        for label, data in (("gzip-fifo-plain", frame_text()), ("gzip-fifo", self.packed)):
            d = scratch()
            self.addCleanup(shutil.rmtree, d)
            fifo = os.path.join(d, "model.obj.gz")
            os.mkfifo(fifo)
            writer = fifo_writer(fifo, data)
            runs.append(self.view(fifo, label))
            writer.join(timeout=20)
        plain, packed = runs
        self.assertIn("Cannot read material library 'frame.mtl' named on line 2", packed.stdout)
        self.assertEqual(packed.stdout.splitlines()[1:], plain.stdout.splitlines()[1:])
        frame = first_frame(packed)
        self.assertIn("glBegin", [name for name, _ in frame])
        self.assertEqual(frame, first_frame(plain))


class Libraries(unittest.TestCase):
    def test_a_library_that_is_no_text(self):
        # Libraries are never decompressed; one that is an image, binary or
        # packed is named, the rest of the model drawn.
        d = scratch()
        self.addCleanup(shutil.rmtree, d)
        shutil.copy(CHECKER_JPG, os.path.join(d, "photo.mtl"))
        with open(FRAME_MTL, "rb") as f:
            write(os.path.join(d, "packed.mtl"), gzip.compress(f.read()))
        write(os.path.join(d, "nul.mtl"), b"newmtl red\n\0Kd 1 0 0\n")
        model = write(os.path.join(d, "m.obj"),
                      b"mtllib photo.mtl\nmtllib packed.mtl\n\nmtllib nul.mtl\n"
                      b"v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n")
        with harness.XServer() as x:
            with harness.Viewer(x, [model], "libraries") as app:
                self.assertIsNotNone(app.window)
                app.key("q")
        self.assertEqual(app.returncode, 0)
        refused = "Cannot read material library '%s' named on line %d: not an MTL text file\n"
        self.assertEqual(app.stdout, model + "\n" + refused % ("photo.mtl", 1)
                         + refused % ("packed.mtl", 2) + refused % ("nul.mtl", 4))


if __name__ == "__main__":
    unittest.main()
