"""The sample model the usage names is one that is there: the installed copy
where it is installed, else the source tree's. Each case runs plexa in a
mount namespace of its own, where an empty file system hides the install
folder and, for the installed case, holds a copy of the sample; nothing
outside the namespace changes."""

import os
import re
import subprocess
import unittest

import harness

SOURCE_SAMPLE = os.path.join(harness.SOURCE_DIR, "data", "test.obj")

# $1 the folder to hide, $2 the install folder, $3 the file to put there
# (empty: none), $4 plexa.
SCRIPT = ('mount -t tmpfs tmpfs "$1" || exit 99\n'
          'if [ -n "$3" ]; then mkdir -p "$2" && cp "$3" "$2/test.obj" || exit 99; fi\n'
          'exec "$4"\n')


def installed_sample():
    """Where the build installs the sample, as its manual page's FILES say."""
    page = os.path.join(os.path.dirname(harness.plexa_binary()), "plexa.1")
    with open(page) as f:
        m = re.search(r"^\.SH FILES$.*?^\.I (/\S+/test\.obj)$", f.read(), re.M | re.S)
    return m.group(1)


def usage_sample(text):
    m = re.search(r"^The sample model: \S+ (.+)$", text, re.M)
    return m.group(1) if m else None


class Sample(unittest.TestCase):
    def run_hidden(self, sample, put):
        folder = os.path.dirname(sample)
        top = folder
        while not os.path.isdir(top):
            top = os.path.dirname(top)
        if top == "/":
            self.skipTest("nothing below / to hide %s under" % folder)
        r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", SCRIPT,
                            "sh", top, folder, put, harness.plexa_binary()],
                           env=harness.base_env(), capture_output=True, text=True, timeout=20)
        if r.returncode == 99 or "unshare" in r.stderr:
            self.skipTest("no private mount namespace here: " + r.stderr.strip())
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_installed_copy_first_then_the_source_tree(self):
        installed = installed_sample()
        self.assertNotEqual(installed, SOURCE_SAMPLE)
        # (a copy at the install path, the sample named)
        for put, want in ((SOURCE_SAMPLE, installed), ("", SOURCE_SAMPLE)):
            with self.subTest(installed=bool(put)):
                self.assertEqual(usage_sample(self.run_hidden(installed, put)), want)


if __name__ == "__main__":
    unittest.main()
