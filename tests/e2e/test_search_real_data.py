"""`pelk search` over two real Scoop buckets (Main and Extras).

The archive holds main/bucket/*.json and extras/bucket/*.json; it is
unpacked into a fresh root's buckets/ once for the whole module. The
expected versions are read from the unpacked files, not written down here.
"""

import json
import os
import shutil
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

import pelk_e2e

ARCHIVE_NAME = "scoop-buckets-main-extras.tar.gz"
TOTAL_MANIFESTS = 4006

ARCHIVE = pelk_e2e.SHARED_DATA / ARCHIVE_NAME if pelk_e2e.SHARED_DATA else None

_tmp = None
_root = None


def setUpModule():
    global _tmp, _root
    _tmp = Path(tempfile.mkdtemp(prefix="pelk-e2e-real-"))
    _root = pelk_e2e.ScoopRoot(_tmp / "scoop")
    _root.buckets.mkdir()
    with tarfile.open(ARCHIVE) as archive:
        archive.extractall(_root.buckets, filter="data")
    _root.apps.mkdir()


def tearDownModule():
    shutil.rmtree(_tmp, ignore_errors=True)


def version(bucket, package):
    path = _root.buckets / bucket / "bucket" / f"{package}.json"
    return json.loads(path.read_text(encoding="utf-8-sig"))["version"]


def parse_groups(text):
    """{bucket: [line, ...]} from search output, checking its frame: headers,
    two-blank indents, one empty line between groups."""
    result = {}
    chunks = text.split("\n\n")
    for chunk in chunks:
        header, *lines = chunk.rstrip("\n").split("\n")
        assert header.startswith("'") and header.endswith("' bucket:"), header
        assert all(line.startswith("  ") and not line.startswith("   ") for line in lines), chunk
        result[header[1:-len("' bucket:")]] = [line[2:] for line in lines]
    return result


class RealBucketsTest(pelk_e2e.TestCase):

    def run_search(self, *args):
        run = _root.run(*("search",) + args)
        self.assertRun(run, err="")
        self.assertNotIn("Error parsing manifest", run.stdout)
        return run

    def test_everything(self):
        run = self.run_search("")
        found = parse_groups(run.stdout)
        self.assertEqual(list(found), ["extras", "main"])
        self.assertEqual(sum(len(lines) for lines in found.values()), TOTAL_MANIFESTS)
        for bucket, lines in found.items():
            manifest_dir = _root.buckets / bucket / "bucket"
            on_disk = [name[:-len(".json")] for name in pelk_e2e.listdir(manifest_dir)
                       if name.endswith(".json")]
            self.assertEqual([line.split(" (", 1)[0] for line in lines], on_disk)
            for line in lines:
                name = line.split(" (", 1)[0]
                self.assertEqual(line, f"{name} ({version(bucket, name)}) ")

    def test_known_packages(self):
        found = parse_groups(self.run_search("git").stdout)
        self.assertIn(f"git ({version('main', 'git')}) ", found["main"])
        self.assertIn(f"lazygit ({version('extras', 'lazygit')}) ", found["extras"])
        self.assertTrue(all("git" in line.lower() for lines in found.values() for line in lines))

        found = parse_groups(self.run_search("extras/^.*vscode\\.json$").stdout)
        self.assertEqual(found, {"extras": [f"vscode ({version('extras', 'vscode')}) "]})

        self.assertEqual(self.run_search("-C", "main/7ZIP").stdout, "")
        self.assertIn(f"7zip ({version('main', '7zip')}) ",
                      parse_groups(self.run_search("main/7ZIP").stdout)["main"])

    def test_installed(self):
        _root.app("git", install={"bucket": "main"})
        _root.app("vscode", install={"bucket": "extras"})
        try:
            found = parse_groups(self.run_search("git").stdout)
            self.assertIn(f"git ({version('main', 'git')}) [installed]", found["main"])
            found = parse_groups(self.run_search("-I", "git|vscode").stdout)
            self.assertEqual(found, {"extras": [f"vscode ({version('extras', 'vscode')})"],
                                     "main": [f"git ({version('main', 'git')})"]})
        finally:
            shutil.rmtree(_root.apps / "git")
            shutil.rmtree(_root.apps / "vscode")


if __name__ == "__main__":
    if ARCHIVE is None or not ARCHIVE.is_file():
        print(f"{ARCHIVE_NAME} not found (PELK_SHARED_DATA_DIR="
              f"{os.environ.get('PELK_SHARED_DATA_DIR', '')!r}): skipped")
        sys.exit(77)
    pelk_e2e.main()
