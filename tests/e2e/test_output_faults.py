"""Output faults: when standard output is closed, full (/dev/full) or a pipe
whose reader has gone, no command reports success. Each ends promptly with
the failure status, at most one short report on the error stream, and no
crash, abort or sanitizer message.
"""

import os
import re
import subprocess
import unittest

import pelk_e2e
from pelk_e2e import UNDER_WINE

LIMIT = 60  # seconds; a writer blocked on a dead pipe would hang here

COMMANDS = [
    ("search", "pkg"),
    ("list",),
    ("list", "--json"),
    ("describe", "pkg"),
    ("unused-buckets",),
    ("hook",),
    ("hook", "--nix"),
]

# What a crash, an abort or a sanitizer leaves on the error stream.
CRASH = re.compile(r"Sanitizer|runtime error|terminate called|Abort|Segmentation|"
                   r"core dumped|panic|Assertion|\bBUG\b", re.IGNORECASE)


@unittest.skipIf(UNDER_WINE, "POSIX file descriptors")
class OutputFaultsTest(pelk_e2e.TestCase):

    def setUp(self):
        super().setUp()
        self.root.bucket("main", {"pkg": {"version": "1.0", "description": "a package"}})
        self.root.bucket("extras", {"pkg": {"version": "2.0"}})
        self.root.app("pkg", {"version": "1.0"}, {"bucket": "main"})

    def spawn(self, args, stdout, shell_prefix=()):
        cmd = list(shell_prefix) + pelk_e2e.EMULATOR + [pelk_e2e.BIN] + list(args)
        return subprocess.Popen(cmd, env=self.root.env(), stdin=subprocess.DEVNULL,
                                stdout=stdout, stderr=subprocess.PIPE)

    def assertFailedCleanly(self, status, err: bytes, what):
        text = err.decode("utf-8", "replace")
        details = f"{what}: status {status}, stderr:\n{text}"
        self.assertEqual(status, 1, details)
        self.assertIsNone(CRASH.search(text), details)
        # One error report: "Error: " with the message, and causes if any.
        self.assertRegex(text, r"\AError: [^\n]+\n(\nCaused by:\n( +[^\n]+\n)+)?\Z", details)
        self.assertLess(len(err), 400, details)

    def check_all(self, open_stdout, shell_prefix=()):
        """Runs every command with the standard output that open_stdout()
        gives (a file object, a descriptor, or None to inherit)."""
        for args in COMMANDS:
            with self.subTest(args=args):
                # Show that the command has something to write.
                normal = self.root.run(*args)
                self.assertRun(normal, status=0, err="")
                self.assertNotEqual(normal.out, b"")
                stdout = open_stdout()
                try:
                    proc = self.spawn(args, stdout, shell_prefix)
                finally:
                    if isinstance(stdout, int):
                        os.close(stdout)
                    elif stdout is not None:
                        stdout.close()
                _, err = proc.communicate(timeout=LIMIT)
                self.assertFailedCleanly(proc.returncode, err, " ".join(args))

    def test_standard_output_closed(self):
        # The shell closes descriptor 1 and then becomes pelk.
        self.check_all(lambda: None, shell_prefix=("sh", "-c", 'exec "$@" >&-', "sh"))

    def test_both_streams_closed(self):
        # Nothing can be written at all, the error report included: the
        # status alone tells the failure.
        for args in COMMANDS:
            with self.subTest(args=args):
                proc = self.spawn(args, None, ("sh", "-c", 'exec "$@" >&- 2>&-', "sh"))
                _, err = proc.communicate(timeout=LIMIT)
                self.assertEqual((proc.returncode, err), (1, b""))

    def test_standard_output_full(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        self.check_all(lambda: open("/dev/full", "wb"))

    def test_pipe_closed_before_reading(self):
        def widowed_pipe():
            read_end, write_end = os.pipe()
            os.close(read_end)
            return write_end
        self.check_all(widowed_pipe)

    def test_reader_goes_after_the_first_line(self):
        # `pelk search | head -n 1` on a root with far more output than a
        # pipe holds: head leaves after one line, pelk must notice.
        names = {f"{'a' * 200}{i:05}": {"version": "1.0"} for i in range(6000)}
        self.root.bucket("big", names)
        for args in (("search", "a"), ("list", "--json")):
            if args[0] == "list":
                for i in range(3000):
                    self.root.app(f"{'a' * 200}{i:05}", {"version": "1.0"}, {"bucket": "big"})
            with self.subTest(args=args):
                pelk = self.spawn(args, subprocess.PIPE)
                head = subprocess.Popen(["head", "-n", "1"], stdin=pelk.stdout,
                                        stdout=subprocess.PIPE)
                pelk.stdout.close()
                first, _ = head.communicate(timeout=LIMIT)
                err = pelk.stderr.read()
                pelk.stderr.close()
                pelk.wait(timeout=LIMIT)
                self.assertIn(first, (b"'big' bucket:\n", b"[\n"))
                self.assertFailedCleanly(pelk.returncode, err, " ".join(args))


if __name__ == "__main__":
    pelk_e2e.main()
