"""Finding the Scoop root: $SCOOP, else ~/scoop, canonicalised."""

import os
import unittest

import pelk_e2e
from pelk_e2e import UNDER_WINE, join, native

NO_ROOT = "Error: Scoop path does not exist\n"
COMMANDS = [("list",), ("list", "--json"), ("describe", "git"), ("unused-buckets",)]


class RootTest(pelk_e2e.TestCase):

    def setUp(self):
        super().setUp()
        # A broken install record makes the loader print the path it read,
        # which shows the root that was found.
        self.root.bucket("main")
        self.root.app("git", manifest={"version": "1.0"}, install="")

    def report(self, root):
        path = join(native(os.path.realpath(root)), "apps", "git", "current/install.json")
        return (f"Error parsing manifest: {path}\n"
                "EOF while parsing a value at line 1 column 0\n"
                "The following buckets are unused: \n  main\n")

    def test_missing_root_stops_every_command(self):
        cases = {
            "empty SCOOP": {"SCOOP": ""},
            "SCOOP names nothing": {"SCOOP": native(self.tmp / "nothing")},
            "home without scoop": {"SCOOP": None, "HOME": native(self.tmp / "home")},
        }
        (self.tmp / "home").mkdir()
        for name, overrides in cases.items():
            for command in COMMANDS:
                with self.subTest(name, command=command):
                    run = pelk_e2e.pelk(*command, env=pelk_e2e.base_env(**overrides),
                                        cwd=self.tmp)
                    self.assertRun(run, status=1, out="", err=NO_ROOT)

    def test_empty_scoop_does_not_fall_back_to_home(self):
        home = self.tmp / "home"
        pelk_e2e.ScoopRoot(home / "scoop").bucket("main")
        run = pelk_e2e.pelk("unused-buckets", env=pelk_e2e.base_env(SCOOP="", HOME=native(home)),
                            cwd=home)
        self.assertRun(run, status=1, out="", err=NO_ROOT)

    @unittest.skipIf(UNDER_WINE, "the home directory comes from HOME")
    def test_home_scoop_when_scoop_is_unset(self):
        home = self.tmp / "home"
        home.mkdir()
        os.symlink(self.root.path, home / "scoop")
        run = pelk_e2e.pelk("unused-buckets",
                            env=pelk_e2e.base_env(SCOOP=None, HOME=native(home)))
        self.assertRun(run, err="", out=self.report(self.root.path))

    @unittest.skipIf(UNDER_WINE, "unix links and HOME")
    def test_home_unknown(self):
        run = pelk_e2e.pelk("unused-buckets", env=pelk_e2e.base_env(SCOOP=None, HOME=None))
        self.assertRun(run, status=1, out="",
                       err="Error: could not determine the home directory\n")

    def test_root_is_resolved(self):
        os.symlink(self.root.path, self.tmp / "link")
        (self.tmp / "sub").mkdir()
        cases = {
            "through a link": native(self.tmp / "link"),
            "with ..": native(self.tmp / "sub") + "/../link/",
            "relative": "link",
        }
        for name, value in cases.items():
            with self.subTest(name):
                run = pelk_e2e.pelk("unused-buckets", env=pelk_e2e.base_env(SCOOP=value),
                                    cwd=self.tmp)
                self.assertRun(run, err="", out=self.report(self.root.path))

    @unittest.skipIf(UNDER_WINE, "POSIX path length limit")
    def test_root_that_exists_but_has_no_canonical_path(self):
        # A relative SCOOP below a working directory whose full path is
        # longer than the system allows: the directory is there, but its
        # canonical path cannot be formed.
        here = os.getcwd()
        try:
            os.chdir(self.tmp)
            while len(os.getcwd()) <= 4096:
                os.mkdir("d" * 200)
                os.chdir("d" * 200)
            os.mkdir("scoop")
            for command in COMMANDS:
                with self.subTest(command=command):
                    run = pelk_e2e.pelk(*command, env=pelk_e2e.base_env(SCOOP="scoop"))
                    self.assertRun(run, status=1, out="",
                                   err="Error: failed to find real path to scoop: "
                                   "File name too long (os error 36)\n")
        finally:
            os.chdir(here)

    def test_root_that_is_a_file_is_accepted_until_used(self):
        pelk_e2e.write(self.tmp / "file", "not a directory")
        env = pelk_e2e.base_env(SCOOP=native(self.tmp / "file"))
        run = pelk_e2e.pelk("list", env=env)
        self.assertRun(run, status=1, out="")
        self.assertNotEqual(run.stderr, NO_ROOT)
        if not UNDER_WINE:
            self.assertEqual(run.stderr, "Error: Not a directory (os error 20)\n")


if __name__ == "__main__":
    pelk_e2e.main()
