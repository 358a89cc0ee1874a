"""Runs the compiler on one compile-fail case and judges the outcome.

    expect_diagnostic.py COMPILE_COMMANDS TARGET [EXPECTED]

The case is the object library TARGET (tests/CMakeLists.txt): its compile
command is taken from the build's compile_commands.json, so that it is
compiled as the build compiles the project's own code (checked only, with
-fsyntax-only: no object is written). With
EXPECTED (a regular expression), the case passes when the compiler fails
and its diagnostics match EXPECTED; without it, when the compiler succeeds.
"""

import json
import re
import shlex
import subprocess
import sys


def main() -> int:
    commands_file, target = sys.argv[1], sys.argv[2]
    expected = sys.argv[3] if len(sys.argv) > 3 else ""
    with open(commands_file, encoding="utf-8") as f:
        entries = json.load(f)
    marker = f"/{target}.dir/"
    found = [e for e in entries if marker in e.get("output", "") or marker in e.get("command", "")]
    if len(found) != 1:
        print(f"{commands_file}: {len(found)} compile commands for {target}, not one")
        return 1
    entry = found[0]
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    proc = subprocess.run(args + ["-fsyntax-only"], cwd=entry["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL)
    diagnostics = proc.stdout.decode("utf-8", "replace")
    if not expected:
        if proc.returncode == 0:
            return 0
        print(f"{target} must compile, and does not:\n{diagnostics}")
        return 1
    if proc.returncode == 0:
        print(f"{target} must not compile, and does")
        return 1
    if not re.search(expected, diagnostics):
        print(f"{target} fails to compile without the diagnostic /{expected}/:\n{diagnostics}")
        return 1
    print(f"{target} fails to compile, as it must: /{expected}/ found")
    return 0


if __name__ == "__main__":
    sys.exit(main())
