"""Output under contention and on a starved machine.

- The loader's reports, written by the workers that read the files, reach a
  pipe line by line whole, each report's two lines together, however long
  the lines and however slowly the pipe is drained.
- A report that cannot be written fails the command (status 1, one error
  report), also where the reports were all it had to say.
- A process that may start fewer threads than there are processors still
  answers, with the output of an unrestricted run.
- On one processor, where search keeps more readers than processors, its
  output is that of a run on all of them.
"""

import os
import re
import subprocess
import time
import unittest

import pelk_e2e
from pelk_e2e import UNDER_WINE

LIMIT = 120  # seconds
LONG = "x" * 100_000  # a description line far longer than a pipe's atomic write
REPORTS = 64


def drain_slowly(args, env):
    """Runs pelk with standard output on a pipe that is read in small pieces
    with pauses, so that the pipe fills and writers wait on it together."""
    proc = subprocess.Popen(pelk_e2e.EMULATOR + [pelk_e2e.BIN] + list(args), env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    out = bytearray()
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        piece = os.read(proc.stdout.fileno(), 4096)
        if not piece:
            break
        out += piece
        time.sleep(0.0002)
    proc.stdout.close()
    err = proc.stderr.read()
    proc.stderr.close()
    return proc.wait(timeout=LIMIT), bytes(out), err


class WholeReportsTest(pelk_e2e.TestCase):

    def report_pairs(self, out: bytes):
        """The reports in `out` as (path, description) pairs, checking that
        each report's second line follows its first at once."""
        lines = out.decode("utf-8").split("\n")
        pairs = []
        for i, line in enumerate(lines):
            if line.startswith("Error parsing manifest: "):
                self.assertLess(i + 1, len(lines))
                pairs.append((line[len("Error parsing manifest: "):], lines[i + 1]))
        return pairs, lines

    def test_search_reports_of_many_workers_stay_whole(self):
        bad = {f"p{i:02}": {"version": "1", "architecture": LONG} for i in range(REPORTS)}
        bucket = self.root.bucket("main", bad)
        one = self.root.run("search", "-b", "main", "p00")
        self.assertRun(one, status=0, err="")
        description = one.out.split(b"\n")[1].decode()
        self.assertIn(LONG, description)

        status, out, err = drain_slowly(["search", "-b", "main", ""], self.root.env())
        self.assertEqual((status, err), (0, b""))
        pairs, lines = self.report_pairs(out)
        expected = sorted((pelk_e2e.native(bucket / "bucket" / f"{name}.json"), description)
                          for name in bad)
        self.assertEqual(sorted(pairs), expected)
        # Nothing but the reports and the result: no line is a piece of another.
        result = ["'main' bucket:"] + [f"  {name} () " for name in sorted(bad)] + [""]
        self.assertEqual(sorted(set(lines) - {d for _, d in pairs} - {
            f"Error parsing manifest: {p}" for p, _ in pairs}), sorted(set(result)))
        # The result comes after all reports, its lines in listing order.
        tail = lines[-len(result):]
        self.assertEqual((tail[0], sorted(tail[1:-1]), tail[-1]),
                         (result[0], result[1:-1], ""))

    def test_list_reports_of_many_workers_stay_whole(self):
        for i in range(REPORTS):
            self.root.app(f"p{i:02}", {"version": "1.0"}, {"bucket": "main", "hold": LONG})
        one = pelk_e2e.pelk("list", "p00", env=self.root.env())
        self.assertRun(one, status=0, err="")
        description = one.out.split(b"\n")[1].decode()
        self.assertIn(LONG, description)

        status, out, err = drain_slowly(["list"], self.root.env())
        self.assertEqual((status, err), (0, b""))
        pairs, lines = self.report_pairs(out)
        self.assertEqual(len(pairs), REPORTS)
        self.assertEqual({d for _, d in pairs}, {description})
        self.assertEqual(len({p for p, _ in pairs}), REPORTS)
        rows = [line for line in lines if line.startswith("p") and " 1.0 " in line]
        self.assertEqual(len(rows), REPORTS)


class OneProcessorTest(pelk_e2e.TestCase):

    def test_search_on_one_processor_answers_as_on_all(self):
        for bucket in ("main", "extras"):
            self.root.bucket(bucket, {f"{bucket}-p{i:03}": {"version": f"{i}.0",
                                                           "description": f"d{i}"}
                                      for i in range(300)})
        for i in range(0, 300, 7):
            self.root.app(f"main-p{i:03}", {"version": f"{i}.0"},
                          {"bucket": "main", "hold": i % 2 == 0})
        for args in (("search", "p"), ("search", "-I", "p"), ("search", "p01")):
            everywhere = self.root.run(*args)
            self.assertRun(everywhere, status=0, err="")
            allowed = os.sched_getaffinity(0)
            os.sched_setaffinity(0, {min(allowed)})
            try:
                alone = self.root.run(*args)
            finally:
                os.sched_setaffinity(0, allowed)
            with self.subTest(args=args):
                self.assertRun(alone, status=0, out=everywhere.stdout, err="")


@unittest.skipIf(UNDER_WINE, "POSIX file descriptors")
class LostReportsTest(pelk_e2e.TestCase):

    def setUp(self):
        super().setUp()
        # The only candidate does not parse, and nothing is installed: with
        # --installed the report is the whole output.
        self.root.bucket("main", {"broken": '{"version": 1}'})
        self.root.app("other", {"version": "1.0"}, {"bucket": "main", "hold": "yes"})
        self.root.path.joinpath("apps").mkdir(exist_ok=True)

    def run_with_stdout(self, args, stdout, prefix=()):
        proc = subprocess.Popen(list(prefix) + pelk_e2e.EMULATOR + [pelk_e2e.BIN] + list(args),
                                env=self.root.env(), stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=subprocess.PIPE)
        if isinstance(stdout, int):
            os.close(stdout)
        elif stdout is not None:
            stdout.close()
        _, err = proc.communicate(timeout=LIMIT)
        return proc.returncode, err.decode()

    def test_a_report_that_cannot_be_written_fails_the_command(self):
        for args in (("search", "-I", "broken"), ("list", "other")):
            normal = self.root.run(*args)
            self.assertRun(normal, status=0, err="")
            self.assertTrue(normal.out.startswith(b"Error parsing manifest: "))

            def widowed_pipe():
                read_end, write_end = os.pipe()
                os.close(read_end)
                return write_end

            ways = [("closed", lambda: None, ("sh", "-c", 'exec "$@" >&-', "sh")),
                    ("widowed pipe", widowed_pipe, ())]
            if os.path.exists("/dev/full"):
                ways.append(("full", lambda: open("/dev/full", "wb"), ()))
            for what, stdout, prefix in ways:
                with self.subTest(args=args, stdout=what):
                    status, err = self.run_with_stdout(args, stdout(), prefix)
                    self.assertEqual(status, 1, err)
                    self.assertRegex(err, r"\AError: failed printing to stdout: [^\n]+\n\Z")


# What a crash or an abort leaves on the error stream.
CRASH = re.compile(r"terminate called|pthread_create|Abort|Sanitizer|core dumped", re.IGNORECASE)


@unittest.skipIf(UNDER_WINE, "POSIX process limits")
class ThreadLimitTest(pelk_e2e.TestCase):
    """Runs pelk as an unprivileged user of its own whose process limit
    (RLIMIT_NPROC, which counts threads) leaves room for fewer threads than
    the machine has processors."""

    LIMITS = (1, 2, 4, 14)

    def setUp(self):
        super().setUp()
        pelk_e2e.skip_unless_can_limit_processes(self)
        for b in range(6):
            self.root.bucket(f"b{b}", {f"pkg{b}{i:02}": {"version": f"{b}.{i}"}
                                       for i in range(40)})
        self.root.bucket("b0", {"broken": '{"version": 1}'})
        for i in range(30):
            self.root.app(f"pkg1{i:02}", {"version": f"1.{i}"}, {"bucket": "b1"},
                          mtime=1_700_000_000 + i)
        self.root.app("held", {"version": "2.0"}, {"bucket": "b2", "hold": True},
                      mtime=1_700_000_000)
        # The unprivileged user must be able to read the tree.
        for path in [self.tmp] + [p for p in self.tmp.rglob("*")]:
            os.chmod(path, 0o755 if path.is_dir() else 0o644)

    def limited(self, limit, *args):
        env = self.root.env()
        # Under the sanitizers, the leak check at exit starts a thread of its
        # own, which the limit would refuse.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        # A user id of this run alone: the limit counts every thread of the
        # user on the machine, and other runs of this test may be going on.
        uid = 200_000 + os.getpid() % 100_000
        cmd = ["setpriv", f"--reuid={uid}", "--regid=65534", "--clear-groups",
               "prlimit", f"--nproc={limit}:{limit}", "--"]
        proc = subprocess.run(cmd + pelk_e2e.EMULATOR + [pelk_e2e.BIN] + list(args), env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=LIMIT)
        return pelk_e2e.Run(proc.returncode, proc.stdout, proc.stderr)

    def test_search_and_list_answer_as_unrestricted(self):
        cases = [("search", ""), ("search", "pkg1"), ("search", "-I", "pkg"), ("list",),
                 ("list", "--json")]
        for args in cases:
            unrestricted = self.root.run(*args)
            self.assertRun(unrestricted, status=0, err="")
            for limit in self.LIMITS:
                with self.subTest(args=args, limit=limit):
                    run = self.limited(limit, *args)
                    self.assertIsNone(CRASH.search(run.stderr), run.stderr)
                    self.assertRun(run, status=0, out=unrestricted.stdout, err="")


if __name__ == "__main__":
    pelk_e2e.main()
