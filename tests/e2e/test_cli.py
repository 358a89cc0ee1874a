"""The command line: grammar, help and version, exit statuses, --disable names."""

import os
import subprocess
import unittest

import pelk_e2e
from pelk_e2e import UNDER_WINE

# The program names itself in usage lines by the file name it was started by.
PROGRAM = os.path.basename(pelk_e2e.BIN)

SHORT = "Pelk Toolkit"
LONG = ("Scoop utilities that can replace the slowest parts of Scoop, "
        "and run anywhere from 30-100 times faster")

SUBCOMMANDS = [
    ("search", "Search for a package"),
    ("list", "List all installed packages"),
    ("hook", "Generate PowerShell hook"),
    ("unused-buckets", "Find buckets that do not have any installed packages"),
    ("describe", "Describe a package"),
]

# Per subcommand: what its help shows for each argument.
ARGUMENT_HELP = {
    "search": ["PATTERN", "The regex pattern to search for, using RE2 syntax",
               "-C,--case-sensitive", "Whether or not the pattern should match case-sensitively",
               "-b,--bucket BUCKET", "The bucket to exclusively search in",
               "-I,--installed", "Only search installed packages"],
    "list": ["[PATTERN]", "The pattern to search for (can be a regex)",
             "-b,--bucket BUCKET", "The bucket to exclusively search in",
             "--json", "Print in the raw JSON output, rather than a human readable format"],
    "hook": ["-D,--disable DISABLE", "The commands to disable",
             "-n,--nix", "Print the WSL/MSYS2 version of the hooks"],
    "unused-buckets": [],
    "describe": ["PACKAGE", "The package to describe",
                 "-b,--bucket BUCKET", "The bucket to exclusively search in"],
}

ACCEPTED = [
    ("search", "git"),
    ("search", "-C", "-I", "-b", "main", "git"),
    ("search", "--case-sensitive", "--installed", "--bucket=main", "git"),
    ("search", "-b=main", "git"),
    ("search", "--", "-git"),
    ("list",),
    ("list", "git"),
    ("list", "--json"),
    ("list", "-b", "main", "--json", "git"),
    ("hook",),
    ("hook", "-n"),
    ("hook", "--nix", "-D", "search", "--disable", "list", "-D=hook", "--disable=describe"),
    ("unused-buckets",),
    ("describe", "git"),
    ("describe", "--bucket", "main", "git"),
]

REJECTED = [
    ("frobnicate",),
    ("Search", "git"),
    ("sea", "git"),
    ("--bogus",),
    ("search",),
    ("describe",),
    ("search", "a", "b"),
    ("search", "-I", "-I", "git"),
    ("search", "-C", "--case-sensitive", "git"),
    ("search", "-b", "a", "-b", "b", "git"),
    ("search", "--installed=true", "git"),
    ("search", "-I=", "git"),
    ("list", "--json={}"),
    ("search", "-b"),
    ("search", "--bucket=", "main", "git"),
    ("search", "-V"),
    ("search", "git", "--version"),
    ("list", "-j"),
    ("list", "--json", "--json"),
    ("list", "a", "b"),
    ("hook", "-D", "search", "list"),
    ("hook", "-D"),
    ("hook", "-n", "-n"),
    ("hook", "extra"),
    ("unused-buckets", "anything"),
    ("unused-buckets", "-b", "main"),
    ("describe", "git", "-C"),
    ("help", "frobnicate"),
    ("help", "search", "list"),
]


class CliTest(pelk_e2e.TestCase):

    def setUp(self):
        super().setUp()
        self.root.bucket("main", {"git": {"version": "2.0"}})
        self.root.app("git", manifest={"version": "2.0"}, install={"bucket": "main"})

    def test_accepted_command_lines_reach_their_command(self):
        for args in ACCEPTED:
            with self.subTest(args=args):
                run = self.root.run(*args)
                # The command ran: it succeeded or printed its own report.
                self.assertIn(run.status, (0, 1), run.stderr)
                if run.status == 1:
                    self.assertTrue(run.stderr.startswith("Error: "), run.stderr)

    def test_rejected_command_lines(self):
        for args in REJECTED:
            with self.subTest(args=args):
                run = self.root.run(*args)
                self.assertRun(run, status=2, out="")
                self.assertIn("Usage: pelk", run.stderr)

    def test_usage_names_the_program_by_its_file_name_not_its_path(self):
        run = self.root.run("search")
        self.assertIn(f"Usage: {PROGRAM} search [OPTIONS] PATTERN", run.stderr)
        self.assertNotIn(os.path.dirname(pelk_e2e.BIN), run.stderr)

    def test_no_arguments_print_the_root_help_as_an_error(self):
        run = self.root.run()
        self.assertRun(run, status=2, out="")
        self.assertIn(SHORT, run.stderr)
        self.assertIn("Usage: pelk", run.stderr)
        for _, description in SUBCOMMANDS:
            self.assertIn(description, run.stderr)

    def test_version_on_the_root_only(self):
        for flag in ("-V", "--version"):
            self.assertRun(self.root.run(flag), out="pelk 1.4.2\n", err="")
        self.assertRun(self.root.run("hook", "-V"), status=2, out="")

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_help_and_version_that_cannot_be_written_fail(self):
        for args in (["--version"], ["-h"], ["help", "search"]):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                proc = subprocess.run(pelk_e2e.EMULATOR + [pelk_e2e.BIN] + args,
                                      env=pelk_e2e.base_env(), stdout=full,
                                      stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(proc.returncode, 1)
                self.assertTrue(proc.stderr.startswith(b"Error: failed printing to stdout: "),
                                proc.stderr)

    def test_root_help_short_and_long(self):
        short = self.root.run("-h")
        self.assertRun(short, err="")
        self.assertIn(SHORT, short.stdout)
        self.assertNotIn(LONG, short.stdout)
        long = self.root.run("--help")
        self.assertRun(long, err="")
        self.assertIn(LONG, long.stdout)
        self.assertNotIn(SHORT, long.stdout)
        for text in (short.stdout, long.stdout):
            positions = [text.find(f"\n  {name} ") for name, _ in SUBCOMMANDS]
            self.assertNotIn(-1, positions, text)
            self.assertEqual(positions, sorted(positions), text)
            for _, description in SUBCOMMANDS:
                self.assertIn(description, text)
            self.assertIn("-V,--version", text)
        self.assertEqual(self.root.run("help").stdout, long.stdout)

    def test_subcommand_help(self):
        for name, description in SUBCOMMANDS:
            with self.subTest(name):
                short = self.root.run(name, "-h")
                self.assertRun(short, err="")
                self.assertIn(description, short.stdout)
                self.assertIn(f"Usage: {PROGRAM} {name} ", short.stdout)
                for text in ARGUMENT_HELP[name]:
                    self.assertIn(text, short.stdout)
                self.assertNotIn("--version", short.stdout)
                # One description: -h, --help and `help <name>` print the same.
                self.assertRun(self.root.run(name, "--help"), err="", out=short.stdout)
                self.assertRun(self.root.run("help", name), err="", out=short.stdout)

    def test_help_wins_over_a_missing_required_value(self):
        run = self.root.run("search", "-h")
        self.assertRun(run, err="")
        self.assertIn("Search for a package", run.stdout)

    def test_unknown_disable_names_are_reported_alone(self):
        for args, name in [
            (("hook", "-D", "Search"), "Search"),
            (("hook", "-D", "search", "--disable", "lists"), "lists"),
            (("hook", "--nix", "--disable=unused_buckets"), "unused_buckets"),
            (("hook", "-D", " search"), " search"),
            (("hook", "-D", ""), ""),
            (("hook", "--disable="), ""),
            (("hook", "-D="), ""),
        ]:
            with self.subTest(args=args):
                self.assertRun(self.root.run(*args), status=2, out="",
                               err=f"Invalid command name: {name}\n")

    def test_values_joined_with_an_equals_sign(self):
        # "--bucket=" and "-b=" give the empty value, like "-b ''"; a joined
        # value may begin with a dash.
        for args in [("search", "--bucket=", "git"), ("search", "-b=", "git"),
                     ("search", "-b=-main", "git"), ("search", "--bucket=-main", "git")]:
            with self.subTest(args=args):
                self.assertRun(self.root.run(*args), out="", err="")
        self.assertRun(self.root.run("search", "-b=main", "git"), out="'main' bucket:\n  git (2.0) [installed]\n")
        run = self.root.run("describe", "git", "--bucket=")
        self.assertRun(run, status=1, out="")
        self.assertTrue(run.stderr.startswith("Error: "), run.stderr)

    @unittest.skipIf(UNDER_WINE, "the command line reaches Windows as UTF-16")
    def test_argument_that_is_not_utf8(self):
        # The usage line names the program as it was started, like every
        # other command-line error's.
        for args in [("search", b"\xff"), ("hook", "-D", b"li\xc3st"), (b"\xfe",)]:
            with self.subTest(args=args):
                run = subprocess.run([b"/opt/tools/pelk-dev", *args], executable=pelk_e2e.BIN,
                                     capture_output=True, env=self.root.env(),
                                     stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (
                    2, b"", b"error: invalid UTF-8 was detected in one or more arguments\n\n"
                    b"Usage: pelk-dev [OPTIONS] SUBCOMMAND\n\n"
                    b"For more information, try '--help'.\n"))

    @unittest.skipIf(UNDER_WINE, "the command line reaches Windows as UTF-16")
    def test_program_name_that_is_not_utf8(self):
        # Only the arguments after the program's name are text the user gave;
        # the name is shown lossily in usage lines.
        def started_as(name, *args):
            return subprocess.run([name, *args], executable=pelk_e2e.BIN, capture_output=True,
                                  env=self.root.env(), stdin=subprocess.DEVNULL, timeout=60)
        version = started_as(b"/nowhere/pe\xfflk", "--version")
        self.assertEqual((version.returncode, version.stdout, version.stderr),
                         (0, b"pelk 1.4.2\n", b""))
        usage = started_as(b"/nowhere/pe\xfflk", "search")
        self.assertEqual((usage.returncode, usage.stdout), (2, b""))
        self.assertIn(b"Usage: pe\xef\xbf\xbdlk search", usage.stderr)


if __name__ == "__main__":
    pelk_e2e.main()
