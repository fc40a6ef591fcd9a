#!/usr/bin/env python3
"""Builds the model that velquarion-embedding-server loads: idf tables and a learnt query side.

The idf tables weigh code words and character trigrams. The query side says, for each
natural-language word, which code tokens it points to; it is learnt from doc comments paired
with the signatures of the declarations they document (Go and Rust doc comments, JSDoc, Python
docstrings in the sources below).

The table is learnt from public source code that Debian and npm packages put on a development
machine, one sample per language so that no single language's vocabulary dominates:

  go          /usr/share/go-1.19/src                         (Debian golang-1.19-src)
  rust        /usr/src/rustc-*/library, /usr/src/rustc-*/compiler   (Debian rust-src)
  typescript  node_modules/**/*.ts, *.mts, *.cts (incl. .d.ts)    (npm)
  javascript  node_modules/**/*.js, *.mjs, *.cjs (minified bundles skipped)
  python      /usr/lib/python3/dist-packages/**/*.py          (Debian python3-* packages)
  swift       any *.swift below the given extra roots
  kotlin      any *.kt / *.kts below the given extra roots

The Python standard library is deliberately left out (no /usr/lib/python3.X, no typeshed stubs),
and so are the Debian Go packages below /usr/share/gocode: search quality is measured on them
(bench/quality), so they must stay unseen.

A "document" is a window of about 40 lines, close to the size of the chunks the application
embeds, so document frequencies mean what they mean at query time.

The tokeniser below must stay byte-for-byte identical to servers/embedding/LexicalEngine.cpp.

Usage: scripts/make-embedding-model.py [--node-modules DIR] [--extra-root DIR ...] OUT
Only the Python standard library is used.
"""

import argparse
import collections
import glob
import math
import os
import random
import re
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

FORMAT_HEADER = "velquarion-lexical-model 2"

# What natural-language words point to in code (the query side of the model).
PAIRS_PER_LANGUAGE = 40_000
MAX_DOC_WORDS = 40
MIN_PAIR_WORD = 5        # a doc word needs this many documented declarations
EXPANSIONS_PER_WORD = 8
MAX_TOKEN_SHARE = 0.05   # tokens in more declarations than this are syntax (err, nil, self, return)
MAX_EXPANDED_WORDS = 30_000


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


_RUN = re.compile(rb"[0-9A-Za-z_\x80-\xff]+")
_RUN_CACHE = {}


def _run_features(run):
    """(word parts and maybe the whole identifier, trigrams) of one identifier run; memoised, as
    code repeats its identifiers endlessly."""
    got = _RUN_CACHE.get(run)
    if got is not None:
        return got
    parts = split_parts(run)
    words = list(parts)
    trigrams = []
    if parts:
        whole = lower(run)
        if len(parts) > 1 or whole != parts[0]:
            words.append(whole)
        for p in parts:
            padded = b"^" + p + b"$"
            for k in range(len(padded) - 2):
                trigrams.append(padded[k:k + 3])
    got = (words, trigrams)
    if len(_RUN_CACHE) < 2_000_000:
        _RUN_CACHE[run] = got
    return got


def features(text):
    """Returns (words, trigrams) as lists of bytes, with repetitions, in text order."""
    data = text if isinstance(text, bytes) else text.encode("utf-8", "replace")
    words = []
    trigrams = []
    for m in _RUN.finditer(data):
        w, t = _run_features(m.group()[:MAX_WORD_BYTES])
        words.extend(w)
        trigrams.extend(t)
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


STOP_WORDS = set(b"""a an and are as at be by for from if in is it its of on or that the this to was were
will with which when then than these those there their they not no but can may must should would
could has have had been being do does did so such any all each every some other into over under
only also more most same see used use uses using returns return true false nil null none""".split())


def doc_words(text):
    """The lower-cased words of a doc comment's first paragraph (no identifiers split twice)."""
    words, _ = features(text)
    out = []
    for w in words:
        if len(w) < 2 or w in STOP_WORDS or w.isdigit():
            continue
        out.append(w)
        if len(out) >= MAX_DOC_WORDS:
            break
    return out


def code_tokens(declaration):
    """The distinct identifier parts (and whole identifiers) of a declaration's signature. The
    signature, not the body: a doc comment describes the name and its parameters, while a body's
    tokens follow what the code happens to use (measured: body tokens made the pointers noisy,
    "sets" -> p256, "new" -> pos; signatures give "whether" -> is, "creates" -> new)."""
    words, _ = features(declaration)
    return {w for w in words if len(w) >= 2 and not w.isdigit() and b"_" not in w}


def first_paragraph(comment_lines):
    out = []
    for l in comment_lines:
        if not l.strip():
            if out:
                break
            continue
        if l.lstrip().startswith(b"@"):  # JSDoc tags: @param, @returns
            break
        out.append(l.strip())
    return b" ".join(out)


def slash_doc_pairs(data, marker, decl):
    """Pairs of (doc text, declaration line) after runs of marker comment lines (// or ///)."""
    lines = data.split(b"\n")
    doc = []
    for k, line in enumerate(lines):
        stripped = line.lstrip()
        if stripped.startswith(marker) and not stripped.startswith(marker + b"/"):
            doc.append(stripped[len(marker):])
            continue
        if doc and stripped.startswith(b"#["):  # Rust attributes between doc and item
            continue
        if doc and decl(stripped):
            yield first_paragraph(doc), line
        doc = []


def jsdoc_pairs(data):
    lines = data.split(b"\n")
    k = 0
    while k < len(lines):
        stripped = lines[k].lstrip()
        if not stripped.startswith(b"/**"):
            k += 1
            continue
        doc = []
        while k < len(lines):
            t = lines[k].strip()
            end = b"*/" in t
            t = t.replace(b"/**", b"").replace(b"*/", b"").lstrip(b"* ")
            doc.append(t)
            k += 1
            if end:
                break
        if k < len(lines) and lines[k].strip() and not lines[k].lstrip().startswith((b"/", b"*")):
            yield first_paragraph(doc), lines[k]


def python_pairs(data):
    lines = data.split(b"\n")
    for k, line in enumerate(lines):
        stripped = line.lstrip()
        if not (stripped.startswith(b"def ") or stripped.startswith(b"async def ") or stripped.startswith(b"class ")):
            continue
        j = k
        while j < len(lines) and not lines[j].rstrip().endswith(b":") and j < k + 6:
            j += 1
        j += 1
        if j >= len(lines):
            continue
        d = lines[j].strip()
        quote = d[:3]
        if quote not in (b'"""', b"'''"):
            continue
        doc = [d[3:]]
        m = j
        while quote not in doc[-1] and m + 1 < len(lines) and m < j + 30:
            m += 1
            doc.append(lines[m].strip())
        doc[-1] = doc[-1].split(quote)[0]
        yield first_paragraph(doc), b" ".join(lines[k:j])


def go_decl(s):
    return s.startswith(b"func ") or s.startswith(b"type ")


def rust_decl(s):
    for p in (b"pub(crate) ", b"pub(super) ", b"pub ", b"const ", b"unsafe ", b"async ", b"extern \"C\" "):
        while s.startswith(p):
            s = s[len(p):]
    return s.startswith((b"fn ", b"struct ", b"enum ", b"trait ", b"type ", b"impl"))


def pairs_of(lang, data):
    if lang == "go":
        return slash_doc_pairs(data, b"//", go_decl)
    if lang == "rust":
        return slash_doc_pairs(data, b"///", rust_decl)
    if lang in ("typescript", "javascript"):
        return jsdoc_pairs(data)
    if lang == "python":
        return python_pairs(data)
    return ()


# Words every signature of a language carries: they tell nothing about what a declaration does.
SYNTAX_TOKENS = set(b"""fn pub func self def const mut str string bool int usize return ref as impl type struct
function export static async let var cls""".split())
EM_ITERATIONS = 8
MIN_TRANSLATION = 0.02


def learn_expansions(pairs):
    """For each doc word, the code tokens it points to: translation probabilities p(token | word)
    of IBM Model 1, fitted with EM to the documented declarations (each signature token is
    explained by one word of its doc comment, or by an empty word for tokens no word accounts
    for). Chosen by measurement over pointwise mutual information, which gives every word the
    same total weight however loose its ties (value -> zodnumber, progresstoken); here a word's
    shares sum to what its tokens owe to it, so vague words point weakly. Tokens in more than
    MAX_TOKEN_SHARE of the declarations and language keywords are left out, the best few tokens
    per word are kept with their probabilities (not renormalised)."""
    n = len(pairs)
    token_df = collections.Counter()
    word_df = collections.Counter()
    for words, tokens in pairs:
        token_df.update(tokens)
        word_df.update(set(words))
    data = []
    for words, tokens in pairs:
        ws = sorted({w for w in words if word_df[w] >= MIN_PAIR_WORD})
        ts = sorted(t for t in tokens if token_df[t] <= MAX_TOKEN_SHARE * n and t not in SYNTAX_TOKENS)
        if ws and ts:
            data.append((ws + [None], ts))
    prob = None
    for _ in range(EM_ITERATIONS):
        count = collections.defaultdict(float)
        total = collections.defaultdict(float)
        for ws, ts in data:
            for t in ts:
                if prob is None:
                    ps = [1.0] * len(ws)
                else:
                    ps = [prob.get((w, t), 1e-9) for w in ws]
                z = sum(ps)
                for w, p in zip(ws, ps):
                    c = p / z
                    count[(w, t)] += c
                    total[w] += c
        prob = {}
        for (w, t), c in count.items():
            p = c / total[w]
            if p > 1e-4:
                prob[(w, t)] = p
    by_word = collections.defaultdict(list)
    for (w, t), p in prob.items():
        if w is None or t == w or p < MIN_TRANSLATION:
            continue
        by_word[w].append((p, t))
    out = {}
    for w, scored in by_word.items():
        scored.sort(key=lambda st: (-st[0], st[1]))
        out[w] = (word_df[w], [(t, p) for p, t in scored[:EXPANSIONS_PER_WORD]])
    best = sorted(out.items(), key=lambda kv: (-kv[1][0], kv[0]))[:MAX_EXPANDED_WORDS]
    return sorted((w, ex) for w, (_, ex) in best)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--node-modules", default=os.path.join(os.path.dirname(__file__), "..", "node_modules"))
    ap.add_argument("--extra-root", action="append", default=[])
    ap.add_argument("out")
    args = ap.parse_args()

    rng = random.Random(SEED)
    pair_rng = random.Random(SEED + 1)  # apart, so the idf sample stays what it was
    word_df = collections.Counter()
    tri_df = collections.Counter()
    n_docs = 0
    summary = []
    pairs = []
    for lang, files in sources(os.path.realpath(args.node_modules), args.extra_root).items():
        docs = []
        lang_pairs = []
        seen = set()  # vendored and generated copies would count one declaration many times
        for path in files:
            data = read_text(path)
            if data is None:
                continue
            docs.extend(windows(data))
            for doc, declaration in pairs_of(lang, data):
                key = (doc, declaration.strip())
                if key in seen:
                    continue
                seen.add(key)
                words = doc_words(doc)
                tokens = code_tokens(declaration)
                if len(words) >= 2 and tokens:
                    lang_pairs.append((words, tokens))
        pair_rng.shuffle(lang_pairs)
        pairs.extend(lang_pairs[:PAIRS_PER_LANGUAGE])
        rng.shuffle(docs)
        docs = docs[:DOCS_PER_LANGUAGE]
        for d in docs:
            words, trigrams = features(d)
            word_df.update(set(words))
            tri_df.update(set(trigrams))
        n_docs += len(docs)
        summary.append("%s %d files %d documents %d documented declarations"
                       % (lang, len(files), len(docs), min(len(lang_pairs), PAIRS_PER_LANGUAGE)))
        print("[make-embedding-model] " + summary[-1], file=sys.stderr)

    words = [(w, c) for w, c in word_df.items() if c >= MIN_WORD_DF and b"\t" not in w]
    words.sort(key=lambda wc: (-wc[1], wc[0]))
    words = words[:MAX_WORDS]
    words.sort()
    tris = sorted((t, c) for t, c in tri_df.items() if c >= MIN_TRIGRAM_DF)
    expansions = learn_expansions(pairs)

    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write((FORMAT_HEADER + "\n").encode())
        f.write(b"# inverse document frequencies of code words and character trigrams, and for\n")
        f.write(b"# natural-language words the code tokens they point to (x word token:share ...)\n")
        for line in summary:
            f.write(("# " + line + "\n").encode())
        f.write(("documents\t%d\n" % n_docs).encode())
        for w, c in words:
            f.write(b"w\t" + w + b"\t" + str(c).encode() + b"\n")
        for t, c in tris:
            f.write(b"t\t" + t + b"\t" + str(c).encode() + b"\n")
        for w, ex in expansions:
            f.write(b"x\t" + w + b"\t" + b" ".join(t + b":" + ("%.3f" % sc).encode() for t, sc in ex) + b"\n")
    os.replace(tmp, args.out)
    print("[make-embedding-model] %d documents, %d words, %d trigrams, %d expanded words -> %s"
          % (n_docs, len(words), len(tris), len(expansions), args.out), file=sys.stderr)


if __name__ == "__main__":
    main()
