#!/usr/bin/env python3
"""Has clang's thread-safety analysis go through the sources of the program that the fuzz build did
not compile, without making code: each compile command of compile_commands.json that compiles a
source under the source folder which includes the annotations' header (src/trace/guarded.h), at
any depth of the folder's own includes, runs again with -fsyntax-only and without its outputs, as
many at once as asked. A source that cannot see the annotations can give the analysis nothing to
check. Prints what clang says of each source that fails and exits 1 when one does.

Usage: analyse_sources.py <compile_commands.json> <source-folder> <jobs> < compiled-sources
  compiled-sources: the sources the build compiled (one a line), which went through the same
  analysis then.
"""

import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ANNOTATIONS = os.path.join("trace", "guarded.h")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def reaches(path, target, folder, seen):
    """Whether the file includes `target`, directly or through the folder's own headers."""
    with open(path, encoding="utf-8") as file:
        names = INCLUDE.findall(file.read())
    for name in names:
        for candidate in (os.path.join(folder, name), os.path.join(os.path.dirname(path), name)):
            candidate = os.path.realpath(candidate)
            if os.path.isfile(candidate):
                if candidate == target:
                    return True
                if candidate not in seen:
                    seen.add(candidate)
                    if reaches(candidate, target, folder, seen):
                        return True
                break
    return False


def syntax_only(entry):
    """The entry's command, parsing and analysing alone: no object file, no dependency file."""
    command = []
    skip = False
    for word in shlex.split(entry["command"]):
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
    target = os.path.join(folder, ANNOTATIONS)
    compiled = {os.path.realpath(line.strip()) for line in sys.stdin if line.strip()}
    with open(commands, encoding="utf-8") as file:
        entries = json.load(file)
    pending = []
    for entry in entries:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if (source.startswith(folder + os.sep) and source not in compiled
                and reaches(source, target, folder, set())):
            pending.append(entry)
    failed = 0
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, status, said in pool.map(analyse, pending):
            if status != 0:
                failed += 1
                print(f"analysis: {source} fails:\n{said}", file=sys.stderr)
    print(f"analysis: {len(pending)} sources that see the thread-safety annotations parsed and "
          f"analysed beside those the build compiled, {failed} failing")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
