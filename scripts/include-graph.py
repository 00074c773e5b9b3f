#!/usr/bin/env python3
"""Prints which folders of src/ include which, and fails when the includes go round in a circle.

A node is a library's folder: the platform, its widget services, the UI kit, the account foundation
(one library over several folders), the cloud engine, the account screens, the reader's core, its
records, each reader feature's logic, each reader feature's screens and the app shell. An arrow A -> B means a file
of A includes a header of B. Arrows must point one way only: a circle means two folders that cannot
be built, tested or understood apart.
"""
import os
import re
import sys
from collections import defaultdict

ACCOUNT_FOUNDATION = {'config', 'lifecycle', 'log', 'models', 'network', 'providers', 'services', 'utils'}


def node(rel):
    parts = rel.split('/')[:-1]  # the folders, without the file name
    if not parts:
        return None
    top = parts[0]
    if top == 'platform':
        return 'platform/widgets' if parts[1:2] == ['widgets'] else 'platform'
    if top == 'account':
        if len(parts) > 1 and parts[1] in ACCOUNT_FOUNDATION:
            return 'account'
        return '/'.join(parts[:2])
    if top == 'reader':
        if len(parts) == 1:
            return 'reader'
        if parts[1] in ('core', 'data', 'web'):
            return '/'.join(parts[:2])
        if parts[1] in ('features', 'ui'):
            return '/'.join(parts[:3])
    return top


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src')
    root = os.path.normpath(root)
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    edges = defaultdict(lambda: defaultdict(list))
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(('.h', '.cpp')):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            source = node(rel)
            with open(path, encoding='utf-8') as f:
                text = f.read()
            for header in include.findall(text):
                target = os.path.normpath(os.path.join(folder, header))
                if not os.path.exists(target):
                    target = os.path.join(root, header)
                if not os.path.exists(target):
                    continue
                dest = node(os.path.relpath(target, root))
                if source and dest and source != dest:
                    edges[source][dest].append(rel)

    for source in sorted(edges):
        print(f'{source} -> {", ".join(sorted(edges[source]))}')

    # Tarjan's strongly connected components: every component of more than one node is a circle.
    index, low, stack, on_stack, circles = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in edges.get(v, {}):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                circles.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(set(edges) | {d for s in edges.values() for d in s}):
        if v not in index:
            visit(v)
    if not circles:
        return 0
    for component in circles:
        print(f'\ncircle: {" <-> ".join(component)}', file=sys.stderr)
        for a in component:
            for b in component:
                files = sorted(set(edges.get(a, {}).get(b, [])))
                if files:
                    more = f' and {len(files) - 1} more' if len(files) > 1 else ''
                    print(f'  {a} -> {b}: {files[0]}{more}', file=sys.stderr)
    return 1


if __name__ == '__main__':
    sys.exit(main())
