#!/usr/bin/env python3
"""Checks the tree against the component graph the build wrote.

  check-layout.py includes SOURCE_ROOT GRAPH
      every quoted include of a component's files names a header of the
      component itself or of one it depends on (directly or through others)
  check-layout.py readme SOURCE_ROOT GRAPH
      the Layout section of docs/layout.md (which the README links) is one
      list that names every component
      folder, every top-level folder and every tool folder, and names no
      folder that does not exist

GRAPH holds one line per component: name, folder (relative), dependencies
(","-separated, other targets included), separated by tabs.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def read_graph(path):
    components = {}
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if not line:
            continue
        name, folder, deps = (line.split("\t") + ["", ""])[:3]
        components[name] = {"folder": folder.strip("/"), "deps": [d for d in deps.split(",") if d]}
    return components


def closure(components, name):
    seen = set()
    todo = [name]
    while todo:
        for dep in components[todo.pop()]["deps"]:
            if dep in components and dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


def cmake_file_of(root, folder):
    parts = folder.split("/")
    while parts:
        candidate = os.path.join(root, *parts, "CMakeLists.txt")
        if os.path.exists(candidate):
            return os.path.relpath(candidate, root)
        parts.pop()
    return "CMakeLists.txt"


def check_includes(root, components):
    owner = {c["folder"]: name for name, c in components.items()}
    problems = []
    for name in sorted(components):
        folder = components[name]["folder"]
        allowed = closure(components, name) | {name}
        directory = os.path.join(root, folder)
        for entry in sorted(os.listdir(directory)):
            if not entry.endswith((".h", ".cpp")):
                continue
            relative = f"{folder}/{entry}" if folder else entry
            text = open(os.path.join(directory, entry), encoding="utf-8").read()
            for included in INCLUDE.findall(text):
                target = owner.get(os.path.dirname(included))
                if target is None or target in allowed:
                    continue
                problems.append(
                    f"{relative}: includes \"{included}\" of {target}, but {name} does not depend on "
                    f"{target}: add {target} to the DEPS of {name} in {cmake_file_of(root, folder)}, "
                    f"or move the header")
    return problems


def layout_section(readme):
    match = re.search(r"^## Layout\n(.*?)(?=^## |\Z)", readme, re.MULTILINE | re.DOTALL)
    return match.group(1) if match else None


def check_readme(root, components):
    doc = "docs/layout.md"
    readme = open(os.path.join(root, "README.md"), encoding="utf-8").read()
    if f"({doc})" not in readme:
        return [f"README.md: no link to {doc}"]
    section = layout_section(open(os.path.join(root, doc), encoding="utf-8").read())
    if section is None:
        return [f"{doc}: no \"## Layout\" section"]
    problems = []
    bullets = re.split(r"^- ", section, flags=re.MULTILINE)[1:]
    named = set()
    tops = []
    for bullet in bullets:
        text = " ".join(bullet.split())
        head = re.match(r"`([^`]+)/`", text)
        if head is None:
            problems.append(f"{doc} Layout: an entry does not start with its folder: \"{text[:60]}\"")
            continue
        top = head.group(1)
        tops.append(top)
        if not text.rstrip().endswith((".", ")")):
            problems.append(f"{doc} Layout: the entry of {top}/ ends mid-sentence")
        for token in re.findall(r"`([^`\s]+)/`", text):
            named.add(token if token == top or token.startswith(top + "/") else f"{top}/{token}")
    for top in sorted({t for t in tops if tops.count(t) > 1}):
        problems.append(f"{doc} Layout: {top}/ has more than one entry")
    required = {c["folder"] for c in components.values() if c["folder"]}
    for entry in os.listdir(root):
        if os.path.isdir(os.path.join(root, entry)) and entry != "build" and (entry == ".ci" or not entry.startswith(".")):
            required.add(entry)
    tools = os.path.join(root, "tools")
    required |= {f"tools/{e}" for e in os.listdir(tools) if os.path.isdir(os.path.join(tools, e))}
    for folder in sorted(required - named):
        problems.append(f"{doc} Layout: {folder}/ is not listed")
    for folder in sorted(named):
        if not os.path.isdir(os.path.join(root, folder)):
            problems.append(f"{doc} Layout: {folder}/ is listed but does not exist")
    return problems


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("includes", "readme"):
        print(__doc__, file=sys.stderr)
        return 2
    root, components = sys.argv[2], read_graph(sys.argv[3])
    problems = check_includes(root, components) if sys.argv[1] == "includes" else check_readme(root, components)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
