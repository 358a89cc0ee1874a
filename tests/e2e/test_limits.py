"""pelk under the limits a user's shell or the system sets.

Under a limit of address space, of processes (shared by several pelk
processes of one user, or by the processes of one pids control group) or of
open files, every run gives the output of an unrestricted run byte for byte,
or fails with exactly one "Error: ..." line and status 1: it never aborts,
and never gives another answer with status 0. A file that could not be read
for want of descriptors is never reported as an invalid manifest.

A file read below a directory held open gives what opening its joined path
gives, also where the system's limit of links followed in one path (40 on
Linux) is reached: a manifest that cannot be opened by its path is invalid
however many candidates share its bucket, and list resolves a package that
is a link as its whole path resolves.
"""

import os
import re
import resource
import subprocess
import time
import unittest
from pathlib import Path

import pelk_e2e
from pelk_e2e import UNDER_WINE

LIMIT = 120  # seconds
# What a crash or an abort leaves on the error stream.
CRASH = re.compile(r"terminate called|pthread_create|Abort|Sanitizer|core dumped", re.IGNORECASE)
ONE_ERROR = re.compile(r"\AError: [^\n]+\n\Z")

COMMANDS = [("search", ""), ("search", "-I", "pkg"), ("search", "pkg1"), ("list",),
            ("list", "--json"), ("describe", "pkg105"), ("unused-buckets",)]


def build_tree(root: pelk_e2e.ScoopRoot, buckets=5, manifests=120, apps=80):
    """Buckets of many manifests (enough for every worker), installed
    packages with install records, and manifests that are invalid without a
    loader report (a directory named like one), so that a run that fails
    writes nothing on standard output."""
    for b in range(buckets):
        root.bucket(f"b{b}", {f"pkg{b}{i:02}": {"version": f"{b}.{i}", "description": "d" * 40}
                              for i in range(manifests)})
    (root.buckets / "b0" / "bucket" / "folder.json").mkdir()
    for i in range(apps):
        b = 1 + i % (buckets - 1)
        root.app(f"pkg{b}{i:02}", {"version": f"{b}.{i}"},
                 {"bucket": f"b{b}", "hold": i % 7 == 0}, mtime=1_700_000_000 + i)
    root.app("scoop", {"version": "0.5"}, {"bucket": "main"}, mtime=1_700_000_000)


class LimitCase(pelk_e2e.TestCase):

    def setUp(self):
        super().setUp()
        build_tree(self.root)
        self.full = {}
        for args in COMMANDS:
            run = self.root.run(*args)
            self.assertRun(run, status=0, err="")
            self.full[args] = run

    def assertWholeOrOneError(self, run, args, what):
        """The unrestricted output, or one error line with status 1."""
        details = f"{what}: {args}\nstatus {run.status}\n--- stderr\n{run.stderr}"
        self.assertIsNone(CRASH.search(run.stderr), details)
        if run.status == 0:
            self.assertEqual(run.err, b"", details)
            self.assertEqual(run.out, self.full[args].out, details)
        else:
            self.assertEqual(run.status, 1, details)
            self.assertRegex(run.stderr, ONE_ERROR, details)
            self.assertEqual(run.out, b"", details)

    def env(self):
        env = self.root.env()
        # Under the sanitizers, the leak check at exit starts a thread of its
        # own, which a limit of threads would refuse.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        return env

    def limited(self, args, limits, env=None, one_processor=False):
        """Runs pelk with the resource limits {RLIMIT_...: value} set, on the
        first processor of this process's alone if asked."""
        def apply():
            for which, value in limits.items():
                resource.setrlimit(which, (value, value))
            if one_processor:
                os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        proc = subprocess.run(pelk_e2e.EMULATOR + [pelk_e2e.BIN] + list(args),
                              env=env or self.root.env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=LIMIT,
                              preexec_fn=apply)
        return pelk_e2e.Run(proc.returncode, proc.stdout, proc.stderr)


@unittest.skipIf(UNDER_WINE, "POSIX resource limits")
class AddressSpaceTest(LimitCase):
    """ulimit -v: room for the work, but not for a stack per processor."""

    LIMITS_KB = (20_000, 30_000, 45_000, 60_000, 100_000, 200_000, 400_000)

    def test_every_command_answers_whole_or_fails_with_one_error(self):
        # A build that cannot run under such a limit at all (the sanitizers
        # reserve terabytes of shadow memory) has nothing to show here.
        probe = self.limited(("--version",), {resource.RLIMIT_AS: 400_000 * 1024})
        if probe.status != 0:
            self.skipTest(f"this build does not run under an address-space limit: {probe.stderr}")
        for kb in self.LIMITS_KB:
            # Below what the program needs to start at all (its libraries),
            # the system's loader fails before pelk runs.
            if self.limited(("--version",), {resource.RLIMIT_AS: kb * 1024}).status != 0:
                continue
            for args in COMMANDS:
                for attempt in range(2):
                    with self.subTest(kb=kb, args=args, attempt=attempt):
                        run = self.limited(args, {resource.RLIMIT_AS: kb * 1024})
                        self.assertWholeOrOneError(run, args, f"ulimit -v {kb}")
        # With room for the work, the work is done.
        for args in COMMANDS:
            run = self.limited(args, {resource.RLIMIT_AS: 400_000 * 1024})
            self.assertRun(run, status=0, out=self.full[args].stdout, err="")


@unittest.skipIf(UNDER_WINE, "POSIX descriptors")
class DescriptorLimitTest(LimitCase):
    """ulimit -n: the standard streams and a few descriptors more."""

    def startable(self, n):
        """True when the build starts at all with `n` descriptors (the
        sanitizers' runtime needs a few of its own)."""
        probe = self.limited(("--version",), {resource.RLIMIT_NOFILE: n})
        return probe.status == 0 and probe.err == b""

    def test_every_command_answers_whole_or_fails_with_one_error(self):
        for n in (4, 5, 6, 7, 8, 12, 16, 32):
            if not self.startable(n):
                continue
            for args in COMMANDS:
                with self.subTest(n=n, args=args):
                    run = self.limited(args, {resource.RLIMIT_NOFILE: n})
                    self.assertWholeOrOneError(run, args, f"ulimit -n {n}")
                    self.assertNotIn("Too many open files", run.stdout)

    def test_the_held_directories_give_way_to_the_reads(self):
        # One descriptor beyond the standard streams is enough for reading
        # one file at a time, which is all the work needs on one thread (and
        # on each thread that has a table of its own).
        if not self.startable(4):
            self.skipTest("this build does not start with 4 descriptors")
        for args in COMMANDS:
            with self.subTest(args=args):
                run = self.limited(args, {resource.RLIMIT_NOFILE: 4}, one_processor=True)
                self.assertRun(run, status=0, out=self.full[args].stdout, err="")

    def test_a_manifest_not_opened_for_want_of_descriptors_is_never_invalid(self):
        # No descriptor at all beyond the standard streams: the listings
        # fail, and nothing is reported as invalid. (A program that loads
        # shared libraries does not start at all.)
        if not self.startable(3):
            self.skipTest("this build needs descriptors to start (shared libraries)")
        for args in COMMANDS:
            with self.subTest(args=args):
                run = self.limited(args, {resource.RLIMIT_NOFILE: 3})
                self.assertNotIn("- Invalid", run.stdout)
                self.assertWholeOrOneError(run, args, "ulimit -n 3")


def unprivileged_uid() -> int:
    """A user id of this run alone: a process limit counts every thread of the
    user on the machine, and other runs of these tests may be going on."""
    return 300_000 + os.getpid() % 100_000


@unittest.skipIf(UNDER_WINE, "POSIX process limits")
class SharedProcessLimitTest(LimitCase):
    """Several pelk processes at once under one limit of threads: what one
    process probes as free, another may take before it starts a thread."""

    PROCESSES = (4, 5, 6)

    def setUp(self):
        super().setUp()
        pelk_e2e.skip_unless_can_limit_processes(self)
        # The unprivileged user must be able to read the tree.
        for path in [self.tmp] + list(self.tmp.rglob("*")):
            os.chmod(path, 0o755 if path.is_dir() else 0o644)

    def run_together(self, prefix, jobs, env):
        """Starts every job (args) at once under `prefix`; their runs."""
        procs = [subprocess.Popen(prefix + pelk_e2e.EMULATOR + [pelk_e2e.BIN] + list(args),
                                  env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE) for args in jobs]
        runs = []
        for proc in procs:
            out, err = proc.communicate(timeout=LIMIT)
            runs.append(pelk_e2e.Run(proc.returncode, out, err))
        return runs

    def test_processes_of_one_user_answer_whole_or_fail_with_one_error(self):
        uid = unprivileged_uid()
        prefix = ["setpriv", f"--reuid={uid}", "--regid=65534", "--clear-groups",
                  "prlimit", "--nproc=16:16", "--"]
        parallel = [("search", ""), ("list",), ("search", "-I", "pkg"), ("list", "--json")]
        for count in self.PROCESSES:
            for round_ in range(3):
                jobs = [parallel[(i + round_) % len(parallel)] for i in range(count)]
                for args, run in zip(jobs, self.run_together(prefix, jobs, self.env())):
                    with self.subTest(processes=count, round=round_, args=args):
                        self.assertWholeOrOneError(run, args, f"{count} processes, nproc 16")


def pids_hierarchy():
    """The directory of a pids control group hierarchy that this process may
    make groups in (cgroup v1's pids controller, or v2 where the pids
    controller can be given to a child of the process's group), or None."""
    try:
        with open("/proc/self/mounts", encoding="utf-8") as mounts:
            lines = [line.split() for line in mounts]
    except OSError:
        return None
    for fields in lines:
        if len(fields) > 3 and fields[2] == "cgroup" and "pids" in fields[3].split(","):
            return Path(fields[1]), False
    for fields in lines:
        if len(fields) > 2 and fields[2] == "cgroup2":
            top = Path(fields[1])
            try:
                if "pids" in (top / "cgroup.controllers").read_text().split():
                    return top, True
            except OSError:
                pass
    return None


@unittest.skipIf(UNDER_WINE, "POSIX control groups")
class PidsGroupTest(LimitCase):
    """Several pelk processes in one pids control group whose limit leaves
    room for fewer threads than they would start together."""

    def setUp(self):
        super().setUp()
        found = pids_hierarchy()
        if found is None or os.geteuid() != 0:
            self.skipTest("no pids control group hierarchy that this user may make groups in")
        top, unified = found
        self.group = top / f"pelk-e2e-{os.getpid()}-{time.monotonic_ns()}"
        try:
            if unified:
                control = top / "cgroup.subtree_control"
                if "pids" not in control.read_text().split():
                    control.write_text("+pids")
            self.group.mkdir()
            (self.group / "pids.max").write_text("14")
        except OSError as e:
            if self.group.exists():
                self.group.rmdir()
            self.skipTest(f"cannot make a pids group under {top}: {e}")

    def tearDown(self):
        for _ in range(100):
            try:
                self.group.rmdir()
                break
            except FileNotFoundError:
                break
            except OSError:
                time.sleep(0.05)  # its last process is still being reaped
        super().tearDown()

    def test_processes_of_one_group_answer_whole_or_fail_with_one_error(self):
        procs_file = self.group / "cgroup.procs"
        jobs = [("search", ""), ("list",), ("search", "-I", "pkg"), ("list", "--json"),
                ("search", "")]
        for round_ in range(3):
            procs = [subprocess.Popen(
                ["sh", "-c", 'echo $$ > "$0" && exec "$@"', str(procs_file)] +
                pelk_e2e.EMULATOR + [pelk_e2e.BIN] + list(args), env=self.env(),
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for args in jobs]
            for args, proc in zip(jobs, procs):
                out, err = proc.communicate(timeout=LIMIT)
                with self.subTest(round=round_, args=args):
                    self.assertWholeOrOneError(pelk_e2e.Run(proc.returncode, out, err), args,
                                               "pids.max 14")


def link_chain(at: Path, target: Path, links: int, hops: Path) -> Path:
    """`at` made a chain of `links` links ending at `target`, the links
    between them in the folder `hops`; returns `at`."""
    at.parent.mkdir(parents=True, exist_ok=True)
    hops.mkdir(parents=True, exist_ok=True)
    previous = target
    for i in range(links - 1, 0, -1):
        hop = hops / f"{at.name}.hop{i}"
        hop.symlink_to(previous)
        previous = hop
    at.symlink_to(previous)
    return at


@unittest.skipIf(UNDER_WINE, "POSIX links")
class LinkLimitTest(pelk_e2e.TestCase):
    """40 links at the most in one path, counted the same however pelk opens
    the file."""

    def bucket_through_links(self, links_to_bucket, manifests, links_per_manifest):
        real = self.tmp / "real-bucket" / "bucket"
        real.mkdir(parents=True)
        store = self.tmp / "store"
        store.mkdir()
        for i in range(manifests):
            file = store / f"m{i:02}.json"
            pelk_e2e.write(file, {"version": f"1.{i}"})
            link_chain(real / f"m{i:02}.json", file, links_per_manifest, self.tmp / "hops")
        self.root.buckets.mkdir(parents=True, exist_ok=True)
        link_chain(self.root.buckets / "linked", real.parent, links_to_bucket, self.tmp / "hops")

    def expected(self, line):
        """The search's output: `line` filled in with each manifest's name
        and number, in listing order."""
        names = pelk_e2e.listdir(self.tmp / "real-bucket" / "bucket")
        return "'linked' bucket:\n" + "".join(
            line.format(n[:-5], int(n[1:3])) for n in names)

    def test_a_manifest_past_the_limit_is_invalid_whatever_the_chunk(self):
        for manifests in (1, 2, 3, 40):
            with self.subTest(manifests=manifests):
                self.tearDown()
                self.setUp()
                # 25 + 20 links: past the limit by the joined path.
                self.bucket_through_links(25, manifests, 20)
                run = self.root.run("search", "")
                self.assertRun(run, status=0, out=self.expected("  {} - Invalid\n"), err="")

    def test_a_manifest_within_the_limit_reads(self):
        self.bucket_through_links(15, 40, 20)
        run = self.root.run("search", "")
        self.assertRun(run, status=0, out=self.expected("  {} (1.{}) \n"), err="")

    def apps_through_links(self, links_to_apps, links_to_app):
        real = self.tmp / "real-apps"
        real.mkdir()
        elsewhere = self.tmp / "elsewhere" / "linked-app"
        cur = elsewhere / "current"
        cur.mkdir(parents=True)
        pelk_e2e.write(cur / "manifest.json", {"version": "2.0"})
        pelk_e2e.write(cur / "install.json", {"bucket": "main"})
        os.utime(elsewhere, (1_700_000_000, 1_700_000_000))
        for i in range(20):
            app = real / f"plain{i:02}"
            (app / "current").mkdir(parents=True)
            pelk_e2e.write(app / "current" / "manifest.json", {"version": f"1.{i}"})
            os.utime(app, (1_700_000_000, 1_700_000_000))
        link_chain(real / "linked-app", elsewhere, links_to_app, self.tmp / "hops")
        link_chain(self.root.apps, real, links_to_apps, self.tmp / "hops")

    def test_list_resolves_a_linked_package_through_the_links_of_apps(self):
        # 30 + 15 links: the package's path does not resolve.
        self.apps_through_links(30, 15)
        run = self.root.run("list")
        self.assertRun(run, status=1, out="",
                       err="Error: Too many levels of symbolic links (os error 40)\n")
        self.tearDown()
        self.setUp()
        # 20 + 15: it does.
        self.apps_through_links(20, 15)
        run = self.root.run("list")
        self.assertRun(run, status=0, err="")
        self.assertRegex(run.stdout, r"(?m)^linked-app +\| 2\.0 +\| main +\|")


if __name__ == "__main__":
    pelk_e2e.main()
