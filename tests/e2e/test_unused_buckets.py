"""pelk unused-buckets: the buckets no installed package comes from."""

import os

import pelk_e2e
from pelk_e2e import enoent, join, native

HEADING = "The following buckets are unused: \n"


class UnusedBucketsTest(pelk_e2e.TestCase):

    def unused(self, *names):
        """The expected output for `names`, in the listing order of buckets."""
        listed = [n for n in pelk_e2e.listdir(self.root.buckets) if n in names]
        self.assertEqual(sorted(listed), sorted(names))
        return HEADING + "".join(f"  {n}\n" for n in listed)

    def test_buckets_without_an_installed_package(self):
        r = self.root
        for name in ("main", "Main", "extras", "versions", "nerd-fonts", "java", ".hidden"):
            r.bucket(name)
        pelk_e2e.write(r.buckets / "notes.txt", "a plain file")
        r.app("git", install={"bucket": "Main"})  # names Main, not main
        r.app("7zip", install={"bucket": "extras", "hold": True})
        r.app("tool", install={"url": "https://example.org/versions"})
        r.app("old", install={"bucket": "gone"})  # a bucket that no longer exists
        r.app("scoop", install={"bucket": "java"})  # the package manager's entry counts
        r.app("jdk", install={"bucket": "java"})
        r.app("nocurrent", current=False)
        r.app("norecord", manifest={"version": "1.0"})
        pelk_e2e.write(r.apps / "plain", "not a package")
        self.assertRun(r.run("unused-buckets"), err="", out=self.unused(
            "main", "versions", "nerd-fonts", ".hidden", "notes.txt"))

    def test_heading_alone(self):
        self.root.buckets.mkdir(parents=True)
        self.root.apps.mkdir(parents=True)
        self.assertRun(self.root.run("unused-buckets"), err="", out=HEADING)
        self.root.bucket("main")
        self.root.bucket("extras")
        self.root.app("git", install={"bucket": "main"})
        self.root.app("vscode", install={"bucket": "extras"})
        self.assertRun(self.root.run("unused-buckets"), err="", out=HEADING)

    def test_record_that_does_not_parse_uses_no_bucket(self):
        self.root.bucket("main")
        app = self.root.app("git", install='{"bucket": "main",}')
        # The piece "current/install.json" is joined as one.
        path = join(native(os.path.realpath(app)), "current/install.json")
        self.assertRun(self.root.run("unused-buckets"), err="", out=(
            f"Error parsing manifest: {path}\n"
            "trailing comma at line 1 column 19\n" + HEADING + "  main\n"))

    def test_missing_directories_fail(self):
        self.root.bucket("main")
        self.assertRun(self.root.run("unused-buckets"), status=1, out="", err=enoent())
        os.rename(self.root.buckets, self.tmp / "away")
        self.root.app("git", install={"bucket": "main"})
        self.assertRun(self.root.run("unused-buckets"), status=1, out="", err=enoent())


if __name__ == "__main__":
    pelk_e2e.main()
