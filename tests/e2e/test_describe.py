"""pelk describe: a package's description, version, homepage and license."""

import os

import pelk_e2e
from pelk_e2e import enoent, join, native

GIT = {
    "version": "2.46.0",
    "description": "Distributed version control system",
    "homepage": "https://gitforwindows.org",
    "license": "GPL-2.0-only",
}


class DescribeTest(pelk_e2e.TestCase):

    def test_every_bucket_with_the_manifest_in_listing_order(self):
        self.root.bucket("main", {"git": GIT})
        self.root.bucket("extras", {"vscode": {"version": "1.0"}})
        self.root.bucket("versions", {"git": {"version": "2.47.0-rc0"}})
        self.root.bucket("flat", {"git": {"version": "0.0"}}, flat=True)
        pelk_e2e.write(self.root.buckets / "notes.txt", "a plain file")
        blocks = {
            "main": ('git in "main":\n'
                     "  Distributed version control system\n"
                     "  Version: 2.46.0\n"
                     "  Homepage: https://gitforwindows.org\n"
                     "  License: GPL-2.0-only\n"),
            "versions": 'git in "versions":\n  Version: 2.47.0-rc0\n',
        }
        expected = "".join(blocks[n] for n in pelk_e2e.listdir(self.root.buckets) if n in blocks)
        self.assertRun(self.root.run("describe", "git"), out=expected, err="")

    def test_named_bucket(self):
        self.root.bucket("main", {"git": GIT})
        self.root.bucket("versions", {"git": {"version": "2.47.0-rc0"}})
        self.assertRun(self.root.run("describe", "git", "--bucket", "versions"), err="",
                       out='git in "versions":\n  Version: 2.47.0-rc0\n')
        # Missing manifest, missing bucket: the load's own error.
        for bucket in ("extras", "nowhere"):
            self.root.bucket("extras", {"vscode": {"version": "1.0"}})
            with self.subTest(bucket=bucket):
                run = self.root.run("describe", "git", "-b", bucket)
                self.assertRun(run, status=1, out="", err=enoent())

    def test_not_found_anywhere_prints_nothing(self):
        self.root.bucket("main", {"7zip": {"version": "24.08"}})
        self.root.bucket("flat", {"git": {"version": "1.0"}}, flat=True)
        self.root.buckets.joinpath("empty").mkdir()
        self.assertRun(self.root.run("describe", "git"), out="", err="")

    def test_optional_lines_and_license_forms(self):
        cases = [
            ({"version": "1.0"}, "  Version: 1.0\n"),
            ({"version": "", "description": "", "homepage": ""},
             "  \n  Version: \n  Homepage: \n"),
            ({"version": "1", "description": "two\nlines"}, "  two\nlines\n  Version: 1\n"),
            ({"version": "1", "license": "MIT"}, "  Version: 1\n  License: MIT\n"),
            ({"version": "1", "license": {"identifier": "Freeware"}},
             "  Version: 1\n  License: Freeware\n"),
            ({"version": "1",
              "license": {"identifier": "Freeware", "url": "https://example.org/eula"}},
             "  Version: 1\n  License: Freeware (https://example.org/eula)\n"),
            ({"version": "1", "license": {"identifier": "Proprietary", "url": ""}},
             "  Version: 1\n  License: Proprietary ()\n"),
            ({"version": "1", "license": None, "description": None, "homepage": None},
             "  Version: 1\n"),
        ]
        for manifest, body in cases:
            with self.subTest(manifest=manifest):
                self.root.bucket("main", {"pkg": manifest})
                self.assertRun(self.root.run("describe", "pkg"), err="",
                               out='pkg in "main":\n' + body)

    def test_package_name_is_used_unchanged(self):
        self.root.bucket("main", {"foo.bar": {"version": "1.0"},
                                  "foo.json": {"version": "2.0"}})
        self.assertRun(self.root.run("describe", "foo.bar"), err="",
                       out='foo.bar in "main":\n  Version: 1.0\n')
        self.assertRun(self.root.run("describe", "foo.json"), err="",
                       out='foo.json in "main":\n  Version: 2.0\n')
        self.assertRun(self.root.run("describe", "foo"), err="", out="")

    def test_manifest_that_does_not_parse_counts_as_found(self):
        bucket = self.root.bucket("main", {"git": '{"description": "x"}'})
        path = join(native(os.path.realpath(bucket)), "bucket", "git.json")
        self.assertRun(self.root.run("describe", "git"), err="", out=(
            f"Error parsing manifest: {path}\n"
            "missing field `version` at line 1 column 20\n"
            'git in "main":\n'
            "  Version: \n"))

    def test_buckets_directory_missing(self):
        self.root.path.mkdir(parents=True, exist_ok=True)
        self.assertRun(self.root.run("describe", "git"), status=1, out="", err=enoent())


if __name__ == "__main__":
    pelk_e2e.main()
