#!/usr/bin/env python3
"""Counts a glTF or GLB file should load to, read with Python's json alone: one line per file,
"<path> <meshes> <indices> <materials>" (meshes: triangle primitives with at least one
triangle, once per node that uses them in the scene; indices: their whole triangles times 3;
materials: the document's plus the reader's default one)."""
import json, struct, sys

def document(path):
    data = open(path, 'rb').read()
    if data[:4] == b'glTF':
        length, kind = struct.unpack_from('<II', data, 12)
        return json.loads(data[20:20 + length].decode('utf-8'))
    return json.loads(data.decode('utf-8-sig'))

def counts(path):
    doc = document(path)
    accessors = doc.get('accessors', [])
    nodes = doc.get('nodes', [])
    scene = doc['scenes'][doc.get('scene', 0)]
    meshes = indices = 0
    stack = list(scene.get('nodes', []))
    seen = set()
    while stack:
        index = stack.pop()
        if index in seen:  # a cycle or a second parent: refused
            raise ValueError('node %d reached twice' % index)
        seen.add(index)
        node = nodes[index]
        stack.extend(node.get('children', []))
        if 'mesh' not in node:
            continue
        for prim in doc['meshes'][node['mesh']]['primitives']:
            if prim.get('mode', 4) != 4:
                continue
            if 'indices' in prim:
                n = accessors[prim['indices']]['count']
            else:
                n = accessors[prim['attributes']['POSITION']]['count']
            n -= n % 3
            if n:
                meshes += 1
                indices += n
    return meshes, indices, len(doc.get('materials', [])) + 1

for path in sys.argv[1:]:
    try:
        print(path, *counts(path))
    except Exception as e:  # the reader must refuse these too
        print(path, 'unreadable', type(e).__name__)
