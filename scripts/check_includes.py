#!/usr/bin/env python3
"""Checks the include rule of src/: each folder stands on a floor and may
include only its own folder, the folders of lower floors, and the standard
library; the decoders (inflate, gif) and the program's texts (messages) take
everything else through their parameters and so include only core. The
public headers (include/unqel) are the lowest floor: they include only the
standard library and each other, and every folder may include them. The
decode stage stands on the archive reader and the decoders; extraction,
the reports and the packer on it; the parallel executor on extraction;
the library interface (api) on all of them; the command line
(cli) on top includes only the public headers, core and its own folder
(and, for qelpack's command line, the packer). fuzz/ and bench/ use src/
only, never tests/. Prints every include that breaks the rule; exit status 1
if any."""
import pathlib
import re
import sys

PUBLIC = "unqel"   # include/unqel, as "unqel/..."
FLOORS = {
    PUBLIC: -1,
    "core": 0,
    "dosfs": 1, "archive": 1, "inflate": 1, "gif": 1, "messages": 1,
    # A member's data decoded into a sink: no pass, no disk, no terminal.
    "decode": 2,
    "extract": 3, "report": 3, "pack": 3,
    # The executor that runs a plan's members on several threads.
    "parallel": 4,
    "api": 5,
    "cli": 6,
}
# Folders held to less than their floor allows.
ONLY = {
    "core": {PUBLIC, "core"},
    "inflate": {PUBLIC, "core", "inflate"},
    "gif": {PUBLIC, "core", "gif"},
    "messages": {PUBLIC, "core", "messages"},
    # unqel's and vistrel's command line runs on the public interface;
    # qelpack's (qelpack_*) drives the packer.
    "cli": {PUBLIC, "core", "cli", "pack"},
}
PACK_COMMAND_LINE = "qelpack_"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def allowed(folder, target, file_name):
    if target not in FLOORS:
        return False
    if folder == "cli" and target == "pack":
        return file_name.startswith(PACK_COMMAND_LINE)
    if folder in ONLY:
        return target in ONLY[folder]
    return target == folder or FLOORS[target] < FLOORS[folder]


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    broken = []
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.relative_to(root / "src").parts[0]
        if folder not in FLOORS:
            broken.append(f"{path.relative_to(root)}: folder '{folder}' has no floor")
            continue
        for number, line in enumerate(path.read_text().splitlines(), 1):
            m = INCLUDE.match(line)
            if m and not allowed(folder, m.group(1).split("/")[0], path.name):
                broken.append(f"{path.relative_to(root)}:{number}: {folder}/ may not include \"{m.group(1)}\"")
    # The installed headers stand alone: the standard library and each other.
    for path in sorted((root / "include" / PUBLIC).glob("*")):
        for number, line in enumerate(path.read_text().splitlines(), 1):
            m = INCLUDE.match(line)
            if m and not (m.group(1).startswith(PUBLIC + "/") and (root / "include" / m.group(1)).is_file()):
                broken.append(f"{path.relative_to(root)}:{number}: a public header may not include \"{m.group(1)}\"")
    for top in ("fuzz", "bench"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for number, line in enumerate(path.read_text().splitlines(), 1):
                m = INCLUDE.match(line)
                if m and (m.group(1).startswith("tests/") or m.group(1).startswith("support/")
                          or m.group(1).startswith("../")):
                    broken.append(f"{path.relative_to(root)}:{number}: {top}/ may not include \"{m.group(1)}\"")
    for line in broken:
        print(line)
    print(f"include rule: {len(broken)} broken" if broken else "include rule: holds")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
