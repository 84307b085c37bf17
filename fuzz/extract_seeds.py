#!/usr/bin/env python3
"""Writes fuzz seeds drawn from the shared conformance data into a build folder.

    extract_seeds.py TARGET CONFORMANCE_DIR OUT_DIR

The data stays where it is (it is never copied into the repository); each input of
the suites becomes one file in OUT_DIR, for libFuzzer to read as extra seeds.
"""
import json
import pathlib
import sys


def html_tokenizer(conf):
    for path in sorted((conf / "html5lib" / "tokenizer").glob("*.test")):
        data = json.loads(path.read_text(encoding="utf-8"))
        for case in data.get("tests", []):
            yield case.get("input", "")


def html_tree(conf):
    for path in sorted((conf / "html5lib" / "tree-construction").glob("*.dat")):
        lines, collecting = [], False
        for line in path.read_text(encoding="utf-8").split("\n"):
            if line == "#data":
                if lines:
                    yield "\n".join(lines)
                lines, collecting = [], True
            elif line.startswith("#"):
                if collecting:
                    yield "\n".join(lines)
                    lines = []
                collecting = False
            elif collecting:
                lines.append(line)


def css(conf):
    for path in sorted((conf / "css-parsing-tests").glob("*.json")):
        try:
            data = json.loads(path.read_text(encoding="utf-8"))
        except (ValueError, UnicodeDecodeError):
            continue
        if isinstance(data, list):
            for item in data[0::2]:
                if isinstance(item, str):
                    yield item
                elif isinstance(item, dict) and isinstance(item.get("css_bytes"), str):
                    yield item["css_bytes"]


def url(conf):
    path = conf / "wpt-url" / "urltestdata.json"
    if path.exists():
        for case in json.loads(path.read_text(encoding="utf-8")):
            if isinstance(case, dict) and "input" in case:
                yield case["input"]


SOURCES = {
    "html_tokenizer_fuzz": [html_tokenizer],
    "html_parser_fuzz": [html_tree],
    "inline_fuzz": [html_tree],
    "html_roundtrip_fuzz": [html_tree],
    "css_fuzz": [css],
    "selectors_fuzz": [],
    "url_fuzz": [url],
}


def main():
    target, conf, out = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    out.mkdir(parents=True, exist_ok=True)
    count = 0
    for source in SOURCES.get(target, []):
        try:
            for text in source(conf):
                (out / f"{count:06d}").write_bytes(text.encode("utf-8", "surrogatepass"))
                count += 1
        except FileNotFoundError:
            continue
    print(count)


if __name__ == "__main__":
    main()
