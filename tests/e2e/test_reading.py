"""The reading of models: in the sanitizer build of the viewer, a model that
another process rewrites while it is read (no SIGBUS, no sanitizer report,
the window comes up and q ends it with status 0); in either build, a
library the user may not read."""

import multiprocessing
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness


def asan_binary():
    """The viewer built with AddressSanitizer and UBSan, beside the plain one."""
    path = os.environ.get("PLEXA_ASAN_BIN") or os.path.join(
        os.path.dirname(harness.plexa_binary()), "tests", "fuzz", "memcheck", "plexa_asan")
    return path if os.access(path, os.X_OK) else None


def write_model(path, megabytes):
    line = b"v 0.123456 0.654321 0.333333\n"
    block = line * ((1 << 20) // len(line) + 1)
    with open(path, "wb") as f:
        while f.tell() < megabytes << 20:
            f.write(block)
        f.write(b"f 1 2 3\n")


def rewrite_forever(path, text):
    """Cuts the file to its first half and writes the rest anew, again and
    again, as an exporter rewriting it in place would: its size changes many
    times while one reading lasts."""
    half = text.index(b"\n", len(text) // 2) + 1
    with open(path, "r+b") as f:
        while True:
            f.truncate(half)
            f.seek(half)
            f.write(text[half:])
            f.flush()


class ChangingModel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = harness.class_server(cls)

    def setUp(self):
        self.binary = asan_binary()
        self.dir = tempfile.mkdtemp(prefix="plexa-reading-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def run_viewer(self, model, prefix=()):
        env = harness.base_env(self.x.display)
        env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1"
        proc = subprocess.Popen(list(prefix) + [self.binary, model], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        deadline = time.time() + 120
        while time.time() < deadline and proc.poll() is None and not self.x.windows():
            time.sleep(0.2)
        if proc.poll() is None:
            self.x.run(["xdotool", "search", "--name", "^plexa$", "key", "q"])
        try:
            out, err = proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
        return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def test_a_model_rewritten_while_read(self):
        if self.binary is None:
            self.skipTest("no sanitizer build of the viewer (plexa_asan) beside " + harness.plexa_binary())
        model = os.path.join(self.dir, "big.obj")
        write_model(model, 96)
        with open(model, "rb") as f:
            text = f.read()
        writer = multiprocessing.Process(target=rewrite_forever, args=(model, text), daemon=True)
        writer.start()
        try:
            changed = 0
            for run in range(6):
                status, out, err = self.run_viewer(model)
                self.assertEqual(status, 0, "run %d: status %s\n%s" % (run, status, err[-2000:]))
                self.assertNotIn("AddressSanitizer", err)
                self.assertNotIn("runtime error", err)
                if model + " changed while it was read; read up to line " in out:
                    changed += 1
        finally:
            writer.terminate()
            writer.join()
        # The size changes every few milliseconds while a reading lasts tens
        # of them: a reading that took no notice would be luck every time.
        self.assertGreater(changed, 0)


    def test_a_library_without_permission(self):
        # Tests run as root, who may read anything: the viewer runs as nobody.
        if shutil.which("setpriv") is None:
            self.skipTest("no setpriv")
        # A refusal to read needs no sanitizer: the plain viewer where there
        # is no sanitizer build.
        self.binary = self.binary or harness.plexa_binary()
        os.chmod(self.dir, 0o755)
        model = os.path.join(self.dir, "m.obj")
        with open(model, "w") as f:
            f.write("# a model\nmtllib secret.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        secret = os.path.join(self.dir, "secret.mtl")
        with open(secret, "w") as f:
            f.write("newmtl red\n")
        os.chmod(secret, 0)
        status, out, err = self.run_viewer(
            model, ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"])
        self.assertEqual(status, 0, err[-2000:])
        self.assertIn("Cannot read material library 'secret.mtl' named on line 2: Permission denied\n", out)


if __name__ == "__main__":
    unittest.main()
