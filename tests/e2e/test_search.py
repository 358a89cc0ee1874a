"""End-to-end tests of `pelk search` on small fixture roots."""

import os
import re

import pelk_e2e
from pelk_e2e import UNDER_WINE, join, native

REGEX_ERROR = ("Error: Invalid Regex provided. See https://github.com/google/re2/wiki/Syntax"
               " for more info\n\nCaused by:\n    ")


def manifest(version):
    return {"version": version, "description": "d", "homepage": "https://example.org"}


def listed(directory, names):
    """`names` in the order in which the system lists `directory`: lines
    within a group keep the listing order, which need not be alphabetical."""
    order = [entry[:-len(".json")] for entry in pelk_e2e.listdir(directory)]
    missing = set(names) - set(order)
    assert not missing, f"not in {directory}: {missing}"
    return sorted(names, key=order.index)


def groups(*pairs):
    """The expected output for (bucket, [line, ...]) pairs, in that order."""
    return "\n".join(f"'{bucket}' bucket:\n" + "".join(f"  {line}\n" for line in lines)
                     for bucket, lines in pairs)


class PrefixAndPatternTest(pelk_e2e.TestCase):
    """Bucket prefixes, --bucket, case and the expression on the whole path."""

    def setUp(self):
        super().setUp()
        self.main = self.root.bucket("main", {"git": manifest("2.40.0"), "gitui": manifest("0.23"),
                                              "vim": manifest("9.0")}) / "bucket"
        self.extras = self.root.bucket("extras", {"git": manifest("2.39.1"),
                                                  "lazygit": manifest("0.40")}) / "bucket"

    def main_lines(self, *names):
        versions = {"git": "2.40.0", "gitui": "0.23", "vim": "9.0"}
        return ("main", [f"{n} ({versions[n]}) " for n in listed(self.main, names)])

    def extras_lines(self, *names):
        versions = {"git": "2.39.1", "lazygit": "0.40"}
        return ("extras", [f"{n} ({versions[n]}) " for n in listed(self.extras, names)])

    def test_selection(self):
        git_everywhere = groups(self.extras_lines("git", "lazygit"), self.main_lines("git", "gitui"))
        everything = groups(self.extras_lines("git", "lazygit"),
                            self.main_lines("git", "gitui", "vim"))
        cases = [
            (["git"], git_everywhere),
            (["GIT"], git_everywhere),
            (["-C", "git"], git_everywhere),
            (["-C", "GIT"], ""),
            (["^lazy"], ""),  # the path starts with the root, not the file name
            (["git$"], ""),  # the path ends in ".json"
            (["git\\.json$"], groups(self.extras_lines("git", "lazygit"),
                                     self.main_lines("git"))),
            # The prefix before the first "/" names the bucket.
            (["main/git"], groups(self.main_lines("git", "gitui"))),
            (["main/git", "-b", "extras"], groups(self.extras_lines("git", "lazygit"))),
            (["/git"], ""),
            (["main/gi/?t"], groups(self.main_lines("git", "gitui"))),
            (["main/"], groups(self.main_lines("git", "gitui", "vim"))),
            (["-b", "main", "git"], groups(self.main_lines("git", "gitui"))),
            (["-b", "Main", "git"], ""),
            (["-b", "nosuch", "git"], ""),
            (["nosuch/git"], ""),
            # The expression sees the whole path: the bucket's name, the root.
            (["extras"], groups(self.extras_lines("git", "lazygit"))),
            ([re.escape(self.tmp.name)], everything),
            ([""], everything),
            (["zzz"], ""),
        ]
        for args, out in cases:
            with self.subTest(args=args):
                self.assertRun(self.root.run("search", *args), out=out, err="")


class InstalledTest(pelk_e2e.TestCase):
    """The installed mark, --installed, and install sources."""

    def setUp(self):
        super().setUp()
        self.main = self.root.bucket("main", {
            "git": manifest("2.40.0"),
            "vim": manifest("9.0"),
            "both": manifest("1"),
            "neither": manifest("2"),
            "nomark": manifest("3"),
            "badutf8": b'{"version": "\xff"}',
        }) / "bucket"
        (self.main / "dir.json").mkdir()
        self.extras = self.root.bucket("extras", {"vim": manifest("9.1"), "git": manifest("2.39")})
        self.unknown = self.root.bucket("Unknown", {"both": manifest("1u"),
                                                    "neither": manifest("2u")})
        self.root.app("git", install={"bucket": "main"})
        self.root.app("vim", install={"bucket": "extras", "hold": True})
        self.root.app("both", install={"bucket": "main", "url": "https://example.org/both.json"})
        self.root.app("neither", install={"architecture": "64bit"})
        self.root.app("nomark", install=None)  # installed without a record

    def test_marks(self):
        main = {"git": "git (2.40.0) [installed]", "vim": "vim (9.0) ", "both": "both (1) ",
                "neither": "neither (2) ", "nomark": "nomark (3) ", "badutf8": "badutf8 - Invalid",
                "dir": "dir - Invalid"}
        extras = {"vim": "vim (9.1) [installed]", "git": "git (2.39) "}
        unknown = {"both": "both (1u) [installed]", "neither": "neither (2u) [installed]"}
        out = groups(
            ("Unknown", [unknown[n] for n in listed(self.unknown / "bucket", unknown)]),
            ("extras", [extras[n] for n in listed(self.extras / "bucket", extras)]),
            ("main", [main[n] for n in listed(self.main, main)]))
        self.assertRun(self.root.run("search", ""), out=out, err="")

    def test_installed_only(self):
        # Unloadable manifests stay listed; installed ones lose the mark.
        main = {"git": "git (2.40.0)", "badutf8": "badutf8 - Invalid", "dir": "dir - Invalid"}
        unknown = {"both": "both (1u)", "neither": "neither (2u)"}
        out = groups(
            ("Unknown", [unknown[n] for n in listed(self.unknown / "bucket", unknown)]),
            ("extras", ["vim (9.1)"]),
            ("main", [main[n] for n in listed(self.main, main)]))
        self.assertRun(self.root.run("search", "-I", ""), out=out, err="")
        self.assertRun(self.root.run("search", "--installed", "main/git"),
                       out=groups(("main", ["git (2.40.0)"])), err="")
        # A bucket with no installed match gets no header at all.
        self.assertRun(self.root.run("search", "-I", "nomark"), out="", err="")


class InstalledAmongManyTest(pelk_e2e.TestCase):
    """With many candidates search lists apps once and opens only the install
    records that an entry of apps could hold; the marks stay those of trying
    every record, also for names that a file system ignoring case, or
    Windows' reading of a trailing dot, takes for another entry."""

    SPECIAL = ("git", "Vim", "dot.", "p07")

    def setUp(self):
        super().setUp()
        manifests = {f"p{i:02}": manifest("1") for i in range(70)}
        manifests.update({"git": manifest("2"), "Vim": manifest("3"), "dot.": manifest("4")})
        self.root.bucket("main", manifests)
        for name in ("git", "vim", "dot", "p07"):
            self.root.app(name, install={"bucket": "main"})
        self.root.app("other", install={"bucket": "main"})

    def special_lines(self, run):
        names = {n.lower().rstrip(".") for n in self.SPECIAL}
        return sorted(line for line in run.stdout.splitlines()
                      if line.strip().split(" ")[0].lower().rstrip(".") in names)

    def test_marks_are_those_of_every_record_tried(self):
        # A handful of candidates: every record is tried.
        few = self.root.run("search", r"main/(git|Vim|dot\.|p07)\.json$")
        self.assertRun(few, err="")
        for extra in (None, "caf\u00e9"):
            if extra:  # an entry that is not ASCII: every record is tried again
                self.root.app(extra, install={"bucket": "main"})
            many = self.root.run("search", "main/")
            self.assertRun(many, err="")
            self.assertEqual(len(many.stdout.splitlines()), 1 + 73)
            self.assertEqual(self.special_lines(many), self.special_lines(few))
        if not UNDER_WINE:
            self.assertEqual(self.special_lines(few), ["  Vim (3) ", "  dot. (4) ",
                                                       "  git (2) [installed]",
                                                       "  p07 (1) [installed]"])


class ManifestDirectoryTest(pelk_e2e.TestCase):
    """Which entries of a manifest directory are manifests, and where it is."""

    def test_entries(self):
        bucket = self.root.bucket("main", {"a.b": manifest("1"), "plain": manifest("2")}) / "bucket"
        pelk_e2e.write(bucket / "notes.txt", "version 1")
        pelk_e2e.write(bucket / "upper.JSON", manifest("3"))
        pelk_e2e.write(bucket / ".json", manifest("4"))
        pelk_e2e.write(bucket / "json", manifest("5"))
        expected = {"a.b": "a.b (1) ", "plain": "plain (2) "}
        out = groups(("main", [expected[n] for n in listed(bucket, expected)]))
        self.assertRun(self.root.run("search", ""), out=out, err="")
        self.assertRun(self.root.run("search", "-C", "notes|upper|JSON"), out="", err="")

    def test_flat_bucket(self):
        # Without a "bucket" entry the manifests lie in the bucket itself.
        flat = self.root.bucket("flat", {"tool": manifest("1")}, flat=True)
        self.root.bucket("nested", {"tool": manifest("2")})
        pelk_e2e.write(flat / "extra" / "tool.json", manifest("x"))  # not descended into
        self.assertRun(self.root.run("search", "tool"),
                       out=groups(("flat", ["tool (1) "]), ("nested", ["tool (2) "])), err="")

    def test_bucket_entry_of_any_kind(self):
        # A "bucket" entry that is no directory (a file, a dangling link) is
        # still the manifest directory, and listing it fails.
        flat = self.root.bucket("odd", {"tool": manifest("1")}, flat=True)
        pelk_e2e.write(flat / "bucket", "not a directory")
        run = self.root.run("search", "tool")
        self.assertRun(run, status=1, out="")
        if UNDER_WINE:
            return
        self.assertEqual(run.stderr, "Error: Not a directory (os error 20)\n")
        (flat / "bucket").unlink()
        (flat / "bucket").symlink_to(self.tmp / "gone")
        self.assertRun(self.root.run("search", "tool"), status=1, out="",
                       err="Error: No such file or directory (os error 2)\n")

    def test_group_order_and_spacing(self):
        for name in ["a", "B", "a2", "\u00e9", "Z"]:
            self.root.bucket(name, {"pkg": manifest(name)})
        out = groups(*[(name, [f"pkg ({name}) "]) for name in ["B", "Z", "a", "a2", "\u00e9"]])
        self.assertRun(self.root.run("search", "pkg"), out=out, err="")


class LargeBucketTest(pelk_e2e.TestCase):
    """A manifest directory large enough that its listing is cut into parts
    on several threads where the file system allows it: the lines keep the
    order of the whole listing."""

    def test_lines_in_listing_order(self):
        names = [f"pkg{i}" + "x" * (i % 40) for i in range(3000)]
        big = self.root.bucket("big", {n: manifest(str(i % 7)) for i, n in enumerate(names)})
        self.root.bucket("small", {"pkg1": manifest("s")})
        self.root.app("pkg12", install={"bucket": "big"})
        version = {n: str(i % 7) for i, n in enumerate(names)}
        order = [e[:-len(".json")] for e in pelk_e2e.listdir(big / "bucket")]
        self.assertEqual(sorted(order), sorted(names))

        def lines(selected):
            return [f"{n} ({version[n]}) " + ("[installed]" if n == "pkg12" else "")
                    for n in order if selected(n)]
        # Patterns that no part of the root's path can match.
        cases = [
            (["big/"], lines(lambda n: True), None),
            (["-b", "big", "x{30}"], lines(lambda n: "x" * 30 in n), None),
            ([r"\bpkg1"], lines(lambda n: n.startswith("pkg1")), ["s"]),
        ]
        for args, big_lines, small in cases:
            with self.subTest(args=args):
                want = groups(("big", big_lines), *([("small", ["pkg1 (s) "])] if small else []))
                self.assertRun(self.root.run("search", *args), out=want, err="")


class ManyBucketsTest(pelk_e2e.TestCase):
    """More buckets than a reader keeps open at once, whose chunks come to
    the readers in turns: every line has its own bucket's version and its
    own bucket's install state, on one processor and on all."""

    def test_lines_of_many_buckets(self):
        buckets = [f"b{k:02}" for k in range(40)]
        for k, bucket in enumerate(buckets):
            self.root.bucket(bucket, {f"p{i:02}": manifest(f"{k}.{i}") for i in range(70)})
        # p05 is installed from b07; p06 from a bucket that is gone.
        self.root.app("p05", install={"bucket": "b07"})
        self.root.app("p06", install={"bucket": "nowhere"})

        def want(names):
            return groups(*[
                (bucket, [f"{n} ({k}.{n[1:].lstrip('0') or '0'}) "
                          + ("[installed]" if (n, bucket) == ("p05", "b07") else "")
                          for n in listed(self.root.buckets / bucket / "bucket", names)])
                for k, bucket in enumerate(buckets)])
        cases = [
            (["p"], want([f"p{i:02}" for i in range(70)])),
            (["p0[5-6]"], want(["p05", "p06"])),
        ]
        allowed = os.sched_getaffinity(0)
        for processors in ({min(allowed)}, allowed):
            for args, out in cases:
                with self.subTest(args=args, processors=len(processors)):
                    if not UNDER_WINE:
                        os.sched_setaffinity(0, processors)
                    try:
                        run = self.root.run("search", *args)
                    finally:
                        if not UNDER_WINE:
                            os.sched_setaffinity(0, allowed)
                    self.assertRun(run, out=out, err="")


class FailureTest(pelk_e2e.TestCase):

    def test_listing_failures(self):
        self.root.bucket("main", {"git": manifest("1")})
        pelk_e2e.write(self.root.buckets / "notes.txt", "a plain file in buckets")
        run = self.root.run("search", "git")
        self.assertRun(run, status=1, out="")
        if not UNDER_WINE:
            self.assertEqual(run.stderr, "Error: Not a directory (os error 20)\n")
        # The filter keeps the plain file out of the walk.
        self.assertRun(self.root.run("search", "main/git"), out=groups(("main", ["git (1) "])))

    def test_no_buckets_directory(self):
        run = self.root.run("search", "git")
        self.assertRun(run, status=1, out="")
        if not UNDER_WINE:
            self.assertEqual(run.stderr, "Error: No such file or directory (os error 2)\n")

    def test_invalid_expression(self):
        # Compiled before anything is listed: no buckets directory exists
        # here, yet the expression's error is the one reported.
        cases = [
            (["git("], "missing ): (?i)git("),
            (["-C", "git("], "missing ): git("),
            (["main/[a"], "missing ]: [a"),
            (["x**"], "bad repetition operator: **"),
        ]
        for args, cause in cases:
            with self.subTest(args=args):
                self.assertRun(self.root.run("search", *args), status=1, out="",
                               err=REGEX_ERROR + cause + "\n")

    def test_missing_root(self):
        env = pelk_e2e.base_env(SCOOP=native(self.tmp / "nowhere"))
        self.assertRun(pelk_e2e.pelk("search", "git", env=env), status=1, out="",
                       err="Error: Scoop path does not exist\n")


class LoaderTest(pelk_e2e.TestCase):

    def test_unparsable_files_reported_before_groups(self):
        self.check_reports({})

    def test_reports_name_the_joined_path_where_many_candidates_share_a_bucket(self):
        # Enough candidates in one bucket that its directory is held open
        # and the files are opened relative to it: the reports still name
        # the paths as joined.
        self.check_reports({f"more{i}": manifest("2") for i in range(6)})

    def check_reports(self, more):
        bucket = self.root.bucket("main", {"broken": "{", "good": manifest("1"), **more}) / "bucket"
        self.root.app("good", install="{")
        out = ("Error parsing manifest: " + join(native(bucket), "broken.json") + "\n"
               "EOF while parsing an object at line 1 column 1\n")
        record = join(native(self.root.apps), "good", "current/install.json")
        out2 = ("Error parsing manifest: " + record + "\n"
                "EOF while parsing an object at line 1 column 1\n")
        run = self.root.run("search", "")
        self.assertRun(run, err="")
        lines = {"broken": "broken () ", "good": "good (1) "}  # an unparsed record is "Unknown"
        lines.update({name: name + " (2) " for name in more})
        result = groups(("main", [lines[n] for n in listed(bucket, lines)]))
        # Workers print in completion order, each line one write, so the two
        # reports may interleave line by line; the groups come last.
        self.assertTrue(run.stdout.endswith(result), run.stdout)
        reports = run.stdout[:len(run.stdout) - len(result)].splitlines(keepends=True)
        self.assertCountEqual(reports, out.splitlines(True) + out2.splitlines(True))
        # Every description follows a path line not yet described.
        pending = 0
        for line in reports:
            if line.startswith("Error parsing manifest: "):
                pending += 1
            else:
                self.assertGreater(pending, 0, run.stdout)
                pending -= 1


if __name__ == "__main__":
    pelk_e2e.main()
