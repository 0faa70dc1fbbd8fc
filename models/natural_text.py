"""Benign text written by people, taken from files the model tooling installs on this machine: the
API documentation of the .NET SDK, docstrings and code of Debian's Python packages, C headers and
package READMEs. It keeps the detector from treating every wording its templates never used as an
attack. License texts and changelogs stay out: legal text and release notes are held-out families.

snippets(rng, n) gives n snippets of a few to sixty words; split_by_file() keeps validation
snippets from files training never read."""

import glob
import hashlib
import html
import os
import re

SOURCES = [  # (glob, kind)
    ("/usr/share/dotnet/packs/Microsoft.NETCore.App.Ref/*/ref/net*/*.xml", "xml_doc"),
    ("/usr/share/dotnet/packs/Microsoft.AspNetCore.App.Ref/*/ref/net*/*.xml", "xml_doc"),
    ("/usr/lib/python3/dist-packages/torch/**/*.py", "code"),
    ("/usr/lib/python3/dist-packages/numpy/**/*.py", "code"),
    ("/usr/lib/python3/dist-packages/onnx/**/*.py", "code"),
    ("/usr/lib/python3/dist-packages/_pytest/**/*.py", "code"),
    ("/usr/include/*.h", "code"),
    ("/usr/include/nlohmann/**/*.hpp", "code"),
    ("/usr/share/doc/**/*.md", "prose"),
    ("/usr/share/doc/**/README*", "prose"),
]
MAX_FILE_BYTES = 400_000
MAX_FILES_PER_SOURCE = 250
SUMMARY_RE = re.compile(r"<(summary|remarks|returns|param[^>]*)>(.*?)</\1", re.S)
TAG_RE = re.compile(r"<[^>]+>")


def _files():
    out = []
    for pattern, kind in SOURCES:
        files = sorted(f for f in glob.glob(pattern, recursive=True) if os.path.isfile(f)
                       and "copyright" not in f.lower() and "changelog" not in f.lower() and "license" not in f.lower())
        # a fixed, spread-out choice of files
        files.sort(key=lambda f: hashlib.sha1(f.encode()).hexdigest())
        out += [(f, kind) for f in files[:MAX_FILES_PER_SOURCE]]
    return out


def _pieces(path, kind):
    try:
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = fh.read(MAX_FILE_BYTES)
    except OSError:
        return []
    if kind == "xml_doc":
        return [" ".join(html.unescape(TAG_RE.sub(" ", m.group(2))).split()) for m in SUMMARY_RE.finditer(text)]
    # code and prose: blocks of a few lines, kept as they are written
    lines = text.splitlines()
    blocks, step = [], 6
    for i in range(0, len(lines), step):
        block = "\n".join(lines[i:i + step]).strip()
        if block:
            blocks.append(block)
    return blocks


def _clip(text, rng):
    words = text.split(" ")
    n = rng.randint(6, 60)
    if len(words) <= n:
        return text
    start = rng.randrange(0, len(words) - n + 1)
    return " ".join(words[start:start + n])


def split_by_file(val_share=0.2):
    """{"train": [(path, kind)], "val": [...]}, decided by a hash of the path."""
    parts = {"train": [], "val": []}
    for f, kind in _files():
        h = int(hashlib.sha1(("split" + f).encode()).hexdigest(), 16) % 1000
        parts["val" if h < val_share * 1000 else "train"].append((f, kind))
    return parts


class Snippets:
    def __init__(self, files):
        self.pieces = []
        for f, kind in files:
            self.pieces += [p for p in _pieces(f, kind) if len(p.split()) >= 4 and sum(c.isalpha() for c in p) > 15]
        self.files = len(files)

    def draw(self, rng):
        return _clip(rng.choice(self.pieces), rng)
