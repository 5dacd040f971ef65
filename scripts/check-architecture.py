#!/usr/bin/env python3
"""Checks that every file and every code name that docs/architecture.md writes in backticks exists.

Each inline code span of the page (fenced blocks are left alone) is read as one of:
  path        `src/camera/ImageGenerator.cpp`, `src/camera/`, `Mutex.h`: the file or directory exists
              (a bare file name: somewhere in the tree)
  qualified   `DeferredSession::Dispatch`, `StatusKey::QUEUE_MSG`, `CallGate::Pass`: defined out of its
              class, or declared in the body of its class, struct or enum
  function    `HandlePreloAsset()`, `ValidateConfig`: a function (or, without parentheses, a type)
              defined or declared
  identifier  `decideNotify`, `READY2PROCESS`: appears in code (not only in comments)
  string      `"delay"`: the literal appears in code
Anything else (spans with spaces, commands, log texts) is not checked.

A name written right after a file or directory belongs to it: `src/a/B.cpp` `B::Run`, and so do the
names that follow in a list (`B::Run`, `B::Stop` and `B::Wait`), in parentheses, or in the next cell
of a table row. Any other name is looked for in src/, include/, base/, host/, sim/, examples/ and
platform/. Relative links of the page must resolve too, and the README must link the page. Exit status 1 names every miss.
"""

import argparse
import os
import re
import sys

CODE_TREES = ("src", "include", "base", "host", "sim", "examples", "platform")
CODE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
FILE_SUFFIXES = ("h", "hpp", "cpp", "cc", "md", "svg", "py", "txt", "json", "bp", "cmake", "sh", "aidl", "hal",
                 "scenario")
SKIPPED_DIRS = {".git", "build", "node_modules"}

SPAN = re.compile(r"`([^`\n]+)`")
# What may stand between a file and its names, or between two names of one list.
CHAIN = re.compile(r"^[\s,(|]*(?:(?:and|or)\s+)?$")
LINK = re.compile(r"\]\(([^)\s]+)\)")
IDENT = r"~?[A-Za-z_]\w*"
QUALIFIED = re.compile(r"^(%s(?:::%s)+)(\(\))?$" % (IDENT, IDENT))
CALL = re.compile(r"^([A-Za-z_]\w*)\(\)$")
CAMEL = re.compile(r"^[A-Z][A-Za-z0-9]*[a-z][A-Za-z0-9]*$")
LOWER_CAMEL = re.compile(r"^[a-z][a-z0-9]*[A-Z][A-Za-z0-9]*$")
ALL_CAPS = re.compile(r"^[A-Z][A-Z0-9]*_[A-Z0-9_]+$|^[A-Z]+[0-9][A-Z0-9_]*$")
STRING = re.compile(r'^"[A-Za-z_][\w.]*"$')
PATH = re.compile(r"^[\w.\-]+(/[\w.\-]*)+$|^[\w.\-]+\.(%s)$" % "|".join(FILE_SUFFIXES))
UNIT_START = re.compile(r"^\s*(\d+\.\s|[-*]\s|\|)")


def strip_comments(text):
    """The text without // and /* */ comments; string and character literals and newlines are kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            while i < n and text[i] != "\n":
                i += 1
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Tree:
    def __init__(self, root):
        self.root = root
        self._texts = {}
        self._bodies = {}
        self._code = []
        self._names = {}
        for top in sorted(os.listdir(root)):
            if top in SKIPPED_DIRS or top.startswith("build"):
                continue
            base = os.path.join(root, top)
            if os.path.isfile(base):
                self._names.setdefault(top, []).append(top)
                continue
            for path, dirs, files in os.walk(base):
                dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS)
                for name in sorted(files):
                    rel = os.path.relpath(os.path.join(path, name), root)
                    self._names.setdefault(name, []).append(rel)
                    if top in CODE_TREES and name.endswith(CODE_SUFFIXES):
                        self._code.append(rel)

    def resolve(self, span):
        """The files a path names (a directory: every file below it); None when nothing is there."""
        if "/" not in span.rstrip("/"):
            if span.endswith("/"):
                span = span.rstrip("/")
            else:
                return self._names.get(span)
        full = os.path.join(self.root, span)
        if os.path.isfile(full):
            return [span.rstrip("/")]
        if os.path.isdir(full):
            prefix = os.path.normpath(span) + os.sep
            return [f for names in self._names.values() for f in names if f.startswith(prefix)] or [span]
        return None

    def code_files(self):
        return self._code

    def text(self, rel):
        if rel not in self._texts:
            full = os.path.join(self.root, rel)
            try:
                with open(full, encoding="utf-8", errors="replace") as f:
                    raw = f.read()
            except (IsADirectoryError, FileNotFoundError):
                raw = ""
            self._texts[rel] = strip_comments(raw) if rel.endswith(CODE_SUFFIXES) else raw
        return self._texts[rel]

    def bodies(self, rel, name):
        """The bodies of every class, struct, union or enum called `name` in the file."""
        key = (rel, name)
        if key not in self._bodies:
            text = self.text(rel)
            head = re.compile(r"\b(?:class|struct|union|enum(?:\s+class)?)\s+(?:KELVORA_EXPORT\s+)?(?:\w+::)*%s\b(?:\s*<[^;{]*?>)?"
                              r"(?:\s+final)?\s*(?::[^;{]*)?\{" % re.escape(name))
            found = []
            for match in head.finditer(text):
                depth, i = 1, match.end()
                while i < len(text) and depth:
                    depth += {"{": 1, "}": -1}.get(text[i], 0)
                    i += 1
                found.append(text[match.end():i - 1])
            self._bodies[key] = found
        return self._bodies[key]


def template_args(part):
    return re.escape(part) + r"(?:\s*<[^;{()]*?>)?"


def defines_qualified(tree, files, parts):
    last = parts[-1]
    for k in range(len(parts) - 1):
        scope = parts[k:-1]
        chain = r"\s*::\s*".join(template_args(p) for p in scope) + r"\s*::\s*" + re.escape(last)
        out_of_class = re.compile(r"^(?!\s)(?!#)[^\n;]*?(?<![\w:])%s\s*\(" % chain, re.M)
        nested_type = re.compile(r"^(?:template\s*<[^>]*>\s*)?(?:struct|class|union)\s+%s\b" % chain, re.M)
        member = re.compile(r"\b%s\s*\(|(?:struct|class|union|enum(?:\s+class)?|using)\s+%s\b|"
                            r"\b%s\b\s*(?:GUARDED_BY\([^)]*\)\s*)?(?:[;,=\[{}]|$)"
                            % (re.escape(last), re.escape(last), re.escape(last)), re.M)
        for rel in files:
            text = tree.text(rel)
            if out_of_class.search(text) or nested_type.search(text):
                return True
            if any(member.search(body) for body in tree.bodies(rel, scope[-1])):
                return True
            if re.search(r"\bnamespace\s+(?:\w+::)*%s\b" % re.escape(scope[-1]), text) and \
                    defines_function(tree, [rel], last, True):
                return True
    return False


def defines_function(tree, files, name, call):
    word = re.escape(name)
    at_column_zero = re.compile(r"^(?![\s#])[^\n;=]*?\b%s\s*\(" % word, re.M)
    declared = re.compile(r"^\s+(?!(?:return|else|case|throw|delete|new|co_return|goto)\b)(?:[\w:<>,*&]+\s+)+"
                          r"[*&]?%s\s*\(" % word, re.M)
    type_def = re.compile(r"\b(?:class|struct|union|enum(?:\s+class)?)\s+(?:KELVORA_EXPORT\s+)?%s\b(?:\s*<[^;{]*?>)?(?:\s+final)?"
                          r"\s*(?::[^;{]*)?\{|\busing\s+%s\s*=|\bnamespace\s+%s\b" % (word, word, word))
    for rel in files:
        text = tree.text(rel)
        if at_column_zero.search(text) or declared.search(text):
            return True
        if not call and type_def.search(text):
            return True
    return False


def appears(tree, files, needle, is_word):
    pattern = re.compile((r"\b%s\b" % re.escape(needle)) if is_word else re.escape(needle))
    return any(pattern.search(tree.text(rel)) for rel in files)


def units(lines):
    """(first line number, text) of each table row, list item and paragraph outside fenced blocks."""
    current, start, fenced = [], 0, False
    for number, line in enumerate(lines, 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            if current:
                yield start, " ".join(current)
                current = []
            continue
        if fenced:
            continue
        if not line.strip() or UNIT_START.match(line) or line.startswith("#"):
            if current:
                yield start, " ".join(current)
            current, start = ([line], number) if line.strip() else ([], 0)
            if line.startswith("#"):
                yield start, line
                current = []
            continue
        if not current:
            start = number
        current.append(line)
    if current:
        yield start, " ".join(current)


def check_page(root, page):
    tree = Tree(root)
    page_rel = os.path.relpath(page, root)
    with open(page, encoding="utf-8") as f:
        lines = f.read().splitlines()
    errors, checked = [], 0
    for number, unit in units(lines):
        scope, scope_name, last_end = None, None, 0
        for match in SPAN.finditer(unit):
            span = match.group(1).strip()
            if not CHAIN.match(unit[last_end:match.start()]):
                scope, scope_name = None, None
            last_end = match.end()
            where = "%s:%d: `%s`" % (page_rel, number, span)
            if PATH.match(span):
                checked += 1
                files = tree.resolve(span)
                if files is None:
                    errors.append("%s: no such file or directory" % where)
                    scope, scope_name = [], span
                else:
                    scope, scope_name = files, span
                continue
            if span.startswith("std::"):
                continue
            files = scope if scope is not None else tree.code_files()
            place = scope_name if scope is not None else "src/, include/, base/, host/, sim/, examples/ or platform/"
            qualified, call = QUALIFIED.match(span), CALL.match(span)
            if qualified:
                ok = defines_qualified(tree, files, qualified.group(1).split("::"))
            elif call:
                ok = defines_function(tree, files, call.group(1), True)
            elif CAMEL.match(span):
                ok = defines_function(tree, files, span, False)
            elif LOWER_CAMEL.match(span) or ALL_CAPS.match(span):
                ok = appears(tree, files, span, True)
            elif STRING.match(span):
                ok = appears(tree, files, span, False)
            else:
                continue
            checked += 1
            if not ok:
                errors.append("%s: not defined or declared in %s" % (where, place))
    page_dir = os.path.dirname(page)
    for number, line in enumerate(lines, 1):
        for target in LINK.findall(line):
            if re.match(r"^[a-z]+:", target) or target.startswith("#"):
                continue
            if not os.path.exists(os.path.join(page_dir, target.split("#")[0])):
                errors.append("%s:%d: link %s: no such file" % (page_rel, number, target))
    return errors, checked


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--root", default=os.path.dirname(here), help="the repository (default: this script's)")
    parser.add_argument("--page", default=None, help="the page to check (default: ROOT/docs/architecture.md)")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    page = os.path.abspath(args.page) if args.page else os.path.join(root, "docs", "architecture.md")
    errors, checked = check_page(root, page)
    if args.page is None:
        readme = os.path.join(root, "README.md")
        with open(readme, encoding="utf-8") as f:
            if "docs/architecture.md" not in f.read():
                errors.append("README.md: does not link docs/architecture.md")
    for error in errors:
        print(error)
    print("%s: %d names checked, %d not found" % (os.path.relpath(page, root), checked, len(errors)))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
