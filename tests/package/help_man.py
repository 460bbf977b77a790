#!/usr/bin/env python3
"""Every option that `dovra --help` prints is under OPTIONS in dovra(1), and
every option there is in `dovra --help`; every subcommand of the usage lines
has its entry under COMMANDS.

    help_man.py DOVRA MAN_PAGE
"""
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--[a-zA-Z0-9][\w-]*|-[a-zA-Z])(?![\w-])")


def help_options(text):
    """The options of the help's option lines (an indented line that begins with one)."""
    found = set()
    for line in text.splitlines():
        m = re.match(r"^\s+(-[a-zA-Z], )?(--[a-z][a-z-]*)", line)
        if m:
            found.add(m.group(2))
            if m.group(1):
                found.add(m.group(1)[:2])
    return found


def roff_plain(line):
    line = re.sub(r"^\.[A-Z]{1,2} ", "", line)
    line = re.sub(r"\\f[BIRP]", "", line)
    return line.replace("\\-", "-").replace('"', " ")


def man_sections(text):
    sections, name = {}, None
    for line in text.splitlines():
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"')
            sections[name] = []
        elif name:
            sections[name].append(line)
    return sections


def tagged(lines):
    """The tag lines of the section's .TP entries."""
    return [roff_plain(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line.startswith(".TP")]


def main():
    dovra, man_page = sys.argv[1:3]
    result = subprocess.run([dovra, "--help"], stdout=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"dovra --help exits {result.returncode}")
    in_help = help_options(result.stdout)
    with open(man_page, encoding="utf-8") as f:
        sections = man_sections(f.read())
    for needed in ("OPTIONS", "COMMANDS", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES"):
        if needed not in sections:
            sys.exit(f"dovra(1) has no {needed} section")
    in_man = set()
    for tag in tagged(sections["OPTIONS"]):
        in_man.update(OPTION.findall(tag))

    failed = False
    for option in sorted(in_help - in_man):
        print(f"in dovra --help, not under OPTIONS in dovra(1): {option}")
        failed = True
    for option in sorted(in_man - in_help):
        print(f"under OPTIONS in dovra(1), not in dovra --help: {option}")
        failed = True

    # Each usage line's command (and pending's forms) has an entry under COMMANDS.
    usage = [l for l in result.stdout.splitlines() if re.match(r"^(usage:)?\s+dovra ", l)]
    commands = {" ".join(w for w in l.split()[1:3] if not w.startswith("[")).replace("dovra ", "")
                for l in (re.sub(r"^usage:", "", u).strip() for u in usage)}
    entries = {" ".join(t.split()) for t in tagged(sections["COMMANDS"])}
    for command in sorted(commands):
        if command not in entries:
            print(f"usage line 'dovra {command}' has no entry under COMMANDS in dovra(1)")
            failed = True
    for variable in ("TMPDIR", "USER", "LOGNAME", "TEMP"):
        if not any(variable == t.strip() for t in tagged(sections["ENVIRONMENT"])):
            print(f"ENVIRONMENT in dovra(1) lacks {variable}")
            failed = True
    if failed:
        sys.exit(1)
    print(f"docs.help_man: {len(in_help)} options and {len(commands)} commands agree")


if __name__ == "__main__":
    main()
