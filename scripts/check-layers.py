#!/usr/bin/env python3
"""The layer rule: a file includes headers of its own library and of the libraries its library links
(the DEPS line of each folder's CMakeLists.txt, followed through), never of a layer above or beside
it. The servers (servers/*) may include base, net and the shared listener (servers/http); the MCP
bridge (src/bridge) base alone. Library folders are judged, not the application's own subfolders.
Prints each breach as "layers: FILE:LINE includes HEADER (LIBRARY)"; exit status 1 on any."""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
os.chdir(ROOT)

# Folders of src/ that are libraries (made by vq_library), with the targets they link.
libraries = {}
target_of = {}  # vq_... target name -> folder
for dirpath, _, files in os.walk("src"):
    if "CMakeLists.txt" not in files:
        continue
    text = open(os.path.join(dirpath, "CMakeLists.txt")).read()
    folder = os.path.relpath(dirpath, "src")
    deps, made = set(), False
    for m in re.finditer(r"vq_library\(\s*(vq_\w+)(.*?)\)", text, re.S):
        listed = re.search(r"\bDEPS\b(.*)", m.group(2), re.S)
        deps |= set(re.findall(r"\bvq_\w+", listed.group(1) if listed else ""))
        target_of[m.group(1)] = folder
        made = True
    if made:
        for m in re.finditer(r"target_link_libraries\(\s*vq_\w+(.*?)\)", text, re.S):
            deps |= set(re.findall(r"\bvq_\w+", m.group(1)))
        libraries[folder] = deps
# vq_core is every core library together.
core = {f for f in libraries if f.startswith("core/")}


def folders_of(target):
    if target == "vq_core":
        return core
    return {target_of[target]} if target in target_of else set()


def reach(folder, seen=None):
    seen = set() if seen is None else seen
    for dep in libraries.get(folder, ()):
        for f in folders_of(dep):
            if f not in seen:
                seen.add(f)
                reach(f, seen)
    return seen


def library_of(header):
    """The library folder a quoted include names, or None for one that is not ours."""
    parts = header.split("/")
    for n in (2, 1):
        if len(parts) > n and "/".join(parts[:n]) in libraries:
            return "/".join(parts[:n])
    if parts[0] in ("bridge",) and len(parts) > 1:
        return "bridge"
    return None


include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
breaches = 0


def check(path, own, allowed):
    global breaches
    with open(path, errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = include.match(line)
            if not m:
                continue
            lib = library_of(m.group(1))
            if lib is None or lib == own or lib in allowed:
                continue
            print(f"layers: {path}:{number} includes {m.group(1)} ({lib})")
            breaches += 1


def sources(top):
    for dirpath, _, files in os.walk(top):
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                yield os.path.join(dirpath, name)


owners = sorted(libraries, key=len, reverse=True)
for path in sources("src"):
    rel = os.path.relpath(path, "src")
    if rel.startswith("bridge/"):
        check(path, "bridge", {"base"})
        continue
    own = next((f for f in owners if rel.startswith(f + "/")), None)
    if own is None:
        continue
    check(path, own, reach(own) | {own})
for path in sources("servers"):
    # servers/http is the listener the servers share; it and they stand on net and base alone.
    check(path, None, {"base", "net"})

if breaches:
    print(f"layers: {breaches} include(s) across the layers")
sys.exit(1 if breaches else 0)
