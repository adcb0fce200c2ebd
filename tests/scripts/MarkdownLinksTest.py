#!/usr/bin/env python3
"""The relative links and pictures of the repository's Markdown files name files that exist, and their
#anchors name headings of the page they point to (as the Git hosting pages make them)."""
import os
import re
import sys
import tempfile
import unittest
import urllib.parse

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

FENCE = re.compile(r"^ {0,3}(```|~~~)")
INLINE_CODE = re.compile(r"(`+)(?:.+?)\1")
# [text](target "title") and ![alt](target); the text may hold one level of brackets (a picture inside a link).
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*(<[^>]*>|[^\s()]*(?:\([^\s()]*\)[^\s()]*)*)(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HTML_TARGET = re.compile(r"<(?:img|a)\b[^>]*?\b(?:src|href)\s*=\s*\"([^\"]*)\"", re.IGNORECASE)
HTML_ANCHOR = re.compile(r"<[a-z]+\b[^>]*?\b(?:id|name)\s*=\s*\"([^\"]*)\"", re.IGNORECASE)
ATX = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def slug(heading):
    """The anchor of a heading's text: Markdown links reduced to their text, code marks and emphasis
    dropped, lower case, punctuation other than '-' and '_' removed, spaces made '-'."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = re.sub(r"<[^>]+>", "", text).replace("`", "").lower()
    text = "".join(c for c in text if c.isalnum() or c in "-_ ")
    return text.replace(" ", "-")


def lines_outside_code(text):
    """(line number, line) of every line outside fenced code, inline code spans blanked."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        match = FENCE.match(line)
        if fence:
            if match and match.group(1) == fence:
                fence = None
            continue
        if match:
            fence = match.group(1)
            continue
        yield number, INLINE_CODE.sub("", line)


def anchors(text):
    found, seen = set(), {}
    previous = ""
    for _, line in lines_outside_code(text):
        heading = None
        match = ATX.match(line)
        if match:
            heading = match.group(2)
        elif previous.strip() and re.match(r"^ {0,3}(=+|-+)\s*$", line) and not previous.lstrip().startswith(("-", "|")):
            heading = previous.strip()
        if heading is not None:
            base = slug(heading)
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else "%s-%d" % (base, count))
        found.update(HTML_ANCHOR.findall(line))
        previous = line
    return found


def markdown_files(root):
    """Every .md file under root, leaving out hidden folders and configured build folders."""
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(
            d for d in subfolders
            if not d.startswith(".") and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.lower().endswith(".md"):
                yield os.path.join(folder, name)


def check_tree(root):
    """'path:line: target: problem' for every broken relative link or picture under root."""
    root = os.path.realpath(root)
    problems = []
    anchor_cache = {}

    def anchors_of(path):
        if path not in anchor_cache:
            with open(path, encoding="utf-8") as f:
                anchor_cache[path] = anchors(f.read())
        return anchor_cache[path]

    for path in markdown_files(root):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        where = os.path.relpath(path, root)
        for number, line in lines_outside_code(text):
            targets = [m.group(1) for m in INLINE_LINK.finditer(line)]
            targets += [m.group(1) for m in REFERENCE.finditer(line)]
            targets += HTML_TARGET.findall(line)
            for target in targets:
                target = target.strip("<>")
                if not target or SCHEME.match(target):
                    continue
                file_part, _, fragment = target.partition("#")
                file_part = urllib.parse.unquote(file_part)
                if not file_part:
                    resolved = path
                elif file_part.startswith("/"):
                    resolved = os.path.join(root, file_part.lstrip("/"))
                else:
                    resolved = os.path.join(os.path.dirname(path), file_part)
                resolved = os.path.realpath(resolved)
                problem = None
                if resolved != root and not resolved.startswith(root + os.sep):
                    problem = "outside the repository"
                elif not os.path.exists(resolved):
                    problem = "no such file"
                elif fragment and resolved.lower().endswith(".md"):
                    if urllib.parse.unquote(fragment).lower() not in anchors_of(resolved):
                        problem = "no heading with this anchor"
                if problem:
                    problems.append("%s:%d: %s: %s" % (where, number, target, problem))
    return problems


class MarkdownLinksTest(unittest.TestCase):
    def test_every_relative_link_of_the_repository_resolves(self):
        problems = check_tree(ROOT)
        self.assertEqual(problems, [], "\n" + "\n".join(problems))

    def test_anchors_are_made_as_the_hosting_pages_make_them(self):
        cases = [
            ("The road of a message", "the-road-of-a-message"),
            ("scripts/bench-ratios", "scriptsbench-ratios"),
            ("Message search at 1,000,000 messages", "message-search-at-1000000-messages"),
            ("The program's controls", "the-programs-controls"),
            ("Files (older stack) and `FileCtrl`", "files-older-stack-and-filectrl"),
            ("A [linked](other.md) heading", "a-linked-heading"),
            ("Über 消息", "über-消息"),
        ]
        for heading, anchor in cases:
            with self.subTest(heading=heading):
                self.assertEqual(slug(heading), anchor)

    def test_a_tree_with_broken_links_reports_each_once(self):
        with tempfile.TemporaryDirectory(prefix="kx-links-") as root:
            def write(path, text):
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as f:
                    f.write(text)

            write("pic.png", "")
            write("docs/guide.md", "# Guide\n\n## Set up\n\n## Set up\n\nTitle\n=====\n\n<a id=\"kept\"></a>\n")
            write("README.md", "\n".join([
                "[fine](docs/guide.md) [fine](docs/guide.md#set-up) [fine](docs/guide.md#set-up-1)",
                "![fine](pic.png) [fine](docs/) [fine](#readme) [fine](docs/guide.md#title)",
                "[fine](docs/guide.md#kept) [fine](https://example.org/missing.md) [fine](mailto:a@b.c)",
                "[missing file](docs/gone.md)",
                "![missing picture](docs/gone.png)",
                "[missing anchor](docs/guide.md#tear-down)",
                "[escapes](../../etc/passwd)",
                "`[in code](nowhere.md)` and <img src=\"docs/none.png\">",
                "```",
                "[in a fence](nowhere.md)",
                "```",
                "[ref]: docs/absent.md",
                "# Readme",
            ]))
            # a configured build folder is not part of the sources
            write("build-x/CMakeCache.txt", "")
            write("build-x/notes.md", "[gone](gone.md)\n")
            self.assertEqual(check_tree(root), [
                "README.md:4: docs/gone.md: no such file",
                "README.md:5: docs/gone.png: no such file",
                "README.md:6: docs/guide.md#tear-down: no heading with this anchor",
                "README.md:7: ../../etc/passwd: outside the repository",
                "README.md:8: docs/none.png: no such file",
                "README.md:12: docs/absent.md: no such file",
            ])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
