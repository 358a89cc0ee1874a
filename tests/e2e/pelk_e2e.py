"""Shared helpers for pelk's end-to-end tests.

Each test_*.py in this folder is one CTest test. It drives the built binary
(PELK_BIN), optionally through an emulator (PELK_EMULATOR, for example wine
for pelk.exe), on fixture trees built per test in a temporary directory, and
compares standard output, standard error and the exit status byte for byte.
"""

import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, os.fspath(Path(__file__).resolve().parent.parent / "support"))
import wine_run  # noqa: E402  (tests/support)

BIN = os.environ.get("PELK_BIN", "")
EMULATOR = shlex.split(os.environ.get("PELK_EMULATOR", ""))
UNDER_WINE = bool(EMULATOR) and Path(EMULATOR[0]).name.startswith("wine")
SHARED_DATA = Path(os.environ.get("PELK_SHARED_DATA_DIR", "")) if os.environ.get(
    "PELK_SHARED_DATA_DIR") else None


@dataclass
class Run:
    status: int
    out: bytes
    err: bytes

    @property
    def stdout(self) -> str:
        return self.out.decode("utf-8", "surrogateescape")

    @property
    def stderr(self) -> str:
        return self.err.decode("utf-8", "surrogateescape")


def native(path) -> str:
    """The path as the program under test sees it (Z:\\... under Wine)."""
    text = os.fspath(path)
    if UNDER_WINE:
        return "Z:" + text.replace("/", "\\")
    return text


def sep() -> str:
    return "\\" if UNDER_WINE else "/"


def join(*pieces) -> str:
    """Joins path pieces with the platform separator of the program."""
    return sep().join(os.fspath(p) for p in pieces)


def _wine_upper(unit: int) -> int:
    """One UTF-16 code unit upper-cased the way Wine's file name comparison
    does it: simple one-to-one mappings of lower-case letters only (not the
    dotless i, nor title-case letters)."""
    if unit < 0x80:
        return unit - 32 if 0x61 <= unit <= 0x7A else unit
    if 0xD800 <= unit <= 0xDFFF:
        return unit
    c = chr(unit)
    upper = c.upper()
    if len(upper) == 1 and upper != c and upper.lower() == c and ord(upper) <= 0xFFFF:
        return ord(upper)
    return unit


def _wine_key(name: str):
    data = name.encode("utf-16-le", "surrogatepass")
    units = [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]
    return ([_wine_upper(u) for u in units], units)


def listdir(path) -> list:
    """The names (str, or bytes for a bytes path) in directory `path` in the order in which the program under
    test lists them: the host's order on POSIX; under Wine, which sorts each
    listing, the names compared upper-cased by UTF-16 code unit, ties broken
    by the code units themselves. Wine also leaves out dangling links."""
    names = os.listdir(path)
    if not UNDER_WINE:
        return names
    names = [n for n in names if os.path.exists(os.path.join(path, n))]
    return sorted(names, key=lambda n: _wine_key(os.fsdecode(n)))


def enoent():
    """The error report of a file that does not exist, or None under Wine,
    where it is not compared."""
    return None if UNDER_WINE else "Error: No such file or directory (os error 2)\n"


def skip_unless_can_limit_processes(test) -> None:
    """Skips `test` where pelk cannot be run as another user under a process
    limit: that needs root, setpriv and prlimit (util-linux)."""
    if os.geteuid() != 0:
        test.skipTest("needs root to run pelk as another user under a process limit")
    for tool in ("setpriv", "prlimit"):
        if shutil.which(tool) is None:
            test.skipTest(f"{tool} (util-linux) is not installed")


def posix_only(reason):
    """Skips a test (or a whole class) for pelk.exe under Wine, saying why."""
    return unittest.skipIf(UNDER_WINE, f"not under Wine: {reason}")


def windows_only(reason):
    """Runs a test (or a whole class) only for pelk.exe under Wine."""
    return unittest.skipUnless(UNDER_WINE, f"only for pelk.exe under Wine: {reason}")


def base_env(**overrides) -> dict:
    env = {k: v for k, v in os.environ.items()
           if k in ("PATH", "LANG", "LC_ALL", "WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES",
                    "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS")}
    env.setdefault("TZ", "UTC")
    if UNDER_WINE:
        # Quiet Wine, and no crash debugger that would turn a crash into
        # exit status 0.
        env.setdefault("WINEDEBUG", "-all")
        env.setdefault("WINEDLLOVERRIDES", "winedbg.exe,mscoree,mshtml=d")
    for key, value in overrides.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def pelk(*args, env=None, cwd=None, stdin=subprocess.DEVNULL, timeout=60) -> Run:
    """Runs pelk with `args` (str or bytes) and returns its outcome."""
    if not BIN:
        raise unittest.SkipTest("PELK_BIN is not set")
    cmd = EMULATOR + [BIN] + list(args)
    env = env if env is not None else base_env()
    if UNDER_WINE:
        # Made again when Wine, not pelk, failed (see tests/support/wine_run.py).
        proc = wine_run.run(cmd, env=env, cwd=cwd, stdin=stdin, timeout=timeout)
    else:
        proc = subprocess.run(cmd, env=env, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)
    return Run(proc.returncode, proc.stdout, proc.stderr)


class ScoopRoot:
    """A Scoop root under a temporary directory, built piece by piece."""

    def __init__(self, path: Path):
        self.path = Path(path)
        self.path.mkdir(parents=True, exist_ok=True)

    @property
    def buckets(self) -> Path:
        return self.path / "buckets"

    @property
    def apps(self) -> Path:
        return self.path / "apps"

    def bucket(self, name, manifests=None, flat=False) -> Path:
        """Creates bucket `name` with `manifests` ({package: content}); the
        content is a dict (written as JSON), a str or bytes. With flat=True
        the manifests lie directly in the bucket directory."""
        bucket_dir = self.buckets / name
        target = bucket_dir if flat else bucket_dir / "bucket"
        target.mkdir(parents=True, exist_ok=True)
        for package, content in (manifests or {}).items():
            write(target / f"{package}.json", content)
        return bucket_dir

    def app(self, name, manifest=None, install=None, mtime=None, current=True) -> Path:
        """Creates installed package `name` with current/manifest.json and
        current/install.json (dict, str or bytes; None leaves a file out)
        and sets the package directory's modification time to `mtime`."""
        app_dir = self.apps / name
        app_dir.mkdir(parents=True, exist_ok=True)
        if current:
            cur = app_dir / "current"
            cur.mkdir(exist_ok=True)
            if manifest is not None:
                write(cur / "manifest.json", manifest)
            if install is not None:
                write(cur / "install.json", install)
        if mtime is not None:
            os.utime(app_dir, (mtime, mtime))
        return app_dir

    def env(self, **overrides) -> dict:
        return base_env(SCOOP=native(self.path), **overrides)

    def run(self, *args, **kwargs) -> Run:
        env = kwargs.pop("env", None) or self.env()
        return pelk(*args, env=env, **kwargs)


def write(path: Path, content) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(content, (dict, list)):
        content = json.dumps(content, indent=2)
    if isinstance(content, str):
        content = content.encode("utf-8")
    path.write_bytes(content)


# Files larger than this (sparse giants of the broken-tree tests) are not
# read back: their size, modification and change times stand for them, and
# any write moves those.
SNAPSHOT_READ_LIMIT = 1 << 30


def snapshot(path: Path) -> dict:
    """Contents and modification times of everything below `path` (links
    not followed), to check that a run changed nothing."""
    result = {}
    for dirpath, dirnames, filenames in os.walk(path):
        for name in dirnames + filenames:
            p = Path(dirpath) / name
            st = os.lstat(p)
            entry = (st.st_mode, st.st_mtime_ns)
            if p.is_symlink():
                entry += (os.readlink(p),)
            elif p.is_file() and st.st_size > SNAPSHOT_READ_LIMIT:
                entry += (st.st_size, st.st_ctime_ns)
            elif p.is_file():
                entry += (p.read_bytes(),)
            result[os.fspath(p.relative_to(path))] = entry
    return result


class TestCase(unittest.TestCase):
    """A test case with a fresh temporary directory and Scoop root."""

    maxDiff = None

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="pelk-e2e-"))
        self.root = ScoopRoot(self.tmp / "scoop")

    def tearDown(self):
        for dirpath, dirnames, _ in os.walk(self.tmp):
            for d in dirnames:
                try:
                    os.chmod(Path(dirpath) / d, 0o755)
                except OSError:
                    pass
        shutil.rmtree(self.tmp, ignore_errors=True)

    def assertRun(self, run: Run, status=0, out=None, err=None):
        """Checks a run's status and, when given, its exact streams."""
        details = f"\nstatus {run.status}\n--- stdout\n{run.stdout}\n--- stderr\n{run.stderr}"
        self.assertEqual(run.status, status, details)
        if out is not None:
            self.assertEqual(run.stdout, out, details)
        if err is not None:
            self.assertEqual(run.stderr, err, details)


def main():
    if not BIN:
        print("PELK_BIN is not set: skipped")
        sys.exit(77)
    unittest.main(verbosity=2)
