"""Runs a Windows program under Wine, again when Wine itself failed to run it.

Under load Wine now and then fails in ways that are its own, not the
program's:
- it fails to start the process: with its err channel of `virtual` on, it
  writes "err:virtual:virtual_alloc_first_teb wine: failed to map the shared
  user data: c0000018" to the error stream and the run ends with status 1 and
  no other output (with WINEDEBUG=-all the run says nothing at all);
- its client side fails to talk to its server: "wine client error:...:
  sendmsg: ..." on the error stream.
A run with either is made again, up to ATTEMPTS runs in all. To see the
first, the err messages of `virtual` stay on (WINEDEBUG gains err+virtual);
they are taken out of the error stream that the caller sees, so the
program's own output is what it was, unless the last run still failed to
start: then they stay, and a red run says why.

As a program, `wine_run.py WINE PROGRAM [ARGUMENT...]` runs PROGRAM under WINE
this way and passes on its output and exit status: the emulator that runs
the cross build's test programs (cmake/toolchains/x86_64-w64-mingw32.cmake).
"""

import os
import re
import subprocess
import sys

ATTEMPTS = 3
START_FAILURE = re.compile(
    rb"err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data")
CLIENT_ERROR = b"wine client error:"
# Wine's messages of the err channel of `virtual`, with the process and
# thread numbers that Wine may put before them.
VIRTUAL_ERRORS = re.compile(rb"^(?:[0-9a-fA-F]+:)*err:virtual:[^\n]*\n?", re.M)


def with_virtual_errors(setting: str) -> str:
    """The WINEDEBUG setting `setting` with the err messages of `virtual` on."""
    return f"{setting},err+virtual" if setting else "err+virtual"


def run(cmd, env=None, **kwargs) -> subprocess.CompletedProcess:
    """subprocess.run(cmd) under Wine with both streams captured, made again
    after a fault of Wine's (see above). `kwargs` go to subprocess.run."""
    env = dict(os.environ if env is None else env)
    env["WINEDEBUG"] = with_virtual_errors(env.get("WINEDEBUG", ""))
    for _ in range(ATTEMPTS):
        proc = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              **kwargs)
        not_started = START_FAILURE.search(proc.stderr) is not None
        if not (not_started or CLIENT_ERROR in proc.stderr):
            break
    if not not_started:
        proc.stderr = VIRTUAL_ERRORS.sub(b"", proc.stderr)
    return proc


def main() -> int:
    proc = run(sys.argv[1:])
    sys.stdout.buffer.write(proc.stdout)
    sys.stderr.buffer.write(proc.stderr)
    return proc.returncode if proc.returncode >= 0 else 128 - proc.returncode


if __name__ == "__main__":
    sys.exit(main())
