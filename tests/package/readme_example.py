#!/usr/bin/env python3
"""The README's host example, as the README shows it: the C block of
"### A host program" is written to host.c, the sh block after it is run with
sh -e in a scratch directory holding a copy of samples/sample.eml as
message.eml, against a scratch install of the build (PKG_CONFIG_PATH and
LD_LIBRARY_PATH stand for an install into /usr/local followed by ldconfig), and
what it prints must be the README's text block.

    readme_example.py CMAKE BUILD_DIR SOURCE_DIR WORKDIR
"""
import os
import re
import shutil
import subprocess
import sys


def blocks(readme):
    """The fenced code blocks of the "### A host program" section: (language, text)."""
    section = re.search(r"^### A host program\n(.*?)(?=^##)", readme, re.S | re.M)
    if not section:
        sys.exit("readme.example: README.md has no '### A host program' section")
    return re.findall(r"^```(\w+)\n(.*?)^```$", section.group(1), re.S | re.M)


def main():
    cmake, build, source, work = sys.argv[1:5]
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        found = blocks(f.read())
    by_language = {}
    for language, text in found:
        by_language.setdefault(language, text)
    for language in ("c", "sh", "text"):
        if language not in by_language:
            sys.exit(f"readme.example: no ```{language} block in the host program section")

    shutil.rmtree(work, ignore_errors=True)
    prefix = os.path.join(work, "prefix")
    run_dir = os.path.join(work, "run")
    os.makedirs(run_dir)
    subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(run_dir, "host.c"), "w", encoding="utf-8") as f:
        f.write(by_language["c"])
    shutil.copy(os.path.join(source, "samples", "sample.eml"), os.path.join(run_dir, "message.eml"))

    env = dict(os.environ)
    env["PKG_CONFIG_PATH"] = os.path.join(prefix, "lib", "pkgconfig")
    env["LD_LIBRARY_PATH"] = os.path.join(prefix, "lib")
    result = subprocess.run(["sh", "-e", "-c", by_language["sh"]], cwd=run_dir, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"readme.example: the README's commands exit {result.returncode}:\n{result.stderr}")
    if result.stdout != by_language["text"]:
        sys.exit(f"readme.example: printed {result.stdout!r}, the README says {by_language['text']!r}")
    if result.stderr:
        sys.exit(f"readme.example: reports on standard error:\n{result.stderr}")
    for name in ("chart.png", "notes.txt"):
        if not os.path.isfile(os.path.join(run_dir, "out", name)):
            sys.exit(f"readme.example: out/{name} was not written")
    # The README's C text is the sample host's, less its opening comment.
    with open(os.path.join(source, "samples", "host.c"), encoding="utf-8") as f:
        sample = f.read()
    if not sample.endswith(by_language["c"]):
        sys.exit("readme.example: the README's host program differs from samples/host.c")
    print("readme.example: the host program builds and runs as the README shows")


if __name__ == "__main__":
    main()
