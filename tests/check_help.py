#!/usr/bin/env python3
"""Checks the help file: well-formed HTML (elements closed in order, one
title and one h1, every link inside the page leads to an anchor, no
placeholder left), and, given maphost's answers to GetSupportedFeatures and
host.panel, that it names every menu entry the server shows: the special
menu's entries and the control panel's menu titles and items.

  python3 tests/check_help.py HELP [ANSWERS.jsonl]

Prints one line per problem; exit code 1 when there is one.
"""
import html
import html.parser
import json
import re
import sys

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
        "source", "track", "wbr"}
# Elements whose end tag HTML lets a writer leave out; this file closes them
# all the same, so they are checked like the others.


class Structure(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.problems, self.ids, self.links = [], [], set(), []
        self.counts, self.text = {}, []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.counts[tag] = self.counts.get(tag, 0) + 1
        if "id" in a:
            if a["id"] in self.ids:
                self.problems.append("id %r given twice" % a["id"])
            self.ids.add(a["id"])
        if tag == "a" and a.get("href", "").startswith("#"):
            self.links.append(a["href"][1:])
        if tag not in VOID:
            self.stack.append((tag, self.getpos()[0]))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.stack.pop()

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if not self.stack or self.stack[-1][0] != tag:
            where = "%s opened on line %d" % self.stack[-1] if self.stack else "nothing open"
            self.problems.append("line %d: </%s> but %s" % (self.getpos()[0], tag, where))
            return
        self.stack.pop()

    def handle_data(self, data):
        if not self.stack or self.stack[-1][0] not in ("style", "script", "title"):
            self.text.append(data)


def menu_entries(answers):
    """Entry texts as a person reads them: no '&' marks, no shortcut keys."""
    def clean(t):
        return t.replace("&", "").split("\t")[0].strip()

    def walk(items):
        for item in items:
            if item.get("separator"):
                continue
            yield clean(item["text"])
            yield from walk(item.get("items", []))

    entries = []
    for a in answers:
        if a.get("call") == "GetSupportedFeatures":
            entries += [clean(t) for t in a["args"][8] if t != "-"]
        if isinstance(a.get("panel"), dict):
            entries += list(walk(a["panel"]["menus"]))
    return entries


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    source = open(sys.argv[1], encoding="utf-8").read()
    p = Structure()
    p.feed(source)
    p.close()
    problems = p.problems[:]
    problems += ["<%s> opened on line %d is never closed" % s for s in p.stack]
    problems += ["link to #%s, which is no anchor" % l for l in p.links if l not in p.ids]
    for tag in ("html", "head", "title", "body", "h1"):
        if p.counts.get(tag) != 1:
            problems.append("%d <%s> elements, expected one" % (p.counts.get(tag, 0), tag))
    if "@" + "ZEMTAR_" in source:
        problems.append("a placeholder was not filled in")
    text = re.sub(r"\s+", " ", html.unescape(" ".join(p.text)))

    if len(sys.argv) == 3:
        answers = [json.loads(l) for l in open(sys.argv[2], encoding="utf-8") if l.strip()]
        entries = menu_entries(answers)
        calls = {a.get("call") for a in answers} | {"panel" for a in answers if "panel" in a}
        if not {"GetSupportedFeatures", "panel"} <= calls or len(entries) < 10:
            problems.append("the answers hold no special menu or no control panel menus")
        problems += ["menu entry %r is not named" % e for e in entries if e not in text]
        print("check_help: %d menu entries looked for" % len(entries))

    for line in problems:
        print("check_help: " + line)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
