#!/usr/bin/env python3
"""The verdicts of doc_snippets.py on small Markdown files whose right
verdict is known: a matching snippet passes, a wrong number, a wrong word and
a failing command fail with the file and line, and --update writes over what
it should and nothing else."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import doc_snippets  # noqa: E402

RUNNER = os.path.join(HERE, "doc_snippets.py")
VERDICTS = os.path.join(HERE, "fixtures", "verdicts.md")
WORK = os.environ.get("DOC_SNIPPETS_WORK") or tempfile.mkdtemp(prefix="doc-snippets-test-")


def run(*args):
    proc = subprocess.run([sys.executable, RUNNER, "--work", WORK] + list(args),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    return proc.returncode, proc.stdout


class Verdicts(unittest.TestCase):
    def verdict(self, section):
        return run("--section", section, VERDICTS)

    def test_matching_sections_pass(self):
        for section in ("matching", "masked-time", "refusal-shown", "skipped", "tail-and-a-fragment",
                        "python-session"):
            with self.subTest(section=section):
                status, out = self.verdict(section)
                self.assertEqual(status, 0, out)

    def test_wrong_output_fails_naming_line_shown_and_got(self):
        cases = [
            ("wrong-number", "verdicts.md:31", "shown: sigma 0.2247 mu -0.45", "got:   sigma 0.2262 mu -0.45"),
            ("wrong-word", "verdicts.md:38", "shown: 3 firms filtered, 0 failed", "got:   3 firms estimated, 0 failed"),
        ]
        for section, where, shown, got in cases:
            with self.subTest(section=section):
                status, out = self.verdict(section)
                self.assertEqual(status, 1, out)
                self.assertIn(where + ": first difference", out)
                self.assertIn(shown, out)
                self.assertIn(got, out)

    def test_failing_command_and_script_fail(self):
        status, out = self.verdict("failing-command")
        self.assertEqual(status, 1, out)
        self.assertIn("verdicts.md:44: echo done; false\n  exit status 1, expected 0", out)
        status, out = self.verdict("failing-script")
        self.assertEqual(status, 1, out)
        self.assertIn("verdicts.md:50: the sh block exited with status 2", out)
        self.assertIn("no-such-file", out)

    def test_python_error_fails_with_its_traceback(self):
        status, out = self.verdict("python-error")
        self.assertEqual(status, 1, out)
        self.assertIn("ZeroDivisionError: division by zero", out)

    def test_sessions_and_files_are_per_section(self):
        # "python-session" and "matching" each start afresh: the scratch
        # folder of one holds nothing of another's.
        self.verdict("matching")
        self.verdict("python-session")
        self.assertTrue(os.path.exists(os.path.join(WORK, "verdicts", "matching", "made.txt")))
        self.assertFalse(os.path.exists(os.path.join(WORK, "verdicts", "python-session", "made.txt")))


class Update(unittest.TestCase):
    def test_update_writes_the_got_output_and_keeps_masked_figures(self):
        folder = tempfile.mkdtemp(dir=WORK)
        path = os.path.join(folder, "page.md")
        with open(path, "w") as f:
            f.write("# Page\n\n<!-- doc-test: vary 'in ([0-9.]+ s)$' -->\n```sh\n"
                    "$ echo 'sigma 0.2262 in 4.8 s'\nsigma 0.2247 in 16.1 s\n"
                    "$ echo same\nsame\n$ printf 'new\\nlines\\n'\n```\n\nAfter.\n")
        status, out = run(path)
        self.assertEqual(status, 1, out)
        status, out = run("--update", path)
        self.assertEqual(status, 0, out)
        with open(path) as f:
            text = f.read()
        self.assertIn("$ echo 'sigma 0.2262 in 4.8 s'\nsigma 0.2262 in 16.1 s\n$ echo same\nsame\n"
                      "$ printf 'new\\nlines\\n'\nnew\nlines\n```\n\nAfter.\n", text)
        status, out = run(path)
        self.assertEqual(status, 0, out)
        shutil.rmtree(folder)

    def test_update_cannot_mend_a_failing_command(self):
        folder = tempfile.mkdtemp(dir=WORK)
        path = os.path.join(folder, "page.md")
        with open(path, "w") as f:
            f.write("```sh\n$ false\n```\n")
        status, out = run("--update", path)
        self.assertEqual(status, 1, out)
        shutil.rmtree(folder)


class Numbers(unittest.TestCase):
    def test_a_number_matches_to_the_digits_shown(self):
        table = [
            ("0.2224", "0.22238", True),
            ("0.2224", "0.22246", False),
            ("-211.88298", "-211.882982", True),
            ("-211.88298", "-211.88309", False),
            ("500", "500", True),
            ("500", "501", False),
            ("100", "100.00000000000004", True),
            ("0.22238", "0.2224", False),  # the got has fewer digits than shown
            ("1e-8", "1.4e-8", True),
            ("1e-8", "1.6e-8", False),
            ("2.4e-08", "2.44e-08", True),
            ("-0.95", "0.95", False),
        ]
        for shown, got, same in table:
            with self.subTest(shown=shown, got=got):
                self.assertEqual(doc_snippets.line_matches("x " + shown, "x " + got), same)

    def test_text_must_match_but_spacing_need_not(self):
        table = [
            ("sigma     0.25    0.2224", "sigma 0.25 0.22238", True),
            ("firm1,250,0.24", "firm1,250,0.24", True),
            ("firm1,250,0.24", "firm2,250,0.24", False),
            ("input_sha256 74a503b7", "input_sha256 74a503b8", False),
            ("V in [71.0178, 71.4016]", "V in [71.01784, 71.40158]", True),
            ("-nan", "nan", False),
            ("3 firms", "3 firms.", False),
        ]
        for shown, got, same in table:
            with self.subTest(shown=shown, got=got):
                self.assertEqual(doc_snippets.line_matches(shown, got), same)


class Reading(unittest.TestCase):
    def parse(self, text):
        folder = tempfile.mkdtemp(dir=WORK)
        path = os.path.join(folder, "page.md")
        with open(path, "w") as f:
            f.write(text)
        try:
            return doc_snippets.parse(path, 4)[1]
        finally:
            shutil.rmtree(folder)

    def test_statements_of_each_language(self):
        sections = self.parse(
            "```octave\n>> [a, b] = f(1, ...\n          2)\na =\n\n   1\n\n>> c = 3;\n```\n"
            "```r\n> fit <- f(x,\n+          y)\n> fit\n[1] 1\n```\n"
            "```sh\n$ structpf simulate --sigma 0.25 \\\n      --seed 42\n$ head -1 firm.csv\nt\n```\n")
        octave, r, sh = sections[0].items
        self.assertEqual([c.code for c in octave.chunks], ["[a, b] = f(1, ...\n          2)", "c = 3;"])
        self.assertEqual(octave.chunks[0].shown, ["a =", "", "   1"])
        self.assertEqual([c.code for c in r.chunks], ["fit <- f(x,\n         y)", "fit"])
        self.assertEqual(r.chunks[1].shown, ["[1] 1"])
        self.assertEqual(sh.chunks[0].code, "structpf simulate --sigma 0.25 \\\n      --seed 42")
        self.assertEqual((sh.chunks[1].shown, sh.chunks[1].shown_line), (["t"], 20))

    def test_markup_errors_are_refused(self):
        cases = [
            ("<!-- doc-test: skp x -->\n```sh\n$ true\n```\n", "unknown doc-test markup 'skp'"),
            ("<!-- doc-test: skip -->\n```sh\n$ true\n```\n", "'skip' needs a reason"),
            ("<!-- doc-test: vary 'a(' -->\n```sh\n$ true\n```\n", "vary 'a('"),
            ("<!-- doc-test: tail -->\n\n## Next\n", "markup with no block after it"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                with self.assertRaises(doc_snippets.MarkupError) as caught:
                    self.parse(text)
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    os.makedirs(WORK, exist_ok=True)
    unittest.main()
