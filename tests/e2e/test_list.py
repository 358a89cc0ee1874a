"""pelk list: the installed packages as a table or as JSON."""

import os
import unittest

import pelk_e2e
from pelk_e2e import UNDER_WINE, enoent, join, native

T1 = 1700000000  # 2023-11-14T22:13:20Z
T2 = 1600000000  # 2020-09-13T12:26:40Z
HEADER = ["Name", "Version", "Source", "Updated", "Notes"]


def line(cells, widths):
    """One table line with the cells padded to the given (hand-chosen)
    widths; longer cells stay whole."""
    return " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + "\n"


class ListTest(pelk_e2e.TestCase):

    def in_listing_order(self, by_name):
        """The values of `by_name` in the order in which apps lists them."""
        return [by_name[n] for n in pelk_e2e.listdir(self.root.apps) if n in by_name]

    def assertFails(self, run, err):
        self.assertRun(run, status=1, out="")
        if err is not None:
            self.assertEqual(run.stderr, err)

    def test_rows_in_listing_order_with_sources_notes_and_defaults(self):
        r = self.root
        r.app("git", {"version": "2.45.2"}, {"bucket": "main", "hold": True}, mtime=T1)
        r.app("Scoop", {"version": "1.0"}, {"bucket": "main", "hold": False}, mtime=T1)
        r.app("fetch", {"version": "2.21.3"}, {"url": "https://example.org/fetch.json"},
              mtime=T2)
        r.app("both", {"version": "0.1"}, {"bucket": "main", "url": "https://x.org/y.json"},
              mtime=T2)
        r.app("nocurrent", current=False, mtime=T1)
        r.app("unreadable", {"version": "9"}, {"bucket": "extras"}, mtime=T1)
        pelk_e2e.write(r.apps / "plain", "not a package")
        os.utime(r.apps / "plain", (T2, T2))
        r.app("scoop", {"version": "0.5.2"}, {"bucket": "main"}, mtime=T1)
        os.chmod(r.apps / "unreadable" / "current", 0o000)
        os.utime(r.apps / "unreadable", (T1, T1))

        widths = [10, 6, 30, 25, 4]
        u1, u2 = "2023-11-14T22:13:20+00:00", "2020-09-13T12:26:40+00:00"
        rows = {
            "git": ["git", "2.45.2", "main", u1, "Hold"],
            "Scoop": ["Scoop", "1.0", "main", u1, ""],
            "fetch": ["fetch", "2.21.3", "https://example.org/fetch.json", u2, ""],
            "both": ["both", "0.1", "Unknown", u2, ""],
            "nocurrent": ["nocurrent", "", "Unknown", u1, ""],
            "plain": ["plain", "", "Unknown", u2, ""],
        }
        if os.geteuid() != 0:  # root reads through mode 000
            rows["unreadable"] = ["unreadable", "", "Unknown", u1, ""]
        else:
            rows["unreadable"] = ["unreadable", "9", "extras", u1, ""]
        expected = line(HEADER, widths) + "".join(
            line(cells, widths) for cells in self.in_listing_order(rows))
        self.assertRun(r.run("list"), out=expected, err="")
        self.assertTrue(expected.startswith(
            "Name       | Version | Source                         | Updated"
            "                   | Notes\n"))

    def test_many_packages_keep_listing_order_in_both_forms(self):
        import json
        r = self.root
        for i in range(53):
            r.app(f"p{i:02d}", {"version": f"1.{i}"},
                  {"bucket": "extras" if i % 7 == 3 else "main", "hold": i % 10 == 0},
                  mtime=T1 + i)
        r.app("scoop", {"version": "0.5.2"}, {"bucket": "main"}, mtime=T1)

        def row(name):
            i = int(name[1:])
            updated = f"2023-11-14T22:13:{20 + i:02d}+00:00" if i < 40 else \
                f"2023-11-14T22:14:{i - 40:02d}+00:00"
            return {"Name": name, "Version": f"1.{i}",
                    "Source": "extras" if i % 7 == 3 else "main", "Updated": updated,
                    "Notes": "Hold" if i % 10 == 0 else ""}

        names = [n for n in pelk_e2e.listdir(r.apps) if n != "scoop"]
        for args, keep in [((), lambda n: True),
                           (("--bucket", "extras"), lambda n: int(n[1:]) % 7 == 3),
                           (("p5",), lambda n: n.startswith("p5")),
                           (("nothing",), lambda n: False)]:
            rows = [row(n) for n in names if keep(n)]
            with self.subTest(args=args, form="json"):
                self.assertRun(r.run("list", "--json", *args), err="",
                               out=json.dumps(rows, indent=2, ensure_ascii=False) + "\n")
            with self.subTest(args=args, form="table"):
                widths = [max([len(x[k]) for x in rows], default=0) for k in HEADER]
                self.assertRun(r.run("list", *args), err="", out=line(HEADER, widths) + "".join(
                    line([x[k] for k in HEADER], widths) for x in rows))

    def test_single_row_layout_exactly(self):
        # Header shifted by "Version" against a 3-byte version; no note, so
        # the Notes column is 0 wide and the row ends in " | ".
        self.root.app("7zip", {"version": "1.0"}, {"bucket": "main"}, mtime=T1)
        self.assertRun(self.root.run("list"), err="", out=(
            "Name | Version | Source | Updated                   | Notes\n"
            "7zip | 1.0 | main | 2023-11-14T22:13:20+00:00 | \n"))

    def test_updated_uses_the_local_offset(self):
        self.root.app("7zip", {"version": "1.0"}, {"bucket": "main"}, mtime=T1)
        for tz, updated in [("UTC", "2023-11-14T22:13:20+00:00"),
                            ("Etc/GMT-1", "2023-11-14T23:13:20+01:00"),
                            ("Etc/GMT+5", "2023-11-14T17:13:20-05:00"),
                            ("Etc/GMT-3", "2023-11-15T01:13:20+03:00")]:
            with self.subTest(tz=tz):
                run = self.root.run("list", "--json", env=self.root.env(TZ=tz))
                self.assertRun(run, err="")
                self.assertIn(f'"Updated": "{updated}"', run.stdout)

    def test_no_packages(self):
        self.root.apps.mkdir(parents=True)
        for only_scoop in (False, True):
            if only_scoop:
                self.root.app("scoop", {"version": "0.5"}, {"bucket": "main"}, mtime=T1)
            with self.subTest(only_scoop=only_scoop):
                self.assertRun(self.root.run("list"), err="",
                               out="Name | Version | Source | Updated | Notes\n")
                self.assertRun(self.root.run("list", "--json"), err="", out="[]\n")

    def test_json_form_and_escapes(self):
        self.root.app("a", {"version": "1\"2\\3\n\t\b\f\r\u0001\u001f\u00e9\u20ac"},
                      {"bucket": "main", "hold": True}, mtime=T1)
        self.root.app("b", None, None, mtime=T2)
        objects = {
            "a": ('  {\n'
                  '    "Name": "a",\n'
                  '    "Version": "1\\"2\\\\3\\n\\t\\b\\f\\r\\u0001\\u001f\u00e9\u20ac",\n'
                  '    "Source": "main",\n'
                  '    "Updated": "2023-11-14T22:13:20+00:00",\n'
                  '    "Notes": "Hold"\n'
                  '  }'),
            "b": ('  {\n'
                  '    "Name": "b",\n'
                  '    "Version": "",\n'
                  '    "Source": "Unknown",\n'
                  '    "Updated": "2020-09-13T12:26:40+00:00",\n'
                  '    "Notes": ""\n'
                  '  }'),
        }
        expected = "[\n" + ",\n".join(self.in_listing_order(objects)) + "\n]\n"
        self.assertRun(self.root.run("list", "--json"), err="", out=expected)

    def test_loader_reports_come_before_the_output(self):
        app = self.root.app("broken", "", "{\"hold\": \"yes\"}", mtime=T1)
        current = os.path.realpath(app / "current")
        reports = (
            f"Error parsing manifest: {join(native(current), 'manifest.json')}\n"
            "EOF while parsing a value at line 1 column 0\n"
            f"Error parsing manifest: {join(native(current), 'install.json')}\n"
            "invalid type: string \"yes\", expected a boolean at line 1 column 14\n")
        self.assertRun(self.root.run("list"), err="", out=reports + (
            "Name   | Version | Source  | Updated                   | Notes\n"
            "broken |  | Unknown | 2023-11-14T22:13:20+00:00 | \n"))
        run = self.root.run("list", "--json")
        self.assertRun(run, err="")
        self.assertTrue(run.stdout.startswith(reports + "[\n"), run.stdout)

    def test_link_is_named_after_its_target_and_dated_by_it(self):
        elsewhere = pelk_e2e.ScoopRoot(self.tmp / "elsewhere")
        target = elsewhere.app("realname", {"version": "3.0"}, {"bucket": "extras"}, mtime=T2)
        self.root.apps.mkdir(parents=True)
        os.symlink(target, self.root.apps / "alias")
        os.utime(self.root.apps / "alias", (T1, T1), follow_symlinks=False)
        self.assertRun(self.root.run("list"), err="", out=(
            "Name     | Version | Source | Updated                   | Notes\n"
            "realname | 3.0 | extras | 2020-09-13T12:26:40+00:00 | \n"))

    def test_update_time_is_the_package_directory_own(self):
        app = self.root.app("7zip", {"version": "1.0"}, {"bucket": "main"})
        for p in (app / "current", app / "current" / "manifest.json",
                  app / "current" / "install.json"):
            os.utime(p, (T1, T1))
        os.utime(app, (T2, T2))
        run = self.root.run("list", "--json")
        self.assertIn('"Updated": "2020-09-13T12:26:40+00:00"', run.stdout)

    @unittest.skipIf(UNDER_WINE, "Wine leaves dangling links out of listings")
    def test_dangling_link_fails_the_whole_command(self):
        for i in range(20):
            self.root.app(f"pkg{i}", {"version": "1.0"}, {"bucket": "main"}, mtime=T1)
        os.symlink(self.tmp / "gone", self.root.apps / "dangling")
        self.assertFails(self.root.run("list"), enoent())
        self.assertFails(self.root.run("list", "--json"), enoent())

    def test_errors_print_nothing_on_stdout(self):
        self.root.path.mkdir(parents=True, exist_ok=True)
        with self.subTest("apps missing"):
            self.assertFails(self.root.run("list"), enoent())
        with self.subTest("modified before 1970"):
            self.root.app("old", {"version": "1.0"}, {"bucket": "main"}, mtime=-1)
            self.root.app("new", {"version": "1.0"}, {"bucket": "main"}, mtime=T1)
            self.assertFails(self.root.run("list"),
                             "Error: second time provided was later than self\n")

    @unittest.skipIf(UNDER_WINE, "names that are not UTF-8")
    def test_names_are_converted_lossily(self):
        self.root.apps.mkdir(parents=True)
        raw = os.fsencode(self.root.apps) + b"/caf\xe9"
        os.mkdir(raw)
        os.utime(raw, (T1, T1))
        # U+FFFD takes three bytes: the column is six wide, the cell four
        # characters and two spaces.
        self.assertRun(self.root.run("list"), err="", out=(
            "Name   | Version | Source  | Updated                   | Notes\n"
            "caf\ufffd   |  | Unknown | 2023-11-14T22:13:20+00:00 | \n"))


class ListFilterTest(pelk_e2e.TestCase):
    """The optional pattern (case-insensitive, unanchored, on the name) and
    --bucket (exactly the Source)."""

    def setUp(self):
        super().setUp()
        self.root.app("git", {"version": "2.45.2"}, {"bucket": "main"}, mtime=T1)
        self.root.app("lazygit", {"version": "0.43.1"}, {"bucket": "extras"}, mtime=T1)
        self.root.app("7zip", {"version": "24.07"}, {"bucket": "main"}, mtime=T1)
        self.root.app("tool", {"version": "1.0"}, {"url": "https://example.org/main"},
                      mtime=T1)

    def names(self, *args):
        run = self.root.run("list", "--json", *args)
        self.assertRun(run, err="")
        import json
        return sorted(row["Name"] for row in json.loads(run.stdout))

    def test_filters(self):
        cases = [
            ((), ["7zip", "git", "lazygit", "tool"]),
            (("GIT",), ["git", "lazygit"]),
            (("^git$",), ["git"]),
            (("zip|tool",), ["7zip", "tool"]),
            (("--bucket", "main"), ["7zip", "git"]),
            (("--bucket", "Main"), []),
            (("--bucket", "https://example.org/main"), ["tool"]),
            (("git", "--bucket", "extras"), ["lazygit"]),
            (("nothing",), []),
        ]
        for args, names in cases:
            with self.subTest(args=args):
                self.assertEqual(self.names(*args), names)

    def test_filtered_table_takes_widths_from_the_kept_rows(self):
        self.assertRun(self.root.run("list", "^git"), err="", out=(
            "Name | Version | Source | Updated                   | Notes\n"
            "git | 2.45.2 | main | 2023-11-14T22:13:20+00:00 | \n"))

    def test_invalid_pattern_fails_before_listing(self):
        run = self.root.run("list", "(")
        self.assertRun(run, status=1, out="")
        self.assertTrue(run.stderr.startswith(
            "Error: Invalid Regex provided. See https://github.com/google/re2/wiki/Syntax"
            " for more info\n\nCaused by:\n    "), run.stderr)


if __name__ == "__main__":
    pelk_e2e.main()
