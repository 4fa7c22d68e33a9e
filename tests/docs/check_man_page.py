#!/usr/bin/env python3
"""The program's manual page against the program's help.

    check_man_page.py --program build/cli/structpf --page build/structpf.1 [--groff groff]

groff renders the page, as man does, with every warning on: it must render
without one. The rendered text must then hold, in the help's order, one part
per subcommand that `structpf help` lists; in each part every flag and
positional that `structpf help SUBCOMMAND` lists, and every indented line of
its text (the examples, as a reader copies them: backslashes, dashes and
quotes as typed); before them, the same of `structpf help` itself. Exit status 0 when all hold,
1 with the faults listed."""

import argparse
import re
import subprocess
import sys


def run(command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({done.returncode}):\n{done.stderr}")
    return done


def help_text(program, *topic):
    return run([program, "help", *topic]).stdout


def listed(text, heading):
    """The first word of every entry of a section of the help ("Options:"),
    up to the next empty line."""
    names, inside = [], False
    for line in text.splitlines():
        if line == heading:
            inside = True
        elif inside and not line.strip():
            inside = False
        elif inside and re.match(r"  \S", line):
            names.append(line.split()[0])
    return names


def footer_examples(text):
    """The indented lines of the help's text after its lists."""
    lines = text.splitlines()
    last_list = max(i for i, line in enumerate(lines) if line in ("Options:", "Positionals:", "Subcommands:"))
    while last_list < len(lines) and lines[last_list].strip():
        last_list += 1
    return [line.strip() for line in lines[last_list:] if line.startswith(" ")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--groff", default="groff")
    args = parser.parse_args()

    groff = [args.groff, "-k", "-man", "-Tutf8"]
    warnings = run(groff + ["-ww", "-z", args.page]).stderr
    # Plain text: no bold or underline by overstriking.
    rendered = run(groff + ["-P-c", "-P-b", "-P-u", args.page]).stdout.splitlines()

    faults = []
    if warnings:
        faults.append(f"groff warns:\n{warnings}")

    top = help_text(args.program)
    subcommands = listed(top, "Subcommands:")
    if not subcommands:
        faults.append(f"'structpf help' lists no subcommands:\n{top}")

    # A subcommand's part runs from its heading ("   structpf filter") to the next.
    heading = re.compile(r"^   structpf (\S+)$")
    starts = [(i, m.group(1)) for i, line in enumerate(rendered) if (m := heading.match(line))]
    if [name for _, name in starts] != subcommands:
        faults.append(f"the page's subcommands {[name for _, name in starts]} are not the help's {subcommands}")
    parts = {}
    for k, (i, name) in enumerate(starts):
        end = starts[k + 1][0] if k + 1 < len(starts) else len(rendered)
        parts[name] = [line.strip() for line in rendered[i:end]]
    # The program's own part: all before the first subcommand's.
    parts[""] = [line.strip() for line in rendered[:starts[0][0] if starts else len(rendered)]]

    for name in [""] + subcommands:
        text = help_text(args.program, *([name] if name else []))
        part = parts.get(name)
        if part is None:
            continue
        where = f"structpf {name}" if name else "structpf"
        for flag in listed(text, "Positionals:") + listed(text, "Options:"):
            if not any(line == flag or line.startswith(flag + " ") for line in part):
                faults.append(f"{where}: no entry for {flag}")
        for example in footer_examples(text):
            if example not in part:
                faults.append(f"{where}: the help's line {example!r} is not on the page")

    for fault in faults:
        print(fault, file=sys.stderr)
    if not faults:
        print(f"{args.page}: renders without warnings; {len(subcommands)} subcommands, each with the help's "
              "flags and examples")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
