#!/usr/bin/env python3
"""Checks the links between the README, the guides and the tests' README.

    check_links.py FILE.md...

Every Markdown link to a relative path must name a file or folder that
exists, and a link with a #fragment a heading of the file it names, as the
repository's web view makes its anchors (lower case, punctuation dropped,
spaces as hyphens, a repeated heading numbered -1, -2, ...). Links into
code blocks and to URLs are not checked.
"""

import os
import re
import sys

LINK_RE = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
HEADING_RE = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE_RE = re.compile(r"^\s*(```|~~~)")


def prose_lines(path):
    fence = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if FENCE_RE.match(line):
                fence = not fence
                continue
            if not fence:
                yield number, line.rstrip("\n")


def anchor(title):
    title = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", title).lower()
    return re.sub(r"[^\w\- ]", "", title).replace(" ", "-")


def anchors(path):
    seen, result = {}, set()
    for _, line in prose_lines(path):
        heading = HEADING_RE.match(line)
        if heading:
            base = anchor(heading.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            result.add(base if count == 0 else "%s-%d" % (base, count))
    return result


def main(files):
    faults, checked = [], 0
    for path in files:
        folder = os.path.dirname(path)
        for number, line in prose_lines(path):
            for target in LINK_RE.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue
                checked += 1
                name, _, fragment = target.partition("#")
                linked = os.path.normpath(os.path.join(folder, name)) if name else path
                if not os.path.exists(linked):
                    faults.append("%s:%d: %s: no such file %s" % (path, number, target, linked))
                elif fragment and not linked.endswith(".md"):
                    faults.append("%s:%d: %s: a fragment of a file that is not Markdown" % (path, number, target))
                elif fragment and fragment not in anchors(linked):
                    faults.append("%s:%d: %s: %s has no heading with the anchor #%s"
                                  % (path, number, target, linked, fragment))
    if checked == 0:
        faults.append("no links found in %s: expected the README's links to the guides" % ", ".join(files))
    for fault in faults:
        print(fault, file=sys.stderr)
    print("%d links checked in %d files, %d broken" % (checked, len(files), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: check_links.py FILE.md...")
    sys.exit(main(sys.argv[1:]))
