#!/usr/bin/env python3
"""Runs the examples of a Markdown file and compares the output they show.

    doc_snippets.py [--config FILE] [--level N] [--section SLUG]... FILE.md
    doc_snippets.py --list [--level N] FILE.md
    doc_snippets.py --config FILE --section SLUG --update FILE.md

A file is cut into sections at its headings of level N or less (default 4);
each section runs on its own, in a fresh scratch folder, and is one CTest
test (tests/docs/CMakeLists.txt registers them from --list). Within a
section the code blocks run in their order, as a reader would type them: the
files one block writes are there for the next, and each language keeps one
session, so a Python block sees the names an earlier one defined.

What runs:
- ```sh (bash, shell, console) and unlabelled blocks with `$ ` lines: each
  `$ ` line (with the lines it continues by a trailing backslash) is a
  command for a bash of its own in the scratch folder (a cd lasts for that
  command), and the lines after it up to the next `$ ` its output.
  A sh block without `$ ` lines is a script: it runs as one (bash -e) and
  what it prints is not compared.
- ```python (py, pycon) with `>>> ` and `... ` lines, ```octave (matlab)
  with `>> ` lines (a line ending in `...` continues), ```r with `> ` and
  `+ ` lines: each statement runs in the language's session and the lines
  after it, up to the next prompt, are its output. A block without prompts
  runs as one piece of code; its output is not compared.
- Any other block (C++, CSV, plain text) is not run.

How output compares: standard output and standard error together, as a
terminal shows them; leading and trailing blank lines and the amount of
white space between words aside, line by line. Text must match exactly.
A number matches to the digits shown: the shown 0.2224 matches 0.22238...,
the shown -211.88298 any value within half a unit of its fifth decimal, the
shown 500 only 500 (an integer allows less than half a unit). A statement
that shows no output must print nothing; a command must exit with status 0.

Markup, an HTML comment before a block (several may stand in a row):
  <!-- doc-test: skip REASON -->      the block does not run (a Slurm array,
                                      a remote host, a rebuild of the tree)
  <!-- doc-test: vary REGEX... -->    in the block's output, text that matches
                                      a REGEX (its first group if it has one)
                                      is not compared: wall times, a machine's
                                      figures; quote them with their date
  <!-- doc-test: tail -->             the shown output is the end of what
                                      each command prints (a build's chatter
                                      before it)
  <!-- doc-test: exit N... -->        the exit status of each `$ ` command in
                                      turn; a single N is the last command's,
                                      the others' 0
  <!-- doc-test: file PATH -->        the block is not run: its text is
                                      written to PATH in the scratch folder
  <!-- doc-test: file PATH before LINE -->  or put into PATH before its last
                                      line that reads LINE (a fragment of a
                                      program shown earlier)
  <!-- doc-test: in DIR -->           the block runs in DIR of the scratch
                                      folder
  <!-- doc-test: slow N -->           the block takes minutes on N processors:
                                      its section's test is labelled slow and
                                      holds N processors of CTest's -j
and, on its own, a setup that a reader of the section would have done
earlier in the file (the file an earlier section made):
  <!-- doc-test: run
  bash lines
  -->
Regular expressions and paths are read as shell words: quote them.

A failure names the file and line, with the shown and the got output. Once
a change of output is known to be right (a new estimate, a new column),
--update writes the got output over the shown one, in the file, for every
statement of the sections run that did not match (text that a vary
expression masks keeps its shown value: update those figures by hand, with
their date); --print prints the sections so updated and writes nothing.

--config FILE (written by CMake into the build tree) gives the programs,
paths and links the examples need: the build's program first on the PATH,
its Python package on the PYTHONPATH, a link "build" to the build tree in
every scratch folder; each section has a HOME, an R library (R_LIBS) and
Octave package lists of its own, so that an install in an example stays in
its scratch folder.

In a build tree:
  ctest --test-dir build -L docs -LE slow     every section but the slow ones
  ctest --test-dir build -R 'docs.program.structpf-estimate'
  tests/docs/doc_snippets.py --config build/tests/docs/config.json \
      --section structpf-estimate --update docs/program.md
The sections' slugs come from --list; their scratch folders stay in
build/tests/docs/work/FILE/SLUG after a run, to look into.
"""

import argparse
import difflib
import json
import os
import re
import selectors
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SHELL_LANGS = {"sh", "bash", "shell", "console"}
PYTHON_LANGS = {"python", "py", "pycon", "python3"}
OCTAVE_LANGS = {"octave", "matlab"}
R_LANGS = {"r"}
DIRECTIVES = {"skip", "vary", "tail", "exit", "file", "in", "run", "slow"}


class MarkupError(Exception):
    pass


# --- Reading the file ---------------------------------------------------


class Chunk:
    """One statement (or command) with the output shown after it."""

    def __init__(self, code, line, shown, shown_line, shown_end):
        self.code = code  # the statement's text, prompts removed
        self.line = line  # its first line in the file, from 1
        self.shown = shown  # the output lines shown after it
        self.shown_line = shown_line  # the line of the first shown line
        self.shown_end = shown_end  # one past the last non-blank shown line


class Block:
    def __init__(self, lang, kind, line, text, indent, directives):
        self.lang = lang  # "sh", "python", "octave", "r", or the fence's word
        self.kind = kind  # "transcript", "script" or "other"
        self.line = line  # the fence's line
        self.text = text  # the lines between the fences
        self.indent = indent
        self.directives = directives
        self.chunks = []


class Setup:
    def __init__(self, line, script):
        self.line = line
        self.script = script


class Section:
    def __init__(self, title, level, line):
        self.title = title
        self.level = level
        self.line = line
        self.slug = ""
        self.items = []

    def languages(self):
        langs = []
        for item in self.items:
            if isinstance(item, Block) and item.kind != "other" and "skip" not in item.directives \
                    and "file" not in item.directives:
                langs.append(item.lang)
            elif isinstance(item, Setup):
                langs.append("sh")
        return sorted(set(langs))

    def cores(self):
        """The most processors a block of the section keeps busy, as its
        'slow' markup gives them; 0 if none is marked slow."""
        return max([int(item.directives["slow"][0]) for item in self.items
                    if isinstance(item, Block) and "slow" in item.directives and "skip" not in item.directives]
                   or [0])

    def runnable(self):
        return any(isinstance(item, Setup) or
                   (item.kind != "other" or "file" in item.directives) and "skip" not in item.directives
                   for item in self.items)


def language_of(info, text):
    word = info.split()[0].lower() if info.split() else ""
    word = word.strip("{}.")
    if word in SHELL_LANGS:
        return "sh"
    if word in PYTHON_LANGS:
        return "python"
    if word in OCTAVE_LANGS:
        return "octave"
    if word in R_LANGS:
        return "r"
    if not word and any(line.startswith("$ ") or line == "$" for line in text):
        return "sh"
    return word or "text"


PROMPTS = {
    "sh": ("$ ", None),
    "python": (">>> ", "... "),
    "octave": (">> ", None),
    "r": ("> ", "+ "),
}


def is_prompt(line, prompt):
    return line.startswith(prompt) or line == prompt.rstrip()


def strip_prompt(line, prompt):
    return line[len(prompt):] if line.startswith(prompt) else ""


def continues(lang, code_line):
    """Whether the statement goes on past this line in a language whose
    continuation lines carry no prompt."""
    if lang == "sh":
        return code_line.endswith("\\")
    if lang == "octave":
        return code_line.rstrip().endswith("...")
    return False


def cut_transcript(block):
    prompt, more = PROMPTS[block.lang]
    chunks = []
    lines = block.text
    i = 0
    while i < len(lines) and not is_prompt(lines[i], prompt):
        if lines[i].strip():
            raise MarkupError("line %d: output before the first prompt %r" % (block.line + 1 + i, prompt.strip()))
        i += 1
    while i < len(lines):
        start = i
        code = [strip_prompt(lines[i], prompt)]
        i += 1
        while i < len(lines):
            if more is not None and is_prompt(lines[i], more):
                code.append(strip_prompt(lines[i], more))
            elif more is None and continues(block.lang, code[-1]):
                code.append(lines[i])
            else:
                break
            i += 1
        out_start = i
        while i < len(lines) and not is_prompt(lines[i], prompt):
            i += 1
        shown = lines[out_start:i]
        while shown and not shown[-1].strip():
            shown.pop()
        first = 0
        while first < len(shown) and not shown[first].strip():
            first += 1
        base = block.line + 1
        chunks.append(Chunk("\n".join(code), base + start, shown[first:], base + out_start + first,
                            base + out_start + len(shown)))
    return chunks


DIRECTIVE_RE = re.compile(r"<!--\s*doc-test:\s*(.*?)\s*-->", re.S)
HEADING_RE = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE_RE = re.compile(r"^(\s*)(`{3,}|~{3,})(.*)$")


def parse_directive(text, line):
    first, _, rest = text.partition("\n")
    if first.strip() == "run":
        return "run", rest
    name, _, rest = text.partition(" ")
    if name == "skip":
        if not rest.strip():
            raise MarkupError("line %d: 'skip' needs a reason" % line)
        return name, rest.strip()
    try:
        args = shlex.split(rest)
    except ValueError as e:
        raise MarkupError("line %d: %s: %s" % (line, name, e))
    if name not in DIRECTIVES:
        raise MarkupError("line %d: unknown doc-test markup %r; expected one of %s" % (line, name, ", ".join(sorted(DIRECTIVES))))
    if name == "run":
        raise MarkupError("line %d: 'run' takes its commands on the lines after it" % line)
    if name in ("vary", "exit") and not args:
        raise MarkupError("line %d: '%s' needs at least one argument" % (line, name))
    if name == "in" and len(args) != 1:
        raise MarkupError("line %d: 'in' takes one path" % line)
    if name == "file" and not (len(args) == 1 or len(args) == 3 and args[1] == "before"):
        raise MarkupError("line %d: 'file' takes a path, or a path, 'before' and a line of it" % line)
    if name == "slow" and (len(args) != 1 or not args[0].isdigit() or int(args[0]) < 1):
        raise MarkupError("line %d: 'slow' takes the number of processors the block keeps busy" % line)
    if name == "exit" and not all(a.isdigit() for a in args):
        raise MarkupError("line %d: 'exit' takes exit statuses" % line)
    if name == "vary":
        for a in args:
            try:
                re.compile(a)
            except re.error as e:
                raise MarkupError("line %d: vary %r: %s" % (line, a, e))
    return name, args


def slugify(title):
    slug = re.sub(r"[^a-z0-9]+", "-", title.replace("`", "").lower()).strip("-")
    if len(slug) > 48:
        slug = slug[:48].rsplit("-", 1)[0]
    return slug or "section"


def parse(path, level):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    sections = [Section("(top)", 0, 1)]
    pending = {}
    pending_line = None
    i = 0
    while i < len(lines):
        line = lines[i]
        fence = FENCE_RE.match(line)
        if fence:
            indent, marker, info = fence.groups()
            j = i + 1
            while j < len(lines):
                close = FENCE_RE.match(lines[j])
                if close and close.group(2)[0] == marker[0] and len(close.group(2)) >= len(marker) \
                        and not close.group(3).strip():
                    break
                j += 1
            if j == len(lines):
                raise MarkupError("line %d: a code block that does not end" % (i + 1))
            text = [l[len(indent):] if l.startswith(indent) else l.lstrip() for l in lines[i + 1:j]]
            lang = language_of(info, text)
            block = Block(lang, "other", i + 1, text, indent, pending)
            if "file" not in pending and lang in PROMPTS:
                prompt = PROMPTS[lang][0]
                if any(is_prompt(l, prompt) for l in text):
                    block.kind = "transcript"
                    block.chunks = cut_transcript(block)
                else:
                    block.kind = "script"
            for name in ("tail", "exit", "in", "vary", "slow"):
                if name in pending and block.kind == "other" and "skip" not in pending:
                    raise MarkupError("line %d: '%s' before a block that does not run" % (pending_line, name))
            sections[-1].items.append(block)
            pending, pending_line = {}, None
            i = j + 1
            continue
        heading = HEADING_RE.match(line)
        if heading and len(heading.group(1)) <= level:
            if pending:
                raise MarkupError("line %d: doc-test markup with no block after it" % pending_line)
            sections.append(Section(heading.group(2), len(heading.group(1)), i + 1))
            i += 1
            continue
        if "<!--" in line and "doc-test:" in line:
            start = i
            text = line
            while "-->" not in text[text.index("<!--"):] and i + 1 < len(lines):
                i += 1
                text += "\n" + lines[i]
            match = DIRECTIVE_RE.search(text)
            if not match:
                raise MarkupError("line %d: a doc-test comment that does not end" % (start + 1))
            name, value = parse_directive(match.group(1), start + 1)
            if name == "run":
                if pending:
                    raise MarkupError("line %d: doc-test markup with no block after it" % pending_line)
                sections[-1].items.append(Setup(start + 2, value))
            else:
                if name in pending:
                    raise MarkupError("line %d: '%s' given twice for one block" % (start + 1, name))
                pending[name] = value
                pending_line = pending_line or start + 1
        i += 1
    if pending:
        raise MarkupError("line %d: doc-test markup with no block after it" % pending_line)
    seen = {}
    for section in sections:
        slug = slugify(section.title)
        seen[slug] = seen.get(slug, 0) + 1
        section.slug = slug if seen[slug] == 1 else "%s-%d" % (slug, seen[slug])
    return lines, sections


# --- Comparing ------------------------------------------------------------

NUMBER_RE = re.compile(r"(?<![\w.])[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?(?!\w)(?!\.\d)")
MASK = "\x00"


def masked(text, patterns):
    for pattern in patterns:
        regex = re.compile(pattern)

        def put(match):
            if regex.groups:
                whole = match.group(0)
                s, e = match.span(1)
                s -= match.start()
                e -= match.start()
                return whole[:s] + MASK + whole[e:]
            return MASK

        text = regex.sub(put, text)
    return text


def tokens(line):
    line = " ".join(line.split())
    out = []
    pos = 0
    for m in NUMBER_RE.finditer(line):
        if m.start() > pos:
            out.append(("text", line[pos:m.start()]))
        out.append(("number", m.group(0)))
        pos = m.end()
    if pos < len(line):
        out.append(("text", line[pos:]))
    return out


def unit_of(number):
    mantissa, _, exponent = number.lower().partition("e")
    decimals = len(mantissa.partition(".")[2])
    return 10.0 ** (int(exponent or 0) - decimals)


def number_matches(shown, got):
    s, g = float(shown), float(got)
    if s == g:
        return True
    return abs(g - s) <= unit_of(shown) / 2 * (1 + 1e-9)


def line_matches(shown, got):
    a, b = tokens(shown), tokens(got)
    if len(a) != len(b):
        return False
    for (ka, va), (kb, vb) in zip(a, b):
        if ka != kb:
            return False
        if ka == "text" and va != vb:
            return False
        if ka == "number" and not number_matches(va, vb):
            return False
    return True


def trim(lines):
    lines = list(lines)
    while lines and not lines[-1].strip():
        lines.pop()
    while lines and not lines[0].strip():
        lines.pop(0)
    return lines


def compare(shown, got_text, vary, tail):
    """The got lines to set against the shown ones, and whether they match."""
    got = trim(got_text.split("\n"))
    if tail and len(got) > len(shown):
        got = got[len(got) - len(shown):]
    if len(got) != len(shown):
        return got, False
    for s, g in zip(shown, got):
        if not line_matches(masked(s, vary), masked(g, vary)):
            return got, False
    return got, True


def masked_pieces(lines, vary):
    found = []
    for line in lines:
        for pattern in vary:
            regex = re.compile(pattern)
            found.extend(m.group(1) if regex.groups else m.group(0) for m in regex.finditer(line))
    return found


def restore_masked(shown, got, vary):
    """The got lines, with what the vary expressions mask taken from the
    shown ones where both have as many masked pieces."""
    pieces = masked_pieces(shown, vary)
    if not vary or len(pieces) != len(masked_pieces(got, vary)):
        return got
    out = []
    for line in got:
        for pattern in vary:
            regex = re.compile(pattern)

            def put(match):
                value = pieces.pop(0)
                if not regex.groups:
                    return value
                whole, (s, e) = match.group(0), match.span(1)
                return whole[:s - match.start()] + value + whole[e - match.start():]

            line = regex.sub(put, line)
        out.append(line)
    return out


# --- Running --------------------------------------------------------------


class Config:
    def __init__(self, path, work):
        data = {}
        if path:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
        self.path = data.get("path", [])
        self.env = data.get("env", {})
        self.links = data.get("links", {})
        self.python = data.get("python") or sys.executable
        self.octave = data.get("octave") or shutil.which("octave-cli") or "octave-cli"
        self.r = data.get("r") or shutil.which("R") or "R"
        self.work = work or data.get("work") or os.path.join(tempfile.gettempdir(), "doc-snippets")


class Unavailable(Exception):
    pass


# The line that ends a statement's output in a session.
MARKER = "@@doc-test-end-%d" % os.getpid()

# Every command and session runs in a process group of its own, so that a
# timeout ends what it started too; these are the groups alive, which a
# SIGTERM (CTest's timeout) or Ctrl-C of the runner ends with it.
GROUPS = set()


def spawn(argv, **kwargs):
    proc = subprocess.Popen(argv, start_new_session=True, **kwargs)
    GROUPS.add(proc.pid)
    return proc


def kill_group(proc):
    """Ends the group while its leader is unreaped, so that the group id
    cannot be another's."""
    if proc.returncode is None:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    GROUPS.discard(proc.pid)


def end_groups(signum, frame):
    for pid in list(GROUPS):
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    sys.exit(128 + signum)


class Session:
    """A long-lived interpreter fed one statement at a time: the statement is
    written to a file, the interpreter is told to run it and then to print a
    line that ends its output."""

    def __init__(self, argv, env, cwd, rundir, init):
        self.rundir = rundir
        self.count = 0
        self.marker = MARKER
        try:
            self.proc = spawn(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              cwd=cwd, env=env, bufsize=0)
        except OSError as e:
            raise Unavailable("%s: %s" % (argv[0], e))
        if init:
            out, status = self.run(init, "script", timeout=120)
            if status != 0:
                raise Unavailable("%s did not start: %s" % (argv[0], out))

    def command(self, path, mode):
        raise NotImplementedError

    def suffix(self):
        raise NotImplementedError

    def run(self, code, mode, timeout):
        self.count += 1
        path = os.path.join(self.rundir, "statement-%d%s" % (self.count, self.suffix()))
        with open(path, "w", encoding="utf-8") as f:
            f.write(code + "\n")
        try:
            self.proc.stdin.write((self.command(path, mode) + "\n").encode())
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            return "(the session had ended)", 1
        return self.read(timeout)

    def read(self, timeout):
        data = b""
        deadline = time.monotonic() + timeout
        pattern = re.compile((r"(?:^|\n)%s (\d+)@@\n" % re.escape(self.marker)).encode())
        with selectors.DefaultSelector() as sel:
            sel.register(self.proc.stdout, selectors.EVENT_READ)
            while True:
                m = pattern.search(data)
                if m:
                    return data[:m.start()].decode("utf-8", "replace"), int(m.group(1))
                left = deadline - time.monotonic()
                if left <= 0:
                    kill_group(self.proc)
                    return data.decode("utf-8", "replace") + "\n(timed out after %d s)" % timeout, 124
                if not sel.select(left):
                    continue
                piece = os.read(self.proc.stdout.fileno(), 65536)
                if not piece:
                    kill_group(self.proc)
                    return data.decode("utf-8", "replace") + "\n(the session ended, exit status %s)" % \
                        self.proc.returncode, 1
                data += piece

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            pass
        kill_group(self.proc)


PYTHON_DRIVER = r'''
import sys, traceback
marker = sys.argv[1]
names = {"__name__": "__main__", "__builtins__": __builtins__}
for request in sys.stdin:
    mode, path = request.rstrip("\n").split(" ", 1)
    with open(path, encoding="utf-8") as f:
        code = f.read()
    status = 0
    try:
        exec(compile(code, "<stdin>", mode), names)
    except SystemExit as e:
        status = 1
        print("SystemExit: %s" % e, file=sys.stderr)
    except BaseException:
        status = 1
        kind, value, tb = sys.exc_info()
        traceback.print_exception(kind, value, tb.tb_next)
    sys.stdout.flush()
    sys.stderr.flush()
    sys.stdout.write("\n%s %d@@\n" % (marker, status))
    sys.stdout.flush()
'''


class PythonSession(Session):
    def __init__(self, config, env, cwd, rundir):
        driver = os.path.join(rundir, "python_driver.py")
        with open(driver, "w", encoding="utf-8") as f:
            f.write(PYTHON_DRIVER)
        super().__init__([config.python, "-u", driver, MARKER], env, cwd, rundir, None)

    def suffix(self):
        return ".py"

    def command(self, path, mode):
        return ("single" if mode == "statement" else "exec") + " " + path


class OctaveSession(Session):
    def __init__(self, config, env, cwd, rundir):
        packages = os.path.join(rundir, "octave-packages")
        os.makedirs(packages, exist_ok=True)
        # Output as it comes, and the package lists in the scratch folder: an
        # install in an example stays there, as root too.
        init = ("more off; page_screen_output(false); page_output_immediately(true);\n"
                "pkg('prefix', '{0}', '{0}'); pkg('local_list', '{0}/local_list');"
                " pkg('global_list', '{0}/global_list');").format(packages)
        super().__init__([config.octave, "--no-gui", "--norc", "--quiet", "--no-history"], env, cwd, rundir, init)

    def suffix(self):
        return ".m"

    def command(self, path, mode):
        quoted = path.replace("'", "''")
        return ("try, source('%s'); doc_test_status__ = 0; catch doc_test_error__, "
                "printf('error: %%s\\n', doc_test_error__.message); doc_test_status__ = 1; end, "
                "printf('\\n%s %%d@@\\n', doc_test_status__); fflush(stdout); "
                "clear doc_test_status__ doc_test_error__") % (quoted, self.marker)


R_INIT = r'''
.doc_test_run <- function(path, marker) {
  status <- 0L
  warnings <- list()
  tryCatch(withCallingHandlers({
    for (e in parse(path, keep.source = FALSE)) {
      res <- withVisible(eval(e, globalenv()))
      if (res$visible) print(res$value)
    }
  }, warning = function(w) {
    warnings[[length(warnings) + 1L]] <<- w
    invokeRestart("muffleWarning")
  }), error = function(e) {
    status <<- 1L
    call <- conditionCall(e)
    if (is.null(call)) cat("Error: ", conditionMessage(e), "\n", sep = "")
    else cat("Error in ", deparse(call)[1], " : ", conditionMessage(e), "\n", sep = "")
  })
  describe <- function(w) {
    call <- conditionCall(w)
    if (is.null(call)) conditionMessage(w)
    else paste0("In ", deparse(call)[1], " : ", conditionMessage(w))
  }
  if (length(warnings) == 1L) cat("Warning message:\n", describe(warnings[[1]]), "\n", sep = "")
  if (length(warnings) > 1L) {
    cat("Warning messages:\n")
    for (i in seq_along(warnings)) cat(i, ": ", describe(warnings[[i]]), "\n", sep = "")
  }
  cat("\n", marker, " ", status, "@@\n", sep = "")
}
'''


class RSession(Session):
    def __init__(self, config, env, cwd, rundir):
        init = os.path.join(rundir, "r_init.R")
        with open(init, "w", encoding="utf-8") as f:
            f.write(R_INIT)
        super().__init__([config.r, "--vanilla", "--quiet", "--no-echo"], env, cwd, rundir, None)
        self.proc.stdin.write(('source("%s")\ncat("\\n%s 0@@\\n")\n' % (init, self.marker)).encode())
        self.proc.stdin.flush()
        out, status = self.read(120)
        if out.strip():
            raise Unavailable("R did not start: %s" % out)

    def suffix(self):
        return ".R"

    def command(self, path, mode):
        return '.doc_test_run("%s", "%s")' % (path, self.marker)


SESSIONS = {"python": PythonSession, "octave": OctaveSession, "r": RSession}


class Result:
    def __init__(self):
        self.failures = []  # messages
        self.unfixable = 0  # failures that --update cannot write over
        self.updates = []  # (shown_line, shown_end, new_lines, indent)
        self.ran = 0
        self.skipped = 0


class Runner:
    def __init__(self, config, path, timeout, out):
        self.config = config
        self.path = path
        self.name = os.path.basename(path)
        self.timeout = timeout
        self.out = out

    def environment(self, rundir):
        env = dict(os.environ)
        env.update(self.config.env)
        home = os.path.join(rundir, "home")
        os.makedirs(home, exist_ok=True)
        env.update({"HOME": home, "MPLBACKEND": "Agg", "COLUMNS": "80", "LINES": "24",
                    "PYTHONDONTWRITEBYTECODE": "1", "PYTHONIOENCODING": "utf-8", "TERM": "dumb"})
        # R installs into, and reads first, a library of the section's own.
        library = os.path.join(rundir, "r-library")
        os.makedirs(library, exist_ok=True)
        env["R_LIBS"] = os.pathsep.join([library] + ([env["R_LIBS"]] if env.get("R_LIBS") else []))
        env.pop("R_LIBS_USER", None)
        env["PATH"] = os.pathsep.join(self.config.path + [env.get("PATH", "")])
        return env

    def run_section(self, section):
        result = Result()
        scratch = os.path.join(self.config.work, os.path.splitext(self.name)[0], section.slug)
        rundir = scratch + ".run"
        for d in (scratch, rundir):
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
        for name, target in self.config.links.items():
            os.symlink(target, os.path.join(scratch, name))
        env = self.environment(rundir)
        sessions = {}
        self.log("== %s:%d %s (in %s)" % (self.name, section.line, section.title, scratch))
        try:
            for item in section.items:
                if isinstance(item, Setup):
                    self.run_setup(item, scratch, env, result)
                else:
                    self.run_block(item, scratch, rundir, env, sessions, result)
        finally:
            for s in sessions.values():
                s.close()
        return result

    def log(self, text):
        print(text, file=self.out, flush=True)

    def where(self, line):
        return "%s:%d" % (self.name, line)

    def run_setup(self, setup, scratch, env, result):
        out, status = self.shell(setup.script, scratch, env, script=True)
        result.ran += 1
        if status != 0:
            result.unfixable += 1
            result.failures.append("%s: the setup exited with status %d:\n%s" % (self.where(setup.line), status, out))
            self.log(result.failures[-1])
        else:
            self.log("%s: setup ok" % self.where(setup.line))

    def shell(self, code, cwd, env, script=False):
        argv = ["bash", "-e", "-c", code] if script else ["bash", "-c", code]
        proc = spawn(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                     stderr=subprocess.STDOUT)
        try:
            out, _ = proc.communicate(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            kill_group(proc)
            return proc.stdout.read().decode("utf-8", "replace") + "\n(timed out after %d s)" % self.timeout, 124
        GROUPS.discard(proc.pid)
        return out.decode("utf-8", "replace"), proc.returncode

    def run_block(self, block, scratch, rundir, env, sessions, result):
        d = block.directives
        if "skip" in d:
            result.skipped += 1
            self.log("%s: %s block skipped: %s" % (self.where(block.line), block.lang, d["skip"]))
            return
        if "file" in d:
            self.write_file(block, scratch, result)
            return
        if block.kind == "other":
            return
        cwd = os.path.join(scratch, d["in"][0]) if "in" in d else scratch
        if block.lang == "sh":
            runs = self.shell_chunks(block, cwd, env)
        else:
            try:
                if block.lang not in sessions:
                    sessions[block.lang] = SESSIONS[block.lang](self.config, env, cwd, rundir)
            except Unavailable as e:
                raise Unavailable("%s: %s" % (self.where(block.line), e))
            runs = self.session_chunks(block, sessions[block.lang])
        expected = self.expected_statuses(block)
        for n, (chunk, out, status) in enumerate(runs):
            result.ran += 1
            want = expected[n] if n < len(expected) else 0
            if chunk is None:  # a script: status only
                if status != want:
                    result.unfixable += 1
                    result.failures.append("%s: the %s block exited with status %d, expected %d:\n%s"
                                           % (self.where(block.line), block.lang, status, want, out.rstrip()))
                    self.log(result.failures[-1])
                else:
                    self.log("%s: %s block ok" % (self.where(block.line), block.lang))
                continue
            self.check(block, chunk, out, status, want, result)

    def write_file(self, block, scratch, result):
        path, *where = block.directives["file"]
        target = os.path.join(scratch, path)
        text = list(block.text)
        if where:
            try:
                with open(target, encoding="utf-8") as f:
                    lines = f.read().split("\n")
                at = max(i for i, line in enumerate(lines) if line.strip() == where[1])
            except (OSError, ValueError):
                result.unfixable += 1
                result.failures.append("%s: no line %r in %s to write the block before" %
                                       (self.where(block.line), where[1], path))
                self.log(result.failures[-1])
                return
            text = lines[:at] + text + lines[at:]
        else:
            text.append("")
        os.makedirs(os.path.dirname(target) or scratch, exist_ok=True)
        with open(target, "w", encoding="utf-8") as f:
            f.write("\n".join(text))
        self.log("%s: wrote %s" % (self.where(block.line), path))

    def expected_statuses(self, block):
        given = [int(x) for x in block.directives.get("exit", [])]
        if block.kind == "script":
            return given[-1:] or [0]
        if len(given) == 1:
            return [0] * (len(block.chunks) - 1) + given
        if given and len(given) != len(block.chunks):
            raise MarkupError("%s: 'exit' gives %d statuses for %d commands" %
                              (self.where(block.line), len(given), len(block.chunks)))
        return given or [0] * len(block.chunks)

    def shell_chunks(self, block, cwd, env):
        if block.kind == "script":
            out, status = self.shell("\n".join(block.text), cwd, env, script=True)
            return [(None, out, status)]
        runs = []
        for chunk in block.chunks:
            out, status = self.shell(chunk.code, cwd, env)
            runs.append((chunk, out, status))
        return runs

    def session_chunks(self, block, session):
        if block.kind == "script":
            out, status = session.run("\n".join(block.text), "script", self.timeout)
            return [(None, out, status)]
        runs = []
        for chunk in block.chunks:
            out, status = session.run(chunk.code, "statement", self.timeout)
            runs.append((chunk, out, status))
        return runs

    def check(self, block, chunk, out, status, want, result):
        vary = block.directives.get("vary", [])
        tail = "tail" in block.directives
        got, same = compare(chunk.shown, out, vary, tail)
        first = chunk.code.split("\n")[0]
        status_ok = status == want if block.lang == "sh" else True
        if same and status_ok:
            self.log("%s: ok   %s" % (self.where(chunk.line), first[:70]))
            return
        lines = ["%s: %s" % (self.where(chunk.line), first)]
        if not status_ok:
            result.unfixable += 1
            lines.append("  exit status %d, expected %d" % (status, want))
        if not same:
            for k in range(max(len(chunk.shown), len(got))):
                s = chunk.shown[k] if k < len(chunk.shown) else None
                g = got[k] if k < len(got) else None
                if s is None or g is None or not line_matches(masked(s, vary), masked(g, vary)):
                    lines.append("  %s: first difference" % self.where(chunk.shown_line + min(k, len(chunk.shown))))
                    lines.append("    shown: %s" % ("(nothing)" if s is None else s))
                    lines.append("    got:   %s" % ("(nothing)" if g is None else g))
                    break
            diff = difflib.unified_diff(chunk.shown, got, "shown, %s:%d" % (self.name, chunk.shown_line), "got",
                                        lineterm="", n=2)
            lines.extend("  " + d for d in diff)
            result.updates.append((chunk.shown_line, chunk.shown_end, restore_masked(chunk.shown, got, vary),
                                   block.indent, chunk.line + chunk.code.count("\n")))
        message = "\n".join(lines)
        result.failures.append(message)
        self.log(message)


def apply_updates(lines, updates):
    lines = list(lines)
    for shown_line, shown_end, new, indent, code_end in sorted(updates, key=lambda u: -u[0]):
        new = [l.rstrip() for l in new]
        if shown_end > shown_line:
            lines[shown_line - 1:shown_end - 1] = [indent + l if l else l for l in new]
        else:  # nothing was shown: the output goes right after the statement
            lines[code_end:code_end] = [indent + l if l else l for l in new]
    return lines


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("file")
    parser.add_argument("--config", help="the JSON file of programs and paths (written by CMake)")
    parser.add_argument("--level", type=int, default=4, help="headings of this level or less start a section")
    parser.add_argument("--section", action="append", default=[], help="run this section (its slug; repeatable)")
    parser.add_argument("--list", action="store_true", help="print the sections that run something")
    parser.add_argument("--work", help="the folder of the scratch folders, FILE/SLUG in it")
    parser.add_argument("--timeout", type=int, default=900, help="seconds for one statement")
    parser.add_argument("--update", action="store_true", help="write the got output over the shown one")
    parser.add_argument("--print", dest="print_", action="store_true",
                        help="print the sections with the got output, write nothing")
    args = parser.parse_args(argv)

    try:
        lines, sections = parse(args.file, args.level)
    except (MarkupError, ValueError) as e:
        print("doc_snippets: %s: %s" % (args.file, e), file=sys.stderr)
        return 2
    if args.list:
        for s in sections:
            if s.runnable():
                print("%s\t%s\t%d" % (s.slug, ",".join(s.languages()), s.cores()))
        return 0
    chosen = [s for s in sections if s.runnable()]
    if args.section:
        slugs = {s.slug for s in sections}
        unknown = [x for x in args.section if x not in slugs]
        if unknown:
            print("doc_snippets: %s: no section %s; the sections are %s" %
                  (args.file, ", ".join(unknown), ", ".join(s.slug for s in sections if s.runnable())),
                  file=sys.stderr)
            return 2
        chosen = [s for s in sections if s.slug in args.section]

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, end_groups)
    config = Config(args.config, args.work)
    os.makedirs(config.work, exist_ok=True)
    runner = Runner(config, args.file, args.timeout, sys.stderr if args.print_ else sys.stdout)
    results = []
    started = time.monotonic()
    try:
        for s in chosen:
            results.append((s, runner.run_section(s)))
    except Unavailable as e:
        print("doc_snippets: %s: not run: %s" % (args.file, e), file=sys.stderr)
        return 77
    except MarkupError as e:
        print("doc_snippets: %s" % e, file=sys.stderr)
        return 2

    updates = [u for _, r in results for u in r.updates]
    if args.print_:
        for s, _ in results:
            start, end = s.line, next((t.line for t in sections if t.line > s.line), len(lines) + 1)
            mine = [(a - start + 1, b - start + 1, new, indent, c - start + 1)
                    for a, b, new, indent, c in updates if start <= a < end]
            print("\n".join(apply_updates(lines[start - 1:end - 1], mine)))
    if args.update and updates:
        with open(args.file, "w", encoding="utf-8") as f:
            f.write("\n".join(apply_updates(lines, updates)))
        print("doc_snippets: wrote %d changed outputs into %s" % (len(updates), args.file), file=runner.out)
    failures = sum(len(r.failures) for _, r in results)
    print("doc_snippets: %s: %d sections, %d statements run, %d failed, %d blocks skipped, %.1f s" %
          (args.file, len(results), sum(r.ran for _, r in results), failures,
           sum(r.skipped for _, r in results), time.monotonic() - started), file=runner.out)
    if args.update or args.print_:
        return 1 if any(r.unfixable for _, r in results) else 0
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
