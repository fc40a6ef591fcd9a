#!/usr/bin/env python3
"""Builds the inverse-document-frequency table that velquarion-embedding-server loads as its model.

The table is learnt from public source code that Debian and npm packages put on a development
machine, one sample per language so that no single language's vocabulary dominates:

  go          /usr/share/go-1.19/src                         (Debian golang-1.19-src)
  rust        /usr/src/rustc-*/library, /usr/src/rustc-*/compiler   (Debian rust-src)
  typescript  node_modules/**/*.ts, *.mts, *.cts (incl. .d.ts)    (npm)
  javascript  node_modules/**/*.js, *.mjs, *.cjs (minified bundles skipped)
  python      /usr/lib/python3/dist-packages/**/*.py          (Debian python3-* packages)
  swift       any *.swift below the given extra roots
  kotlin      any *.kt / *.kts below the given extra roots

The Python standard library is deliberately left out (no /usr/lib/python3.X, no typeshed stubs):
search quality is measured on it, so it must stay unseen.

A "document" is a window of about 40 lines, close to the size of the chunks the application
embeds, so document frequencies mean what they mean at query time.

The tokeniser below must stay byte-for-byte identical to servers/embedding/LexicalEngine.cpp.

Usage: scripts/make-embedding-model.py [--node-modules DIR] [--extra-root DIR ...] OUT
Only the Python standard library is used.
"""

import argparse
import collections
import glob
import os
import random
import sys

WINDOW_LINES = 40
MAX_WORD_BYTES = 64
MAX_FILE_BYTES = 400_000
MAX_AVG_LINE = 300  # longer average lines mean a minified bundle
DOCS_PER_LANGUAGE = 30_000
MIN_WORD_DF = 3
MAX_WORDS = 110_000
MIN_TRIGRAM_DF = 2
SEED = 20261216

FORMAT_HEADER = "velquarion-lexical-model 1"


def is_word_byte(b):
    return (48 <= b <= 57) or (65 <= b <= 90) or (97 <= b <= 122) or b == 95 or b >= 128


def is_upper(b):
    return 65 <= b <= 90


def is_lower_or_digit(b):
    return (97 <= b <= 122) or (48 <= b <= 57) or b >= 128


def lower(bs):
    return bytes(b + 32 if 65 <= b <= 90 else b for b in bs)


def split_parts(run):
    """Splits one identifier run on underscores and case changes: fooBar, HTTPServer, sha256Hex."""
    parts = []
    for seg in run.split(b"_"):
        if not seg:
            continue
        start = 0
        n = len(seg)
        for i in range(1, n):
            a, b = seg[i - 1], seg[i]
            boundary = False
            if is_upper(b) and is_lower_or_digit(a):
                boundary = True
            elif is_upper(a) and is_upper(b) and i + 1 < n and 97 <= seg[i + 1] <= 122:
                boundary = True
            if boundary:
                parts.append(seg[start:i])
                start = i
        parts.append(seg[start:])
    return [lower(p) for p in parts if p]


def features(text):
    """Returns (words, trigrams) as lists of bytes, with repetitions, in text order."""
    data = text if isinstance(text, bytes) else text.encode("utf-8", "replace")
    words = []
    trigrams = []
    n = len(data)
    i = 0
    while i < n:
        if not is_word_byte(data[i]):
            i += 1
            continue
        j = i
        while j < n and is_word_byte(data[j]):
            j += 1
        run = data[i:j][:MAX_WORD_BYTES]
        i = j
        parts = split_parts(run)
        if not parts:
            continue
        whole = lower(run)
        words.extend(parts)
        if len(parts) > 1 or whole != parts[0]:
            words.append(whole)
        for p in parts:
            padded = b"^" + p + b"$"
            for k in range(len(padded) - 2):
                trigrams.append(padded[k:k + 3])
    return words, trigrams


def read_text(path):
    try:
        if os.path.getsize(path) > MAX_FILE_BYTES:
            return None
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    if b"\0" in data:
        return None
    lines = data.count(b"\n") + 1
    if len(data) / lines > MAX_AVG_LINE:
        return None
    return data


def windows(data):
    lines = data.split(b"\n")
    for k in range(0, len(lines), WINDOW_LINES):
        chunk = b"\n".join(lines[k:k + WINDOW_LINES])
        if chunk.strip():
            yield chunk


def walk(root, exts, skip=lambda p: False):
    out = []
    for dirpath, dirnames, filenames in os.walk(root, followlinks=True):
        dirnames[:] = sorted(d for d in dirnames if not skip(os.path.join(dirpath, d)))
        for fn in sorted(filenames):
            path = os.path.join(dirpath, fn)
            if fn.endswith(exts) and not skip(path):
                out.append(path)
    return out


def sources(node_modules, extra_roots):
    langs = collections.OrderedDict()
    langs["go"] = walk("/usr/share/go-1.19/src", (".go",),
                       lambda p: "/testdata/" in p + "/")
    rust = []
    for root in sorted(glob.glob("/usr/src/rustc-*")):
        for sub in ("library", "compiler"):
            if os.path.isdir(os.path.join(root, sub)):
                rust += walk(os.path.join(root, sub), (".rs",))
    langs["rust"] = rust
    langs["typescript"] = walk(node_modules, (".ts", ".mts", ".cts"))
    langs["javascript"] = walk(node_modules, (".js", ".mjs", ".cjs"))
    langs["python"] = walk("/usr/lib/python3/dist-packages", (".py",),
                           lambda p: "typeshed" in p or "__pycache__" in p)
    langs["swift"] = []
    langs["kotlin"] = []
    for root in extra_roots:
        langs["swift"] += walk(root, (".swift",))
        langs["kotlin"] += walk(root, (".kt", ".kts"))
    return langs


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--node-modules", default=os.path.join(os.path.dirname(__file__), "..", "node_modules"))
    ap.add_argument("--extra-root", action="append", default=[])
    ap.add_argument("out")
    args = ap.parse_args()

    rng = random.Random(SEED)
    word_df = collections.Counter()
    tri_df = collections.Counter()
    n_docs = 0
    summary = []
    for lang, files in sources(os.path.realpath(args.node_modules), args.extra_root).items():
        docs = []
        for path in files:
            data = read_text(path)
            if data is None:
                continue
            docs.extend(windows(data))
        rng.shuffle(docs)
        docs = docs[:DOCS_PER_LANGUAGE]
        for d in docs:
            words, trigrams = features(d)
            word_df.update(set(words))
            tri_df.update(set(trigrams))
        n_docs += len(docs)
        summary.append("%s %d files %d documents" % (lang, len(files), len(docs)))
        print("[make-embedding-model] " + summary[-1], file=sys.stderr)

    words = [(w, c) for w, c in word_df.items() if c >= MIN_WORD_DF and b"\t" not in w]
    words.sort(key=lambda wc: (-wc[1], wc[0]))
    words = words[:MAX_WORDS]
    words.sort()
    tris = sorted((t, c) for t, c in tri_df.items() if c >= MIN_TRIGRAM_DF)

    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write((FORMAT_HEADER + "\n").encode())
        f.write(b"# inverse document frequencies of code words and character trigrams\n")
        for line in summary:
            f.write(("# " + line + "\n").encode())
        f.write(("documents\t%d\n" % n_docs).encode())
        for w, c in words:
            f.write(b"w\t" + w + b"\t" + str(c).encode() + b"\n")
        for t, c in tris:
            f.write(b"t\t" + t + b"\t" + str(c).encode() + b"\n")
    os.replace(tmp, args.out)
    print("[make-embedding-model] %d documents, %d words, %d trigrams -> %s"
          % (n_docs, len(words), len(tris), args.out), file=sys.stderr)


if __name__ == "__main__":
    main()
