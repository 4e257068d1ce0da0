#!/usr/bin/env python3
"""Checks the manual pages as a terminal shows them: rendered 80 columns
wide (groff -man -Tutf8 -rLL=80n, as man does in an 80-column terminal), no
line is longer than 80 characters, examples and tables included; and every
page's title line has the one footer style, a date and "NAME VERSION" with
the release's version.
Usage: check_manuals.py VERSION PAGE...; exit status 1 on any fault."""
import re
import subprocess
import sys

WIDTH = 80
TITLE = re.compile(r'^\.TH (\S+) 1 (\d{4}-\d{2}-\d{2}) "(\S+) (\S+)" "User Commands"$', re.M)


def main():
    version, pages = sys.argv[1], sys.argv[2:]
    faults = []
    for page in pages:
        text = open(page, encoding="utf-8").read()
        title = TITLE.search(text)
        if not title:
            faults.append(f'{page}: no title line .TH NAME 1 YYYY-MM-DD "name {version}" "User Commands"')
        elif title.group(1).lower() != title.group(3) or title.group(4) != version:
            faults.append(f"{page}: the title line names {title.group(3)} {title.group(4)}, "
                          f"not {title.group(1).lower()} {version}")
        rendered = subprocess.run(["groff", "-man", "-Tutf8", f"-rLL={WIDTH}n", "-P-cbu", page],
                                  capture_output=True, check=True, env={"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"})
        for number, line in enumerate(rendered.stdout.decode("utf-8").splitlines(), 1):
            if len(line) > WIDTH:
                faults.append(f"{page}: rendered line {number} is {len(line)} columns wide: {line.strip()}")
    for fault in faults:
        print(fault)
    print(f"manual pages: {len(faults)} faults" if faults else f"manual pages: {len(pages)} fit {WIDTH} columns")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
