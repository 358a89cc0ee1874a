"""Every file below the root is opened by the name that was listed or
given: names that plain Windows paths would rewrite (a trailing dot or
blank) or take for a device ("con", "nul.txt") are files like any other.
These are ordinary names on Linux; for pelk.exe they test that each path
reaches the system in a form that keeps them."""

import json

import pelk_e2e
from pelk_e2e import UNDER_WINE

HEADING = "The following buckets are unused: \n"
DEVICE_NAMES = ["con", "aux", "nul", "prn", "com1", "lpt1", "conin$", "conout$", "con ", "NUL"]


class NamesAsListedTest(pelk_e2e.TestCase):

    def test_manifests_named_like_devices(self):
        self.root.bucket("main", {name: {"version": "1"} for name in DEVICE_NAMES})
        for name in DEVICE_NAMES:
            with self.subTest(name):
                # The file name is the name: a separator before it. (A "/"
                # in the pattern would name a bucket.)
                pattern = "\\b" + name.replace("$", "\\$") + "\\.json$"
                run = self.root.run("search", "-b", "main", "-C", pattern)
                self.assertRun(run, err="", out=f"'main' bucket:\n  {name} (1) \n")

    def test_describe_a_package_named_like_a_device(self):
        self.root.bucket("main", {"con": {"version": "1", "description": "the console?"}})
        block = 'con in "main":\n  the console?\n  Version: 1\n'
        self.assertRun(self.root.run("describe", "con"), err="", out=block)
        self.assertRun(self.root.run("describe", "-b", "main", "con"), err="", out=block)

    def test_describe_in_a_bucket_whose_name_ends_in_a_dot(self):
        self.root.bucket("a", {"pkg": {"version": "1-in-a"}})
        self.root.bucket("a.", {"pkg": {"version": "2-in-a-dot"}})
        self.assertRun(self.root.run("describe", "-b", "a.", "pkg"), err="",
                       out='pkg in "a.":\n  Version: 2-in-a-dot\n')
        self.assertRun(self.root.run("describe", "-b", "a", "pkg"), err="",
                       out='pkg in "a":\n  Version: 1-in-a\n')

    def test_install_records_of_names_that_end_in_a_dot(self):
        r = self.root
        r.bucket("main", {"a": {"version": "1"}, "a.": {"version": "2"}})
        r.bucket("dotbucket", {"a.": {"version": "3"}})
        r.app("a", install={"bucket": "main"})
        r.app("a.", install={"bucket": "dotbucket"})
        self.assertRun(r.run("unused-buckets"), err="", out=HEADING)
        self.assertRun(r.run("search", "-C", "\\ba\\.\\.json$"), err="", out=(
            "'dotbucket' bucket:\n  a. (3) [installed]\n\n'main' bucket:\n  a. (2) \n"))

    def test_search_a_bucket_whose_name_ends_in_a_dot(self):
        self.root.bucket("a.", {"pkg": {"version": "1"}})
        self.root.bucket("b", {"pkg": {"version": "2"}})
        self.assertRun(self.root.run("search", "pkg"), err="",
                       out="'a.' bucket:\n  pkg (1) \n\n'b' bucket:\n  pkg (2) \n")

    def test_paths_of_max_path_characters_and_more(self):
        # Windows limits a plain path to 259 characters unless long paths
        # are enabled for the whole system; these are longer below a short root.
        bucket, package = "b" * 120, "p" * 150
        self.root.bucket(bucket, {package: {"version": "1"}})
        self.root.app(package, install={"bucket": bucket})
        self.assertGreater(len(pelk_e2e.native(self.root.buckets / bucket / "bucket" / package)),
                           260)
        self.assertRun(self.root.run("search", "p{150}"), err="",
                       out=f"'{bucket}' bucket:\n  {package} (1) [installed]\n")
        self.assertRun(self.root.run("describe", "-b", bucket, package), err="",
                       out=f'{package} in "{bucket}":\n  Version: 1\n')

    def list_rows(self):
        run = self.root.run("list", "--json")
        self.assertRun(run, err="")
        return {row["Name"]: (row["Version"], row["Source"]) for row in json.loads(run.stdout)}

    def test_list_packages_named_like_devices_or_with_trailing_dots_and_blanks(self):
        # Wine's final-path call drops a trailing dot or blank from the name
        # it reports; a device name it reports as it is.
        names = ["con", "nul.txt", "aux"] if UNDER_WINE else ["con", "nul.txt", "b ", "x..."]
        for i, name in enumerate(names):
            self.root.app(name, manifest={"version": f"{i}.0"}, install={"bucket": f"b{i}"})
        self.assertEqual(self.list_rows(),
                         {name: (f"{i}.0", f"b{i}") for i, name in enumerate(names)})

    @pelk_e2e.posix_only("Wine's final-path call reports the folder 'a.' as 'a'")
    def test_list_packages_whose_names_differ_by_a_trailing_dot(self):
        self.root.app("a", manifest={"version": "1"}, install={"bucket": "main"})
        self.root.app("a.", manifest={"version": "2"}, install={"bucket": "dotbucket"})
        self.assertEqual(self.list_rows(), {"a": ("1", "main"), "a.": ("2", "dotbucket")})


if __name__ == "__main__":
    pelk_e2e.main()
