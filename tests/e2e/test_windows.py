"""pelk.exe under Wine: Windows path forms, the profile folder, reparse
points and wide-character arguments."""

import getpass
import json
import os
import shutil
import sys
import uuid
from pathlib import Path

import pelk_e2e
from pelk_e2e import join, native

UNUSED_MAIN = "The following buckets are unused: \n  main\n"


def loader_report(root_text):
    """What unused-buckets prints for an empty install record of "git": the
    path shows the root that pelk found."""
    path = join(root_text, "apps", "git", "current/install.json")
    return (f"Error parsing manifest: {path}\n"
            "EOF while parsing a value at line 1 column 0\n" + UNUSED_MAIN)


@pelk_e2e.windows_only("Windows path forms and Wine's profile folder")
class WindowsTest(pelk_e2e.TestCase):

    def scoop_tree(self, path):
        root = pelk_e2e.ScoopRoot(path)
        root.bucket("main")
        root.app("git", manifest={"version": "1.0"}, install="")
        return root

    def test_plain_form_wherever_it_names_the_same_directory(self):
        self.scoop_tree(self.root.path)
        (self.tmp / "sub").mkdir()
        os.symlink(self.root.path, self.tmp / "link")
        plain = native(os.path.realpath(self.root.path))
        cases = {
            "plain": native(self.root.path),
            "verbatim": "\\\\?\\" + native(self.root.path),
            "forward slashes": native(self.root.path).replace("\\", "/"),
            "dot and dot-dot": native(self.tmp / "sub") + "\\..\\.\\scoop",
            "through a link": native(self.tmp / "link"),
            "relative to the current directory": "scoop",
            # A path the user wrote is read as Windows reads plain paths.
            "with a trailing dot": native(self.root.path) + ".",
            "with a dotted component": native(self.tmp) + ".\\scoop",
        }
        for name, value in cases.items():
            with self.subTest(name):
                run = pelk_e2e.pelk("unused-buckets", env=pelk_e2e.base_env(SCOOP=value),
                                    cwd=self.tmp)
                self.assertRun(run, err="", out=loader_report(plain))

    def test_verbatim_form_where_the_plain_path_names_a_device(self):
        # "...\con" in plain form is the console, so the canonical root keeps
        # the \\?\ prefix, also when it was reached through a link. list
        # joins "current" and "manifest.json" with separators, which verbatim
        # paths need; the loader's report shows the path it read.
        device_root = pelk_e2e.ScoopRoot(self.tmp / "con")
        device_root.app("git", manifest="", install={"bucket": "main"})
        os.symlink(device_root.path, self.tmp / "scoop-link")
        verbatim = "\\\\?\\" + native(os.path.realpath(device_root.path))
        manifest = join(verbatim, "apps", "git", "current", "manifest.json")
        report = (f"Error parsing manifest: {manifest}\n"
                  "EOF while parsing a value at line 1 column 0\n")
        for value in (verbatim, native(self.tmp / "scoop-link")):
            with self.subTest(value):
                run = pelk_e2e.pelk("list", "--json", env=pelk_e2e.base_env(SCOOP=value))
                self.assertRun(run, err="")
                self.assertTrue(run.stdout.startswith(report), run.stdout)
                rows = json.loads(run.stdout[len(report):])
                self.assertEqual([(r["Name"], r["Source"]) for r in rows], [("git", "main")])

    def test_profile_folder_scoop_when_scoop_is_unset(self):
        # Wine makes the profile folder C:\users\<USER> on first use; a user
        # of this test's own keeps other tests' profile untouched.
        prefix = Path(os.environ.get("WINEPREFIX") or Path.home() / ".wine")
        user = f"pelk-e2e-{uuid.uuid4().hex[:8]}"
        profile = prefix / "drive_c" / "users" / user
        self.addCleanup(shutil.rmtree, profile, True)
        self.scoop_tree(profile / "scoop")
        run = pelk_e2e.pelk("unused-buckets", env=pelk_e2e.base_env(SCOOP=None, USER=user,
                                                                    LOGNAME=user))
        self.assertRun(run, err="", out=loader_report(f"C:\\users\\{user}\\scoop"))
        self.assertNotEqual(user, getpass.getuser())

    def test_package_behind_a_link_is_named_after_its_target(self):
        # A link made on the Linux side is a reparse point for pelk.exe.
        store = self.tmp / "store" / "vim-9.1"
        (store / "current").mkdir(parents=True)
        pelk_e2e.write(store / "current" / "manifest.json", {"version": "9.1"})
        pelk_e2e.write(store / "current" / "install.json", {"bucket": "main"})
        self.root.apps.mkdir(parents=True)
        os.symlink(store, self.root.apps / "vim")
        self.root.app("git", manifest={"version": "2.0"}, install={"bucket": "main"})
        run = self.root.run("list", "--json")
        self.assertRun(run, err="")
        rows = {row["Name"]: (row["Version"], row["Source"]) for row in json.loads(run.stdout)}
        self.assertEqual(rows, {"vim-9.1": ("9.1", "main"), "git": ("2.0", "main")})

    def test_names_with_a_colon_are_names_not_drives(self):
        # The root lies on drive Z: under Wine. A join of paths reads "Z:x"
        # there as x relative to the root's drive, and "a:b" and "q:" as
        # other drives: each is one name below its directory here, as a
        # package, as a bucket and as describe's argument.
        names = ["a:b", "Z:x", "q:"]
        self.root.bucket("main", {"x": {"version": "0-x"},
                                  **{n: {"version": "1-" + n} for n in names}})
        self.root.app("x", manifest={"version": "0-x"}, install={"bucket": "main"})
        for n in names:
            self.root.app(n, manifest={"version": "1-" + n}, install={"bucket": "main"})
            self.root.bucket(n, {"pkg": {"version": "2-" + n}})
        run = self.root.run("list", "--json")
        self.assertRun(run, err="")
        rows = {row["Name"]: row["Version"] for row in json.loads(run.stdout)}
        self.assertEqual(rows, {"x": "0-x", **{n: "1-" + n for n in names}})
        unused = self.root.run("unused-buckets")
        self.assertRun(unused, err="")
        found = self.root.run("search", "pkg")
        self.assertRun(found, err="")
        for n in names:
            with self.subTest(n):
                self.assertRun(self.root.run("describe", n), err="",
                               out=f'{n} in "main":\n  Version: 1-{n}\n')
                self.assertRun(self.root.run("describe", "-b", n, "pkg"), err="",
                               out=f'pkg in "{n}":\n  Version: 2-{n}\n')
                self.assertRun(self.root.run("describe", "-b", "main", n), err="",
                               out=f'{n} in "main":\n  Version: 1-{n}\n')
                self.assertIn(f"'{n}' bucket:\n  pkg (2-{n}) \n", found.stdout)
                self.assertIn(f"\n  {n}\n", unused.stdout)

    def test_arguments_and_names_beyond_ascii(self):
        # The command line is read as UTF-16 and output is UTF-8 bytes.
        self.root.bucket("main", {"\u00fcber-tool": {"version": "1"},
                                  "\U0001F600-emoji": {"version": "2"},
                                  "plain": {"version": "3"}})
        cases = {
            "\u00fcber": "  \u00fcber-tool (1) \n",
            "\u00dcBER": "  \u00fcber-tool (1) \n",  # case-insensitive beyond ASCII
            "\U0001F600": "  \U0001F600-emoji (2) \n",
        }
        for pattern, line in cases.items():
            with self.subTest(pattern):
                run = self.root.run("search", pattern)
                self.assertRun(run, err="", out="'main' bucket:\n" + line)


if __name__ == "__main__":
    if not pelk_e2e.UNDER_WINE:
        print("pelk.exe under Wine only: skipped")
        sys.exit(77)
    pelk_e2e.main()
