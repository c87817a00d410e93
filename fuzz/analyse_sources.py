#!/usr/bin/env python3
"""Runs clang's analysis, without making code, over every source under a folder that the build has
not compiled: each compile command of compile_commands.json again with -fsyntax-only and without
its output, as many at once as asked. Prints what clang says of each source that fails and exits 1
when one does.

Usage: analyse_sources.py <compile_commands.json> <source-folder> <jobs> < compiled-sources
  compiled-sources: the sources the build compiled (one a line), which went through the same
  analysis then.
"""

import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def syntax_only(entry):
    """The entry's command, parsing and analysing alone: no object file, no dependency file."""
    words = shlex.split(entry["command"])
    command = []
    skip = False
    for word in words:
        if skip:
            skip = False
        elif word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif word not in ("-MD", "-MMD"):
            command.append(word)
    return command + ["-fsyntax-only"]


def analyse(entry):
    result = subprocess.run(syntax_only(entry), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], result.returncode, result.stdout + result.stderr


def main():
    commands, folder, jobs = sys.argv[1], os.path.realpath(sys.argv[2]), int(sys.argv[3])
    with open(commands) as file:
        entries = json.load(file)
    compiled = {os.path.realpath(line.strip()) for line in sys.stdin if line.strip()}
    pending = []
    for entry in entries:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if source.startswith(folder + os.sep) and source not in compiled:
            pending.append(entry)
    failed = 0
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, status, said in pool.map(analyse, pending):
            if status != 0:
                failed += 1
                print(f"analysis: {source} fails:\n{said}", file=sys.stderr)
    print(f"analysis: {len(pending)} sources parsed and analysed, {failed} failing")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
