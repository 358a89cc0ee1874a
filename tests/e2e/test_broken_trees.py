"""Broken trees: whatever lies on disk, pelk ends in time, reads only regular
files, handles what it cannot read as a read error, and changes nothing.

Every run here has a time limit and is followed by a check that the fixture
tree (contents and modification times) is as it was before the run.
"""

import json
import os
import random
import shutil
import subprocess
import unittest
from pathlib import Path

import pelk_e2e
from pelk_e2e import UNDER_WINE, ScoopRoot, join, native, write

LIMIT = 60  # seconds for one run; a hang or an endless read ends here
T1 = 1700000000
U1 = "2023-11-14T22:13:20+00:00"
HEADER = ["Name", "Version", "Source", "Updated", "Notes"]
UNUSED = "The following buckets are unused: \n"
NOBODY = 65534


def table(rows):
    """The list table for `rows` (lists of five texts): columns as wide as
    their widest row text in bytes, the header never widening them."""
    widths = [max([len(r[i].encode()) for r in rows], default=0) for i in range(5)]

    def line(cells):
        return " | ".join(c + " " * max(0, w - len(c)) for c, w in zip(cells, widths)) + "\n"

    return line(HEADER) + "".join(line(r) for r in rows)


def json_rows(rows):
    """The list --json text for `rows`."""
    objects = [",\n".join(f"    {json.dumps(k)}: {json.dumps(v, ensure_ascii=False)}"
                          for k, v in zip(HEADER, r)) for r in rows]
    if not objects:
        return "[]\n"
    return "[\n" + ",\n".join("  {\n" + o + "\n  }" for o in objects) + "\n]\n"


def lossy(name: bytes) -> str:
    """A file name as pelk shows it: ill-formed UTF-8 replaced by U+FFFD."""
    return name.decode("utf-8", "replace")


def parse_failure(path, description):
    return f"Error parsing manifest: {path}\n{description}\n"


def make_special(path: Path, kind: str):
    """Puts an entry of `kind` at `path` in place of a regular file."""
    path.parent.mkdir(parents=True, exist_ok=True)
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "directory":
        path.mkdir()
        write(path / "inner.json", {"version": "9.9"})
    elif kind == "dev-zero":
        os.symlink("/dev/zero", path)
    elif kind == "read-fails":
        # Opens as a regular file of size 0, but reading the first page of
        # the reading process's memory fails (EIO).
        os.symlink("/proc/self/mem", path)
    elif kind == "dangling":
        os.symlink(path.parent / "gone.json", path)
    else:
        raise ValueError(kind)


SPECIAL_KINDS = ["fifo", "directory", "dev-zero", "read-fails", "dangling"]




class BrokenTreeCase(pelk_e2e.TestCase):
    """Runs pelk with a time limit and checks that the tree is unchanged."""

    def run_pelk(self, root: ScoopRoot, *args, as_nobody=False):
        before = pelk_e2e.snapshot(root.path)
        if as_nobody:
            run = self.run_as_nobody(root, *args)
        else:
            run = root.run(*args, timeout=LIMIT)
        self.assertEqual(pelk_e2e.snapshot(root.path), before, f"pelk {args} changed the tree")
        return run

    def run_as_nobody(self, root, *args):
        cmd = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--"]
        proc = subprocess.run(cmd + pelk_e2e.EMULATOR + [pelk_e2e.BIN] + list(args),
                              env=root.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=LIMIT)
        return pelk_e2e.Run(proc.returncode, proc.stdout, proc.stderr)

    def in_listing_order(self, directory, by_name):
        """The values of `by_name` in the order in which `directory` lists
        its entries (keys are entry names as bytes or text)."""
        names = pelk_e2e.listdir(os.fsencode(directory))
        keys = {os.fsencode(k) if isinstance(k, str) else k: v for k, v in by_name.items()}
        return [keys[n] for n in names if n in keys]

    def manifest_path(self, root, bucket, name):
        return join(native(root.path), "buckets", bucket, "bucket", name)


@unittest.skipIf(UNDER_WINE, "FIFOs and POSIX links")
class SpecialFilesTest(BrokenTreeCase):
    """A FIFO, a directory, a link to /dev/zero, a file whose reads fail and a
    dangling link where a JSON file should be: read errors, never a hang, an
    endless read or a file taken as empty."""

    def test_in_a_bucket(self):
        for kind in SPECIAL_KINDS:
            with self.subTest(kind=kind):
                root = ScoopRoot(self.tmp / kind)
                root.bucket("main", {"good": {"version": "1.0"}})
                root.apps.mkdir()
                manifests = root.buckets / "main" / "bucket"
                make_special(manifests / "x.json", kind)
                lines = self.in_listing_order(manifests, {
                    "good.json": "  good (1.0) \n", "x.json": "  x - Invalid\n"})
                self.assertRun(self.run_pelk(root, "search", ""), err="",
                               out="'main' bucket:\n" + "".join(lines))
                self.assertRun(self.run_pelk(root, "search", "-I", "x"), err="",
                               out="'main' bucket:\n  x - Invalid\n")
                # describe skips a bucket whose manifest cannot be read ...
                self.assertRun(self.run_pelk(root, "describe", "x"), out="", err="")
                self.assertRun(self.run_pelk(root, "describe", "good"), err="",
                               out='good in "main":\n  Version: 1.0\n')
                # ... and fails when that bucket was named.
                run = self.run_pelk(root, "describe", "x", "--bucket", "main")
                self.assertRun(run, status=1, out="")
                self.assertRegex(run.stderr, r"\AError: [^\n]+\n\Z")
                self.assertRun(self.run_pelk(root, "unused-buckets"), err="",
                               out=UNUSED + "  main\n")

    def assertBroadSearchLeavesSpecial(self, root, path, kind, data, lines):
        """Puts an entry of `kind` at `path` (for "fifo-with-data", a FIFO
        that a writer holds open with `data` waiting) and checks that
        `search ""` prints main's `lines` in listing order on every
        processor and on one (where reading ahead is had at all), and that
        the FIFO's data stays unread."""
        held = []
        if kind == "fifo-with-data":
            os.mkfifo(path)
            held.append(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
            held.append(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
            os.write(held[1], data)
        else:
            make_special(path, kind)
        bucket = root.buckets / "main" / "bucket"
        want = "'main' bucket:\n" + "".join(self.in_listing_order(bucket, lines))
        allowed = os.sched_getaffinity(0)
        try:
            for processors in (allowed, {min(allowed)}):
                os.sched_setaffinity(0, processors)
                self.assertRun(self.run_pelk(root, "search", ""), err="", out=want)
            if held:
                self.assertEqual(os.read(held[0], 100), data)
        finally:
            os.sched_setaffinity(0, allowed)
            for fd in held:
                os.close(fd)

    def test_among_enough_manifests_to_be_read_ahead(self):
        # As many candidates as a broad search reads ahead, around the
        # special entry, and one manifest larger than a read ahead's room;
        # also a FIFO that a writer holds open with data waiting, which
        # stays unread.
        for kind in SPECIAL_KINDS + ["fifo-with-data"]:
            with self.subTest(kind=kind):
                root = ScoopRoot(self.tmp / f"many-{kind}")
                manifests = {f"p{i:03}": {"version": f"1.{i}"} for i in range(150)}
                manifests["big"] = {"version": "2.0", "description": "d" * 40000}
                root.bucket("main", manifests)
                root.apps.mkdir()
                lines = {f"p{i:03}.json": f"  p{i:03} (1.{i}) \n" for i in range(150)}
                lines.update({"big.json": "  big (2.0) \n", "x.json": "  x - Invalid\n"})
                special = root.buckets / "main" / "bucket" / "x.json"
                self.assertBroadSearchLeavesSpecial(root, special, kind, b'{"version": "6.0"}',
                                                    lines)

    def test_as_install_records_among_enough_to_be_opened_ahead(self):
        # Many installed packages of a broad search, one of whose records is
        # no regular file; also a FIFO that a writer holds open with data
        # waiting, which stays unread. Where reading ahead is had (one
        # processor), the records are opened ahead.
        for kind in SPECIAL_KINDS + ["fifo-with-data"]:
            with self.subTest(kind=kind):
                root = ScoopRoot(self.tmp / f"records-{kind}")
                root.bucket("main", {f"p{i:03}": {"version": f"1.{i}"} for i in range(150)})
                for i in range(100):
                    root.app(f"p{i:03}", {"version": f"1.{i}"}, {"bucket": "main"})
                record = root.apps / "p050" / "current" / "install.json"
                record.unlink()
                lines = {f"p{i:03}.json": f"  p{i:03} (1.{i}) "
                         + ("[installed]" if i < 100 and i != 50 else "") + "\n"
                         for i in range(150)}
                self.assertBroadSearchLeavesSpecial(root, record, kind, b'{"bucket": "main"}',
                                                    lines)

    def test_as_the_records_of_an_installed_package(self):
        for kind in SPECIAL_KINDS:
            with self.subTest(kind=kind):
                root = ScoopRoot(self.tmp / kind)
                root.bucket("main", {"x": {"version": "2.0"}})
                root.bucket("extras")
                app = root.app("x")
                make_special(app / "current" / "install.json", kind)
                make_special(app / "current" / "manifest.json", kind)
                root.app("y", {"version": "1.0"}, {"bucket": "extras"})
                for name in ("x", "y"):
                    os.utime(root.apps / name, (T1, T1))
                rows = self.in_listing_order(root.apps, {
                    "x": ["x", "", "Unknown", U1, ""], "y": ["y", "1.0", "extras", U1, ""]})
                self.assertRun(self.run_pelk(root, "list"), err="", out=table(rows))
                self.assertRun(self.run_pelk(root, "list", "--json"), err="",
                               out=json_rows(rows))
                self.assertRun(self.run_pelk(root, "search", "x"), err="",
                               out="'main' bucket:\n  x (2.0) \n")
                self.assertRun(self.run_pelk(root, "unused-buckets"), err="",
                               out=UNUSED + "  main\n")

    def test_special_entries_among_buckets_and_packages(self):
        # Entries of buckets and apps that are not directories at all.
        root = self.root
        root.bucket("main", {"x": {"version": "2.0"}})
        os.mkfifo(root.buckets / "fifo")
        os.symlink("/dev/zero", root.buckets / "zero")
        root.app("x", {"version": "2.0"}, {"bucket": "main"}, mtime=T1)
        os.mkfifo(root.apps / "pipe")
        os.utime(root.apps / "pipe", (T1, T1), follow_symlinks=False)
        # Listing a bucket that is a FIFO fails at once, without waiting for
        # a writer.
        run = self.run_pelk(root, "search", "x")
        self.assertRun(run, status=1, out="", err="Error: Not a directory (os error 20)\n")
        self.assertRun(self.run_pelk(root, "search", "--bucket", "main", "x"), err="",
                       out="'main' bucket:\n  x (2.0) [installed]\n")
        self.assertRun(self.run_pelk(root, "describe", "x"), err="",
                       out='x in "main":\n  Version: 2.0\n')
        unused = self.in_listing_order(root.buckets, {"fifo": "  fifo\n", "zero": "  zero\n"})
        self.assertRun(self.run_pelk(root, "unused-buckets"), err="",
                       out=UNUSED + "".join(unused))
        # A FIFO among the installed packages is a package without records.
        rows = self.in_listing_order(root.apps, {
            "x": ["x", "2.0", "main", U1, ""], "pipe": ["pipe", "", "Unknown", U1, ""]})
        self.assertRun(self.run_pelk(root, "list"), err="", out=table(rows))


@unittest.skipIf(UNDER_WINE, "POSIX file names")
class NamesTest(BrokenTreeCase):
    """File and directory names as they come: not UTF-8, or with blanks,
    quotes, line feeds and leading dashes."""

    def test_names_that_are_not_utf8(self):
        root = self.root
        bad_bucket = b"b\xff"
        truncated = b"t\xe2\x82x"  # a three-byte sequence cut short: one U+FFFD
        for bucket in (bad_bucket, truncated):
            d = os.fsencode(root.buckets) + b"/" + bucket + b"/bucket"
            os.makedirs(d)
            write(Path(os.fsdecode(d + b"/p\xfe.json")), {"version": "1.0"})
        root.bucket("main", {"good": {"version": "2.0"}})
        write(Path(os.fsdecode(os.fsencode(root.buckets) + b"/" + bad_bucket
                               + b"/bucket/good.json")),
              {"version": "3.0"})
        app = os.fsdecode(os.fsencode(root.apps) + b"/a\xff")
        pelk_e2e.write(Path(app) / "current" / "manifest.json", {"version": "1.0"})
        pelk_e2e.write(Path(app) / "current" / "install.json", {"bucket": "main"})
        os.utime(app, (T1, T1))

        groups = sorted([
            (lossy(bad_bucket), "  p\ufffd (1.0) \n"),
            (lossy(truncated), "  p\ufffd (1.0) \n"),
        ], key=lambda g: g[0].encode())
        out = "\n".join(f"'{name}' bucket:\n{line}" for name, line in groups)
        self.assertEqual(lossy(truncated), "t\ufffdx")
        self.assertRun(self.run_pelk(root, "search", "p\ufffd\\.json$"), err="", out=out)

        row = ["a\ufffd", "1.0", "main", U1, ""]
        self.assertRun(self.run_pelk(root, "list"), err="", out=table([row]))
        self.assertRun(self.run_pelk(root, "list", "--json"), err="", out=json_rows([row]))

        unused = self.in_listing_order(root.buckets, {
            bad_bucket: f"  {lossy(bad_bucket)}\n", truncated: f"  {lossy(truncated)}\n"})
        self.assertRun(self.run_pelk(root, "unused-buckets"), err="",
                       out=UNUSED + "".join(unused))
        # A bucket is found again by its name as text, which names no
        # directory when the name was not UTF-8: describe finds good only in
        # main.
        self.assertRun(self.run_pelk(root, "describe", "good"), err="",
                       out='good in "main":\n  Version: 2.0\n')

    def test_names_with_blanks_quotes_line_feeds_and_dashes(self):
        root = self.root
        names = ["with blank", 'quo"ted', "it's", "line\nfeed", "-rf", "--help", " lead"]
        root.bucket("my bucket", {n: {"version": "1.0"} for n in names})
        root.bucket("-b")
        for n in names:
            root.app(n, {"version": "1.0"}, {"bucket": "my bucket"}, mtime=T1)

        manifests = root.buckets / "my bucket" / "bucket"
        lines = self.in_listing_order(manifests, {
            f"{n}.json": f"  {n} (1.0) [installed]\n" for n in names})
        self.assertRun(self.run_pelk(root, "search", ""), err="",
                       out="'my bucket' bucket:\n" + "".join(lines))
        self.assertRun(self.run_pelk(root, "search", "-b", "my bucket", "line\nfeed"), err="",
                       out="'my bucket' bucket:\n  line\nfeed (1.0) [installed]\n")

        for n in names:
            with self.subTest(describe=n):
                self.assertRun(self.run_pelk(root, "describe", "--", n), err="",
                               out=f'{n} in "my bucket":\n  Version: 1.0\n')

        rows = self.in_listing_order(root.apps, {
            n: [n, "1.0", "my bucket", U1, ""] for n in names})
        self.assertRun(self.run_pelk(root, "list"), err="", out=table(rows))
        json_out = self.run_pelk(root, "list", "--json")
        self.assertRun(json_out, err="", out=json_rows(rows))
        self.assertIn('"Name": "line\\nfeed"', json_out.stdout)
        self.assertIn('"Name": "quo\\"ted"', json_out.stdout)

        self.assertRun(self.run_pelk(root, "unused-buckets"), err="", out=UNUSED + "  -b\n")


class SizeAndContentTest(BrokenTreeCase):
    """Huge, deeply nested and binary manifests."""

    def assertBigOut(self, run, expected: str):
        """Like assertRun(out=...) for outputs too large to show in a diff."""
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        got = run.out
        want = expected.encode()
        if got != want:
            self.fail(f"stdout differs: {len(got)} bytes, expected {len(want)}; "
                      f"first {got[:120]!r}, last {got[-120:]!r}")

    def test_a_64_megabyte_manifest(self):
        text = "a" * (64 << 20)
        big = '{"version":"1.0","description":"' + text + '","notes":["' + text[:1024] + '"]}'
        self.assertGreaterEqual(len(big), 64 << 20)
        root = self.root
        root.bucket("main", {"big": big})
        root.app("big", big, {"bucket": "main"}, mtime=T1)
        self.assertRun(self.run_pelk(root, "search", "big"), err="",
                       out="'main' bucket:\n  big (1.0) [installed]\n")
        self.assertRun(self.run_pelk(root, "list"), err="",
                       out=table([["big", "1.0", "main", U1, ""]]))
        self.assertBigOut(self.run_pelk(root, "describe", "big"),
                          f'big in "main":\n  {text}\n  Version: 1.0\n')

    def test_a_manifest_nested_100000_levels_deep(self):
        prefix = '{"version":"1.0","x":'
        deep = prefix + "[" * 100000 + "]" * 100000 + "}"
        # The outer object is the first level; the 127th bracket opens the
        # 128th, and the failure lies just after it.
        failure = f"recursion limit exceeded at line 1 column {len(prefix) + 127}"
        root = self.root
        root.bucket("main", {"deep": deep})
        root.app("deep", deep, deep, mtime=T1)
        bucket_file = self.manifest_path(root, "main", "deep.json")
        current = join(native(root.path), "apps", "deep", "current")
        manifest_report = parse_failure(join(current, "manifest.json"), failure)
        install_report = parse_failure(join(current, "install.json"), failure)
        # search and unused-buckets join "current/install.json" as one piece.
        install_piece_report = parse_failure(
            join(native(root.path), "apps", "deep", "current/install.json"), failure)
        # search reads the install record of the package of the same name.
        self.assertRun(self.run_pelk(root, "search", "deep"), err="",
                       out=parse_failure(bucket_file, failure) + install_piece_report
                       + "'main' bucket:\n  deep () \n")
        self.assertRun(self.run_pelk(root, "describe", "deep"), err="",
                       out=parse_failure(bucket_file, failure) + 'deep in "main":\n  Version: \n')
        self.assertRun(self.run_pelk(root, "list"), err="",
                       out=manifest_report + install_report
                       + table([["deep", "", "Unknown", U1, ""]]))
        self.assertRun(self.run_pelk(root, "unused-buckets"), err="",
                       out=install_piece_report + UNUSED + "  main\n")

    def test_a_manifest_larger_than_memory(self):
        # A sparse file of two terabytes cannot be held in memory: reading it
        # is a read error like any other, not an abort.
        root = self.root
        root.bucket("main", {"ok": {"version": "1.0"}})
        huge = root.buckets / "main" / "bucket" / "huge.json"
        try:
            with open(huge, "wb") as f:
                f.truncate(2 << 40)
        except OSError as e:
            self.skipTest(f"no sparse file of two terabytes here: {e}")
        current = root.app("huge") / "current"
        os.symlink(huge, current / "manifest.json")
        os.symlink(huge, current / "install.json")
        os.utime(root.apps / "huge", (T1, T1))

        lines = self.in_listing_order(root.buckets / "main" / "bucket", {
            "huge.json": "  huge - Invalid\n", "ok.json": "  ok (1.0) \n"})
        self.assertRun(self.run_pelk(root, "search", ""), err="",
                       out="'main' bucket:\n" + "".join(lines))
        self.assertRun(self.run_pelk(root, "describe", "huge"), out="", err="")
        run = self.run_pelk(root, "describe", "huge", "-b", "main")
        self.assertRun(run, status=1, out="")
        if UNDER_WINE:  # the system's own words for ERROR_NOT_ENOUGH_MEMORY
            self.assertRegex(run.stderr, r"\AError: [^\n]*\(os error 8\)\n\Z")
        else:
            self.assertEqual(run.stderr, "Error: Cannot allocate memory (os error 12)\n")
        self.assertRun(self.run_pelk(root, "list"), err="",
                       out=table([["huge", "", "Unknown", U1, ""]]))
        self.assertRun(self.run_pelk(root, "unused-buckets"), err="",
                       out=UNUSED + "  main\n")

    def test_binary_garbage(self):
        rng = random.Random(8)
        not_utf8 = bytes([0xFF, 0xFE]) + bytes(rng.randrange(256) for _ in range(1 << 16))
        control = b"\x00\x01\x02\x03\x7f binary \x04\x05"
        root = self.root
        root.bucket("main", {"junk": not_utf8, "ctrl": control, "ok": {"version": "1.0"}})
        root.app("junk", not_utf8, not_utf8, mtime=T1)
        manifests = root.buckets / "main" / "bucket"
        lines = self.in_listing_order(manifests, {
            "junk.json": "  junk - Invalid\n", "ctrl.json": "  ctrl () \n", "ok.json": "  ok (1.0) \n"})
        ctrl_failure = parse_failure(self.manifest_path(root, "main", "ctrl.json"),
                                     "expected value at line 1 column 1")
        # Not UTF-8: a read error (" - Invalid", nothing printed); UTF-8 that
        # is no JSON: a parse failure, reported.
        self.assertRun(self.run_pelk(root, "search", ""), err="",
                       out=ctrl_failure + "'main' bucket:\n" + "".join(lines))
        self.assertRun(self.run_pelk(root, "describe", "junk"), err="", out="")
        run = self.run_pelk(root, "describe", "junk", "-b", "main")
        self.assertRun(run, status=1, out="",
                       err="Error: stream did not contain valid UTF-8\n")
        self.assertRun(self.run_pelk(root, "list"), err="",
                       out=table([["junk", "", "Unknown", U1, ""]]))
        self.assertRun(self.run_pelk(root, "unused-buckets"), err="", out=UNUSED + "  main\n")


@unittest.skipIf(UNDER_WINE, "POSIX permissions")
class PermissionTest(BrokenTreeCase):
    """Directories and files that cannot be read, read by an unprivileged
    user (CI runs as root, who reads everything)."""

    def setUp(self):
        self.umask = os.umask(0o022)
        super().setUp()
        self.as_nobody = os.geteuid() == 0
        if self.as_nobody:
            if shutil.which("setpriv") is None:
                self.skipTest("setpriv is missing; cannot run pelk as an unprivileged user")
            # The temporary directory is private to root; the tree is open
            # to everyone but for the entries each case locks.
            os.chmod(self.tmp, 0o755)
            probe = self.run_as_nobody(self.root, "hook")
            if probe.status != 0:
                self.skipTest("the pelk binary cannot be run as an unprivileged user: "
                              + probe.stderr.strip())

    def tearDown(self):
        super().tearDown()
        os.umask(self.umask)

    def pelk(self, *args):
        return self.run_pelk(self.root, *args, as_nobody=self.as_nobody)

    def test_unreadable_directories(self):
        root = self.root
        root.bucket("main", {"pkg": {"version": "1.0"}})
        root.bucket("locked", {"pkg": {"version": "2.0"}})
        root.bucket("inner", {"pkg": {"version": "3.0"}})
        root.app("pkg", {"version": "1.0"}, {"bucket": "main"})
        root.app("other", {"version": "4.0"}, {"bucket": "inner"})
        os.utime(root.apps / "pkg", (T1, T1))
        os.utime(root.apps / "other", (T1, T1))
        os.chmod(root.buckets / "locked", 0o000)
        os.chmod(root.buckets / "inner" / "bucket", 0o000)
        os.chmod(root.apps / "other" / "current", 0o000)
        denied = "Error: Permission denied (os error 13)\n"

        self.assertRun(self.pelk("search", "pkg"), status=1, out="", err=denied)
        self.assertRun(self.pelk("search", "-b", "inner", "pkg"), status=1, out="", err=denied)
        self.assertRun(self.pelk("search", "-b", "main", "pkg"), err="",
                       out="'main' bucket:\n  pkg (1.0) [installed]\n")
        self.assertRun(self.pelk("describe", "pkg"), err="",
                       out='pkg in "main":\n  Version: 1.0\n')
        self.assertRun(self.pelk("describe", "pkg", "-b", "locked"), status=1, out="", err=denied)
        # other's install record cannot be read: it makes no bucket used.
        unused = self.in_listing_order(root.buckets, {"locked": "  locked\n",
                                                      "inner": "  inner\n"})
        self.assertRun(self.pelk("unused-buckets"), err="", out=UNUSED + "".join(unused))
        rows = self.in_listing_order(root.apps, {
            "pkg": ["pkg", "1.0", "main", U1, ""], "other": ["other", "", "Unknown", U1, ""]})
        self.assertRun(self.pelk("list"), err="", out=table(rows))

        os.chmod(root.apps, 0o000)
        self.assertRun(self.pelk("list"), status=1, out="", err=denied)
        self.assertRun(self.pelk("unused-buckets"), status=1, out="", err=denied)

    def test_unreadable_files(self):
        root = self.root
        root.bucket("main", {"pkg": {"version": "1.0"}, "ok": {"version": "2.0"}})
        root.app("pkg", {"version": "1.0"}, {"bucket": "main"}, mtime=T1)
        manifests = root.buckets / "main" / "bucket"
        os.chmod(manifests / "pkg.json", 0o000)
        os.chmod(root.apps / "pkg" / "current" / "install.json", 0o000)
        lines = self.in_listing_order(manifests, {"pkg.json": "  pkg - Invalid\n",
                                                  "ok.json": "  ok (2.0) \n"})
        self.assertRun(self.pelk("search", ""), err="", out="'main' bucket:\n" + "".join(lines))
        self.assertRun(self.pelk("describe", "pkg"), err="", out="")
        self.assertRun(self.pelk("describe", "pkg", "-b", "main"), status=1, out="",
                       err="Error: Permission denied (os error 13)\n")
        self.assertRun(self.pelk("list"), err="",
                       out=table([["pkg", "1.0", "Unknown", U1, ""]]))
        self.assertRun(self.pelk("unused-buckets"), err="", out=UNUSED + "  main\n")


if __name__ == "__main__":
    pelk_e2e.main()
