#!/usr/bin/env python3
"""What a COLLADA file should load to, read with Python's XML parser alone. One line per file:
"<path> <meshes> <triangles> <max_vertices> <minx> <miny> <minz> <maxx> <maxy> <maxz>", or
"<path> unreadable <reason>".

meshes: primitive elements ("triangles", "polylist", "polygons") of the first geometry library
that give at least one triangle, once per placement of their geometry in the scene; triangles: their triangles after fanning polygons;
max_vertices: the distinct index tuples of their corners (the vertices a de-duplicating reader
makes at most); the box: of the positions their corners use, untransformed."""
import io, sys, zipfile, urllib.parse
import xml.etree.ElementTree as ET


def local(tag):
    return tag.rsplit('}', 1)[-1]


def children(e, name=None):
    return [c for c in e if isinstance(c.tag, str) and (name is None or local(c.tag) == name)]


def child(e, name):
    c = children(e, name)
    return c[0] if c else None


def document_bytes(path):
    data = open(path, 'rb').read()
    if data[:4] != b'PK\x03\x04':
        return data
    z = zipfile.ZipFile(io.BytesIO(data))
    names = z.namelist()
    if 'manifest.xml' in names:
        root = ET.fromstring(z.read('manifest.xml'))
        if local(root.tag) == 'dae_root' and root.text:
            name = urllib.parse.unquote(root.text.strip())
            if name.startswith('./'):
                name = name[2:]
            if name in names:
                return z.read(name)
    for at_root in (True, False):
        for n in names:
            if n.lower().endswith('.dae') and ('/' not in n or not at_root):
                return z.read(n)
    raise ValueError('no document in archive')


def ints(text):
    return [int(t) for t in (text or '').split()]


def floats(text):
    # Some exporters write the decimal comma of the author's locale.
    return [float(t.replace(',', '.')) for t in (text or '').split()]


def placements(root):
    """How often the scene places each geometry: a node instanced twice (instance_node) places
    its geometries twice."""
    nodes = {}
    for e in root.iter():
        if local(e.tag) == 'node' and e.get('id'):
            nodes.setdefault(e.get('id'), e)
    placed = {}
    def walk(node, depth):
        if depth > 64:
            return
        for g in children(node, 'instance_geometry'):
            url = g.get('url', '').lstrip('#')
            placed[url] = placed.get(url, 0) + 1
        for c in children(node, 'node'):
            walk(c, depth + 1)
        for i in children(node, 'instance_node'):
            target = nodes.get(i.get('url', '').lstrip('#'))
            if target is not None:
                walk(target, depth + 1)
    for lib in children(root, 'library_visual_scenes'):
        for scene in children(lib, 'visual_scene'):
            for n in children(scene, 'node'):
                walk(n, 0)
    return placed


def counts(path):
    root = ET.fromstring(document_bytes(path))
    libs = children(root, 'library_geometries')
    placed = placements(root)
    meshes = triangles = tuples_total = 0
    lo, hi = [float('inf')] * 3, [float('-inf')] * 3
    for geometry in (children(libs[0], 'geometry') if libs else []):
        # A geometry placed more than once is built once per placement.
        times = max(1, placed.get(geometry.get('id'), 0))
        mesh = child(geometry, 'mesh')
        if mesh is None:
            continue
        sources = {}
        for s in children(mesh, 'source'):
            fa = child(s, 'float_array')
            sources[s.get('id')] = floats(fa.text if fa is not None else '')
        positions = None
        vertices = child(mesh, 'vertices')
        vid = vertices.get('id') if vertices is not None else None
        if vertices is not None:
            for i in children(vertices, 'input'):
                if i.get('semantic', '').upper() == 'POSITION':
                    positions = sources.get(i.get('source', '').lstrip('#'))
        for prim in children(mesh):
            kind = local(prim.tag)
            if kind not in ('triangles', 'polylist', 'polygons'):
                continue
            inputs = children(prim, 'input')
            stride = max([int(i.get('offset', '0')) for i in inputs] + [0]) + 1
            voff, pos = 0, positions
            for i in inputs:
                if i.get('semantic', '').upper() == 'VERTEX':
                    voff = int(i.get('offset', '0'))
                    src = i.get('source', '').lstrip('#')
                    if src != vid and src in sources:
                        pos = sources[src]
            faces = []  # lists of corner tuples
            if kind == 'triangles':
                p = ints(child(prim, 'p').text if child(prim, 'p') is not None else '')
                n = int(prim.get('count', '0'))
                for t in range(n):
                    faces.append([tuple(p[(3 * t + c) * stride:(3 * t + c + 1) * stride]) for c in range(3)])
            elif kind == 'polylist':
                p = ints(child(prim, 'p').text if child(prim, 'p') is not None else '')
                vc = ints(child(prim, 'vcount').text if child(prim, 'vcount') is not None else '')
                base = 0
                for k in range(int(prim.get('count', '0'))):
                    faces.append([tuple(p[base + c * stride:base + (c + 1) * stride]) for c in range(vc[k])])
                    base += vc[k] * stride
            else:
                for pe in children(prim, 'p'):
                    p = ints(pe.text)
                    faces.append([tuple(p[c * stride:(c + 1) * stride]) for c in range(len(p) // stride)])
            faces = [f for f in faces if len(f) >= 3]
            if not faces:
                continue
            meshes += times
            triangles += times * sum(len(f) - 2 for f in faces)
            tuples_total += times * len({c for f in faces for c in f})
            for f in faces:
                for c in f:
                    i = c[voff]
                    for a in range(3):
                        v = pos[3 * i + a]
                        lo[a], hi[a] = min(lo[a], v), max(hi[a], v)
    return meshes, triangles, tuples_total, lo, hi


for path in sys.argv[1:]:
    try:
        m, t, v, lo, hi = counts(path)
        box = lo + hi if m else [0.0] * 6
        print(path, m, t, v, ' '.join('%.6g' % x for x in box))
    except Exception as e:  # the reader must refuse what this script cannot read
        print(path, 'unreadable', type(e).__name__)
    sys.stdout.flush()
