"""A model named by a descriptor (/dev/stdin, /dev/fd/0, /proc/self/fd/0)
finds its libraries in the current folder, whether standard input is a
redirected file or a pipe."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness

MODEL = b"mtllib here.mtl\nusemtl red\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
# The texture is missing on purpose: its "Failed to load" line shows that
# the library was found, and where.
LIBRARY = b"newmtl red\nKd 1 0 0\nmap_Kd nothere.jpg\n"


def run_until_shown(x, args, timeout=20, **kw):
    """Runs plexa, waits for its window (the model and its libraries are
    read by then) and quits it with q, again until it ends (a key sent
    before the window takes the focus is lost). Returns the exit status and
    the standard output, kept in a file so that plexa never waits on it."""
    with tempfile.TemporaryFile(mode="w+") as out:
        proc = subprocess.Popen([harness.plexa_binary()] + list(args), stdout=out,
                                stderr=subprocess.DEVNULL, env=harness.base_env(x.display),
                                text=True, **kw)
        end = time.time() + timeout
        while time.time() < end and proc.poll() is None:
            for w in x.windows():
                x.run(["xdotool", "windowfocus", str(w)])
                x.run(["xdotool", "key", "q"])
            try:
                proc.wait(timeout=0.2)
            except subprocess.TimeoutExpired:
                pass
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        out.seek(0)
        return proc.returncode, out.read()


class StandardInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)
        cls.models = tempfile.mkdtemp(prefix="plexa-stdin-")
        cls.here = tempfile.mkdtemp(prefix="plexa-stdin-")
        cls.addClassCleanup(shutil.rmtree, cls.models)
        cls.addClassCleanup(shutil.rmtree, cls.here)
        cls.model = os.path.join(cls.models, "m.obj")
        with open(cls.model, "wb") as f:
            f.write(MODEL)
        with open(os.path.join(cls.here, "here.mtl"), "wb") as f:
            f.write(LIBRARY)

    def view(self, name, piped):
        if piped:
            # The model fits in what a pipe holds: written whole, then read.
            source, w = os.pipe()
            os.write(w, MODEL)
            os.close(w)
        else:
            source = os.open(self.model, os.O_RDONLY)
        status, out = run_until_shown(self.x, [name], stdin=source, cwd=self.here)
        os.close(source)
        self.assertEqual(status, 0)
        return out

    def test_libraries_from_the_current_folder(self):
        for name in ("/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"):
            for piped in (False, True):
                with self.subTest(name=name, piped=piped):
                    out = self.view(name, piped)
                    self.assertEqual(out.splitlines(), [
                        name, "Failed to load ./nothere.jpg: No such file or directory"])


if __name__ == "__main__":
    unittest.main()
