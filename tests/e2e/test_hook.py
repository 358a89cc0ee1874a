"""pelk hook: the PowerShell and POSIX-shell functions that route scoop to pelk."""

import os
import shutil
import subprocess
import unittest

import pelk_e2e
from pelk_e2e import UNDER_WINE, native

ALL = ["search", "list", "hook", "unused-buckets", "describe"]


def powershell(names):
    branches = "".join(f"'{n}' {{ return pelk.exe $args }} " for n in names)
    return f"function scoop {{ switch ($args[0]) {{ {branches}default {{ scoop.ps1 @args }} }} }}"


def posix(names):
    branches = "".join(f'      ({n}) pelk.exe "$@" ;;\n' for n in names)
    return ("export SCOOP_EXEC=$(which scoop)\n"
            "scoop () {\n  case $1 in\n"
            f"{branches}"
            '      (*) "$SCOOP_EXEC" "$@" ;;\n'
            "  esac\n}\n")


def disabling(*names):
    args = []
    for name in names:
        args += ["-D", name]
    return args


class HookTest(pelk_e2e.TestCase):

    def test_both_forms_with_nothing_disabled(self):
        self.assertRun(self.root.run("hook"), err="", out=(
            "function scoop { switch ($args[0]) { 'search' { return pelk.exe $args } "
            "'list' { return pelk.exe $args } 'hook' { return pelk.exe $args } "
            "'unused-buckets' { return pelk.exe $args } 'describe' { return pelk.exe $args } "
            "default { scoop.ps1 @args } } }"))
        self.assertRun(self.root.run("hook", "--nix"), err="", out=(
            "export SCOOP_EXEC=$(which scoop)\n"
            "scoop () {\n"
            "  case $1 in\n"
            '      (search) pelk.exe "$@" ;;\n'
            '      (list) pelk.exe "$@" ;;\n'
            '      (hook) pelk.exe "$@" ;;\n'
            '      (unused-buckets) pelk.exe "$@" ;;\n'
            '      (describe) pelk.exe "$@" ;;\n'
            '      (*) "$SCOOP_EXEC" "$@" ;;\n'
            "  esac\n"
            "}\n"))

    def test_disabled_names_leave_the_fixed_order(self):
        cases = [
            (["hook"], ["search", "list", "unused-buckets", "describe"]),
            (["list", "list"], ["search", "hook", "unused-buckets", "describe"]),
            (["describe", "search"], ["list", "hook", "unused-buckets"]),
            (["search", "describe"], ["list", "hook", "unused-buckets"]),
            (["unused-buckets", "search", "unused-buckets"], ["list", "hook", "describe"]),
            (ALL[::-1], []),
            (ALL + ALL, []),
        ]
        for disabled, enabled in cases:
            with self.subTest(disabled=disabled):
                args = ["hook"] + disabling(*disabled)
                self.assertRun(self.root.run(*args), err="", out=powershell(enabled))
                self.assertRun(self.root.run(*args, "--nix"), err="", out=posix(enabled))

    def test_everything_disabled(self):
        run = self.root.run("hook", *disabling(*ALL))
        self.assertRun(run, err="", out=(
            "function scoop { switch ($args[0]) { default { scoop.ps1 @args } } }"))
        run = self.root.run("hook", "-n", *disabling(*ALL))
        self.assertRun(run, err="")
        self.assertEqual(run.stdout.splitlines(keepends=True), [
            "export SCOOP_EXEC=$(which scoop)\n", "scoop () {\n", "  case $1 in\n",
            '      (*) "$SCOOP_EXEC" "$@" ;;\n', "  esac\n", "}\n"])

    def test_needs_no_scoop_root(self):
        env = pelk_e2e.base_env(SCOOP=native(self.tmp / "nowhere"))
        self.assertRun(pelk_e2e.pelk("hook", "--nix", env=env), err="", out=posix(ALL))
        self.assertRun(pelk_e2e.pelk("hook", env=env), err="", out=powershell(ALL))

    @unittest.skipIf(UNDER_WINE or not os.path.exists("/dev/full"), "needs /dev/full")
    def test_stdout_that_cannot_be_written_fails(self):
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([pelk_e2e.BIN, "hook"], env=pelk_e2e.base_env(),
                                  stdout=full, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr.decode(), "Error: failed printing to stdout: "
                         "No space left on device (os error 28)\n")


class HookInShellTest(pelk_e2e.TestCase):
    """The --nix text, evaluated by real shells with stub pelk.exe and scoop."""

    def setUp(self):
        super().setUp()
        # A space in the stub's path and a dot file in the working directory
        # show words that are split or globbed on their way through.
        self.bin = self.tmp / "stub bin"
        self.bin.mkdir()
        for name in ("pelk.exe", "scoop"):
            stub = self.bin / name
            stub.write_text(f'#!/bin/sh\necho "{name}"\nfor a in "$@"; do echo "$a"; done\n')
            stub.chmod(0o755)
        self.work = self.tmp / "work"
        self.work.mkdir()
        (self.work / ".hidden").write_text("")

    def hook(self, *args):
        run = self.root.run("hook", "--nix", *args)
        self.assertRun(run, err="")
        return run.stdout

    def call(self, shell, hook_text, *words):
        script = 'eval "$HOOK"\nscoop "$@"\n'
        env = pelk_e2e.base_env(PATH=f"{self.bin}:{os.environ['PATH']}", HOOK=hook_text)
        proc = subprocess.run([shell, "-c", script, shell, *words], env=env, cwd=self.work,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(proc.stderr.decode(), "")
        self.assertEqual(proc.returncode, 0)
        return proc.stdout.decode().splitlines()

    def test_arguments_reach_the_right_program_unchanged(self):
        shells = [s for s in ("dash", "bash") if shutil.which(s)]
        if not shells:
            self.skipTest("no POSIX shell")
        every, no_search = self.hook(), self.hook("-D", "search")
        for shell in shells:
            with self.subTest(shell):
                self.assertEqual(self.call(shell, every, "search", "visual studio", ".*"),
                                 ["pelk.exe", "search", "visual studio", ".*"])
                self.assertEqual(self.call(shell, every, "describe", "*"),
                                 ["pelk.exe", "describe", "*"])
                self.assertEqual(self.call(shell, every, "install", "x"),
                                 ["scoop", "install", "x"])
                self.assertEqual(self.call(shell, every, "bucket", "add", "my bucket"),
                                 ["scoop", "bucket", "add", "my bucket"])
                self.assertEqual(self.call(shell, no_search, "search", "git"),
                                 ["scoop", "search", "git"])


if __name__ == "__main__":
    pelk_e2e.main()
