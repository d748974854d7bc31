#!/usr/bin/env python3
"""Checks the help file: well-formed HTML (elements closed in order, one
title and one h1, every link inside the page leads to an anchor, no
placeholder left); that its table of Tessellor's settings has a row for every
setting the renderer reads, with the default the renderer's source gives and
whether the configuration panel shows it; and, given maphost's answers to
GetSupportedFeatures and host.panel, that it names every menu entry the
server shows: the special menu's entries and the control panel's menu titles
and items.

  python3 tests/check_help.py HELP [ANSWERS.jsonl]

Prints one line per problem; exit code 1 when there is one.
"""
import html
import html.parser
import json
import os
import re
import sys

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tessellor", "src")

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
        "source", "track", "wbr"}
# Elements whose end tag HTML lets a writer leave out; this file closes them
# all the same, so they are checked like the others.


class Structure(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.problems, self.ids, self.links = [], [], set(), []
        self.counts, self.text = {}, []
        # Every table row: its table's number and its cells, each a list of
        # (text, inside <code>) pieces.
        self.rows, self.row, self.cell, self.code, self.tables = [], None, None, 0, 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.counts[tag] = self.counts.get(tag, 0) + 1
        if "id" in a:
            if a["id"] in self.ids:
                self.problems.append("id %r given twice" % a["id"])
            self.ids.add(a["id"])
        if tag == "a" and a.get("href", "").startswith("#"):
            self.links.append(a["href"][1:])
        if tag == "table":
            self.tables += 1
        elif tag == "tr":
            self.row = []
        elif tag in ("td", "th") and self.row is not None:
            self.cell = []
        elif tag == "code":
            self.code += 1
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
        if tag == "code":
            self.code -= 1
        elif tag in ("td", "th") and self.row is not None and self.cell is not None:
            self.row.append(self.cell)
            self.cell = None
        elif tag == "tr" and self.row is not None:
            self.rows.append((self.tables, self.row))
            self.row = None

    def handle_data(self, data):
        if not self.stack or self.stack[-1][0] not in ("style", "script", "title"):
            self.text.append(data)
        if self.cell is not None:
            self.cell.append((data, self.code > 0))


def cpp_string(literal):
    """The text of a C++ wide string literal's inside."""
    return re.sub(r"\\u([0-9A-Fa-f]{4})|\\(.)",
                  lambda m: chr(int(m.group(1), 16)) if m.group(1) else m.group(2), literal)


def renderer_settings(folder):
    """Every setting the renderer reads: {key: (default as the file holds it,
    shown in the configuration panel)}, from its source."""
    values = open(os.path.join(folder, "config_values.cc"), encoding="utf-8").read()
    config = open(os.path.join(folder, "config.h"), encoding="utf-8").read()
    panel = open(os.path.join(folder, "win32", "config_panel.cc"), encoding="utf-8").read()
    listed = re.search(r"AllSettings\(\) \{(.*?)\n\}", values, re.S).group(1)
    # {section, key} or {section, key, its length limit}.
    keys = re.findall(r'\{L"\w+", L"(\w+)"(?:, \w+)?\}', listed)
    # GetSetting's lines: which field each key reads, and how it writes it.
    fields = dict(re.findall(r'if \(key == L"(\w+)"\) return (?:std::to_wstring\()?c\.(\w+)',
                             values))
    fields.update(re.findall(r'if \(key == L"(\w+)"\) \{\s*switch \(c\.(\w+)\)', values))
    # One written through a lookup of its enum value: TileSourceOf(c.tileSource).name.
    fields.update(re.findall(r'if \(key == L"(\w+)"\) return \w+\(c\.(\w+)\)\.\w+;', values))
    # A setting kept as an enum is written with the word SetSetting's table
    # gives its value; one written as 1 or 0 from a test on another field
    # (HasDegrees(c.grid)) takes that test's answer for the field's default.
    derived = dict((k, (test, field)) for k, test, field in re.findall(
        r'if \(key == L"(\w+)"\) return (\w+)\(c\.(\w+)\) \? L"1" : L"0"', values))
    defaults = {}
    for kind, name, value in re.findall(
            r"^\s*(\w+)\s+(\w+)\s*=\s*(\w+::\w+);", config, re.M):
        word = re.search(r'\{L"(\w+)", %s[,}]' % re.escape(value), values)
        if word:
            defaults[name] = word.group(1)
    for key, (test, field) in derived.items():
        fields[key] = key
        value = re.search(r"^\s*\w+\s+%s\s*=\s*(\w+::\w+);" % field, config, re.M)
        body = re.search(r"bool %s\(\w+ \w+\) \{ return (.*?); \}" % test, config)
        if value and body:
            defaults[key] = "1" if value.group(1) in re.findall(r"\w+::\w+", body.group(1)) \
                else "0"
    for kind, name, value in re.findall(
            r"^\s*(std::wstring|bool|int|int64_t)\s+(\w+)(?:\s*=\s*(.*?))?;", config, re.M):
        if kind == "std::wstring":
            defaults[name] = cpp_string(value[2:-1]) if value else ""
        elif kind == "bool":
            defaults[name] = "1" if value == "true" else "0"
        else:
            defaults[name] = value
    settings = {}
    for key in keys:
        field = fields.get(key)
        in_panel = ('L"%s"' % key) in panel or bool(field and re.search(r"config\.%s\b" % field,
                                                                          panel))
        settings[key] = (defaults.get(field), in_panel)
    return settings


def check_settings(rows, settings):
    """Problems with the help's table of the renderer's settings."""
    def text(cell):
        return re.sub(r"\s+", " ", "".join(t for t, _ in cell)).strip()

    header = next(((t, r) for t, r in rows if [text(c) for c in r][-4:] ==
                   ["Key", "In the panel", "Default", "Meaning"]), None)
    if header is None:
        return ["no table of Tessellor's settings (Key, In the panel, Default, Meaning)"]
    table = {}
    for t, r in rows:
        # The section's cell spans rows: the others start at the key.
        if t == header[0] and r is not header[1] and len(r) >= 4:
            table.setdefault(text(r[-4]), r[-4:])
    problems = []
    if not settings:
        problems.append("no settings found in the renderer's source")
    for key, (default, in_panel) in settings.items():
        cells = table.get(key)
        if cells is None:
            problems.append("setting %s is not in the table of Tessellor's settings" % key)
            continue
        if default is None:
            problems.append("setting %s: no default found for it (the field GetSetting reads, "
                            "given a plain value in config.h)" % key)
            continue
        codes = [t for t, is_code in cells[2] if is_code]
        shown = codes[0] if codes else ("" if text(cells[2]) == "empty" else None)
        if shown != default:
            problems.append("setting %s: the help gives the default %r, the renderer %r"
                            % (key, text(cells[2]), default or "empty"))
        if (text(cells[1]) == "file only") == in_panel:
            problems.append("setting %s: the help says %r, but it is %s" %
                            (key, text(cells[1]), "in the panel" if in_panel else "file only"))
    return problems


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
    try:
        problems += check_settings(p.rows, renderer_settings(SOURCE))
    except (OSError, AttributeError) as e:
        problems.append("the renderer's settings cannot be read from %s: %s" % (SOURCE, e))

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
