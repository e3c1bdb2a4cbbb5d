#!/usr/bin/env python3
"""The README's walk-through, run line by line in one shell as a reader would, against the outputs it shows.

The walk-through lies between the README's "walk-through: start" and "walk-through: end" comments. In its
indented blocks a line "$ COMMAND" (with "\\" continuing it) is typed into one bash process and the lines
after it, up to the next command, are what that command must print (standard output and error, in order).
In the shown output "..." stands for any text within a line, and a line holding "..." alone for any
number of lines. What differs between runs is bound as it comes: every 32-digit universal id the README
shows takes the value of the first output it matches, and later commands use that value. The run keeps to
scratch places: the demo directory and HOME are temporary, the host listens on a free port (the README's
127.0.0.1:8080 is replaced with it), and the tools come from the build under test.
    readme_walkthrough.py SOURCE_DIR BINARY_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

UNID = re.compile(r"\b[0-9A-F]{32}\b")


def steps(readme):
    text = open(readme, encoding="utf-8").read()
    start = text.index("<!-- walk-through: start -->")
    end = text.index("<!-- walk-through: end -->")
    lines = [l[4:] for l in text[start:end].splitlines() if l.startswith("    ")]
    result = []
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.startswith("$ "):
            if result:
                result[-1][1].append(line)
            continue
        command = line[2:]
        while command.endswith("\\") and i < len(lines):
            command = command[:-1] + lines[i].strip()
            i += 1
        result.append((command, []))
    return result


def substitute(text, pairs):
    """Replaces each shown text with its real one in one pass, the longest shown text first."""
    table = dict(pairs)
    if not table:
        return text
    alternatives = sorted(table, key=len, reverse=True)
    return re.sub("|".join(re.escape(a) for a in alternatives), lambda m: table[m.group(0)], text)


def pattern(expected, bound):
    """A regular expression for one shown line: "..." is any text, ids are bound or captured."""
    parts = []
    pos = 0
    names = []
    for m in UNID.finditer(expected):
        parts.append(re.escape(expected[pos:m.start()]).replace(re.escape("..."), ".*"))
        unid = m.group(0)
        if unid in bound:
            parts.append(re.escape(bound[unid]))
        else:
            names.append(unid)
            parts.append("([0-9A-F]{32})")
        pos = m.end()
    parts.append(re.escape(expected[pos:]).replace(re.escape("..."), ".*"))
    return re.compile("".join(parts) + r"\Z"), names


def match(expected, actual, bound):
    """Matches the shown lines against the printed ones, binding ids; True when they agree."""
    def walk(e, a, binding):
        if e == len(expected):
            return a == len(actual), binding
        if expected[e] == "...":
            for skip in range(a, len(actual) + 1):
                ok, b = walk(e + 1, skip, binding)
                if ok:
                    return ok, b
            return False, binding
        if a == len(actual):
            return False, binding
        regex, names = pattern(expected[e], binding)
        m = regex.match(actual[a])
        if not m:
            return False, binding
        b = dict(binding)
        for name, value in zip(names, m.groups()):
            if b.setdefault(name, value) != value:
                return False, binding
        return walk(e + 1, a + 1, b)

    ok, b = walk(0, 0, bound)
    if ok:
        bound.update(b)
    return ok


def main():
    source, binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    for tool in ("curl", "jq"):
        if not shutil.which(tool):
            if os.environ.get("CI") == "true":
                print(f"{tool} is needed under CI=true", file=sys.stderr)
                return 1
            print(f"SKIP: {tool} is missing", file=sys.stderr)
            return 77
    work = tempfile.mkdtemp()
    demo = os.path.join(work, "demo")
    env = dict(os.environ, HOME=work, QUORVEL_BUILD_DIR=binary, QUORVEL_DEMO_DIR=demo,
               QUORVEL_LISTEN="127.0.0.1:0", LC_ALL="C.UTF-8")
    places = [("$PWD/build/demo", demo), ("build/demo", demo), ("$PWD/build/dev", binary),
              ("build/dev", binary)]
    shell = subprocess.Popen(["bash", "--norc", "--noprofile"], cwd=source, env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
    bound = {}
    failures = 0
    try:
        for command, expected in steps(os.path.join(source, "README.md")):
            typed = substitute(command, places + list(bound.items()))
            marker = "__walk_through_done__"
            shell.stdin.write(typed + f"\necho {marker}$?\n")
            shell.stdin.flush()
            actual = []
            # A command that never finishes (an open quote, a server that does not answer) ends the shell.
            watchdog = threading.Timer(120, shell.kill)
            watchdog.start()
            while True:
                line = shell.stdout.readline()
                if not line:
                    print(f"the shell ended (or was stopped after 120 s) at: {command}", file=sys.stderr)
                    return 1
                if marker in line:  # output that does not end its last line runs into the marker
                    before, _, after = line.partition(marker)
                    if before:
                        actual.append(before)
                    status = after.strip()
                    break
                actual.append(line.rstrip("\n"))
            watchdog.cancel()
            # What the run said about its address replaces the README's everywhere after.
            for line in actual:
                m = re.search(r"listening on http://([0-9.]+:[0-9]+)/", line)
                if m:
                    places.append(("127.0.0.1:8080", m.group(1)))
            shown = [substitute(line, places) for line in expected]
            if not match(shown, actual, bound):
                failures += 1
                print(f"FAIL: $ {command}\n(exit {status})\n--- README shows:\n" + "\n".join(shown) +
                      "\n--- printed:\n" + "\n".join(actual) + "\n---", file=sys.stderr)
        print(f"walk-through: {len(steps(os.path.join(source, 'README.md')))} commands", file=sys.stderr)
    finally:
        pid_file = os.path.join(demo, "quorvel-httpd.pid")
        if os.path.exists(pid_file):
            subprocess.run(["bash", "-c", f"kill $(cat {pid_file}) 2>/dev/null"])
        shell.stdin.close()
        shell.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
