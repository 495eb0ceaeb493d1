#!/usr/bin/env python3
"""World-space vertex positions of a model file at given times of its first animation,
evaluated from the file format's own rules, independently of the engine.

glTF 2.0 (.gltf, .glb): node TRS (or matrix), channels of the first animation with LINEAR, STEP
and CUBICSPLINE samplers (translation, rotation, scale; weights are not evaluated), then
linear-blend skinning: every joint's global matrix times its inverse bind matrix, weighted by
the vertex's joint sets; a skinned mesh ignores its own node's transform.

COLLADA 1.4/1.5 (.dae): the visual scene's node tree with its transform elements in document
order, animation channels written into the element they target (a whole matrix, or one member
of translate, rotate, scale; a whole matrix's keys blended as rigid poses: translation and
scale linearly, the rotation along the shorter arc), LINEAR and STEP samplers (BEZIER and HERMITE evaluated from their
tangents) in the file's own axes, and skin controllers: bind shape matrix,
inverse bind matrices and the joints' world matrices, weighted per vertex.

Usage: pose_reference.py FILE TIME... prints one line per time: the time, then x y z of every
vertex. With --info it prints "duration D", "keys K" (first and last key times), "morph-only"
when the first animation drives morph weights only, and "skinned" when the file has a skin.
"""

import base64
import json
import math
import os
import re
import struct
import sys
import urllib.parse
import xml.etree.ElementTree as ET

# ---------------------------------------------------------------- small matrix helpers
# Matrices are 4x4 row-major lists acting on column vectors (p' = M p).


def ident():
    return [[1.0 if r == c else 0.0 for c in range(4)] for r in range(4)]


def mul(a, b):
    return [[sum(a[r][k] * b[k][c] for k in range(4)) for c in range(4)] for r in range(4)]


def apply(m, p):
    x, y, z = p
    return (m[0][0] * x + m[0][1] * y + m[0][2] * z + m[0][3],
            m[1][0] * x + m[1][1] * y + m[1][2] * z + m[1][3],
            m[2][0] * x + m[2][1] * y + m[2][2] * z + m[2][3])


def translate(t):
    m = ident()
    m[0][3], m[1][3], m[2][3] = t
    return m


def scale(s):
    m = ident()
    m[0][0], m[1][1], m[2][2] = s
    return m


def quat_matrix(q):
    x, y, z, w = q
    n = math.sqrt(x * x + y * y + z * z + w * w) or 1.0
    x, y, z, w = x / n, y / n, z / n, w / n
    return [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w), 0],
            [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w), 0],
            [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y), 0],
            [0, 0, 0, 1]]


def axis_angle(axis, degrees):
    x, y, z = axis
    n = math.sqrt(x * x + y * y + z * z)
    if n == 0:
        return ident()
    h = math.radians(degrees) / 2
    s = math.sin(h) / n
    return quat_matrix((x * s, y * s, z * s, math.cos(h)))


def matrix_quat(m):
    """The rotation quaternion (x, y, z, w) of a pure rotation matrix."""
    tr = m[0][0] + m[1][1] + m[2][2]
    if tr > 0:
        s = math.sqrt(tr + 1.0) * 2
        return [(m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s, 0.25 * s]
    if m[0][0] > m[1][1] and m[0][0] > m[2][2]:
        s = math.sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2
        return [0.25 * s, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s, (m[2][1] - m[1][2]) / s]
    if m[1][1] > m[2][2]:
        s = math.sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2
        return [(m[0][1] + m[1][0]) / s, 0.25 * s, (m[1][2] + m[2][1]) / s, (m[0][2] - m[2][0]) / s]
    s = math.sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2
    return [(m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, 0.25 * s, (m[1][0] - m[0][1]) / s]


def blend_rigid(a, b, f):
    """Two matrix keys blended as poses: translation and scale linearly, the rotation along the
    shorter arc."""
    def parts(m):
        sc = [math.sqrt(sum(m[r][c] ** 2 for r in range(3))) for c in range(3)]
        det = (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]))
        if det < 0:
            sc[0] = -sc[0]
        rot = [[m[r][c] / (sc[c] or 1.0) for c in range(3)] for r in range(3)]
        return [m[0][3], m[1][3], m[2][3]], matrix_quat(rot), sc
    ta, qa, sa = parts(a)
    tb, qb, sb = parts(b)
    t = [x + (y - x) * f for x, y in zip(ta, tb)]
    sc = [x + (y - x) * f for x, y in zip(sa, sb)]
    return mul(mul(translate(t), quat_matrix(slerp(qa, qb, f))), scale(sc))


def slerp(a, b, f):
    d = sum(x * y for x, y in zip(a, b))
    if d < 0:
        b, d = [-x for x in b], -d
    if d > 0.9995:
        r = [x + (y - x) * f for x, y in zip(a, b)]
    else:
        th = math.acos(min(1.0, d))
        s = math.sin(th)
        wa, wb = math.sin((1 - f) * th) / s, math.sin(f * th) / s
        r = [wa * x + wb * y for x, y in zip(a, b)]
    n = math.sqrt(sum(x * x for x in r)) or 1.0
    return [x / n for x in r]


# ---------------------------------------------------------------- glTF

COMPONENTS = {5120: ('b', 1, 127.0), 5121: ('B', 1, 255.0), 5122: ('h', 2, 32767.0),
              5123: ('H', 2, 65535.0), 5125: ('I', 4, None), 5126: ('f', 4, None)}
COUNTS = {'SCALAR': 1, 'VEC2': 2, 'VEC3': 3, 'VEC4': 4, 'MAT2': 4, 'MAT3': 9, 'MAT4': 16}


class Unsupported(Exception):
    pass


class GLTF:
    def __init__(self, path):
        data = open(path, 'rb').read()
        bin_chunk = None
        if data[:4] == b'glTF':
            length = struct.unpack_from('<I', data, 12)[0]
            doc = json.loads(data[20:20 + length])
            at = 20 + length
            if at + 8 <= len(data):
                blen, kind = struct.unpack_from('<II', data, at)
                if kind == 0x004E4942:
                    bin_chunk = data[at + 8:at + 8 + blen]
        else:
            doc = json.loads(data)
        self.doc = doc
        if not str(doc.get('asset', {}).get('version', '')).startswith('2'):
            raise Unsupported('glTF version other than 2')
        self.buffers = []
        folder = os.path.dirname(path)
        for b in doc.get('buffers', []):
            uri = b.get('uri')
            if uri is None:
                self.buffers.append(bin_chunk or b'')
            elif uri.startswith('data:'):
                self.buffers.append(base64.b64decode(uri.split(',', 1)[1]))
            else:
                self.buffers.append(open(os.path.join(folder, urllib.parse.unquote(uri)), 'rb').read())

    def accessor(self, index):
        a = self.doc['accessors'][index]
        if 'sparse' in a:
            raise Unsupported('sparse accessor')
        fmt, size, norm = COMPONENTS[a['componentType']]
        n = COUNTS[a['type']]
        count = a['count']
        if 'bufferView' not in a:
            return [[0.0] * n for _ in range(count)]
        view = self.doc['bufferViews'][a['bufferView']]
        buf = self.buffers[view['buffer']]
        start = view.get('byteOffset', 0) + a.get('byteOffset', 0)
        stride = view.get('byteStride') or size * n
        out = []
        for i in range(count):
            vals = list(struct.unpack_from('<%d%s' % (n, fmt), buf, start + i * stride))
            if a.get('normalized') and norm:
                vals = [max(v / norm, -1.0) for v in vals]
            out.append(vals)
        return out

    def local(self, node, trs=None):
        n = self.doc['nodes'][node]
        if trs is None and 'matrix' in n:
            m = n['matrix']
            return [[m[c * 4 + r] for c in range(4)] for r in range(4)]
        t, r, s = (trs or {}).get('translation', n.get('translation', [0, 0, 0])), \
            (trs or {}).get('rotation', n.get('rotation', [0, 0, 0, 1])), \
            (trs or {}).get('scale', n.get('scale', [1, 1, 1]))
        return mul(mul(translate(t), quat_matrix(r)), scale(s))

    def channels(self):
        anims = self.doc.get('animations', [])
        if not anims:
            return []
        a = anims[0]
        out = []
        for c in a['channels']:
            t = c.get('target', {})
            if 'node' not in t:
                continue
            s = a['samplers'][c['sampler']]
            times = [v[0] for v in self.accessor(s['input'])]
            values = self.accessor(s['output'])
            out.append((t['node'], t['path'], times, values, s.get('interpolation', 'LINEAR')))
        return out

    def key_range(self):
        times = [t for c in self.channels() for t in c[2]]
        return (min(times), max(times)) if times else (0.0, 0.0)

    def morph_only(self):
        ch = self.channels()
        return bool(ch) and all(c[1] == 'weights' for c in ch)

    @staticmethod
    def sample(path, times, values, interp, t):
        cubic = interp == 'CUBICSPLINE'
        key = (lambda i: values[3 * i + 1]) if cubic else (lambda i: values[i])
        if t <= times[0] or len(times) == 1:
            return key(0)
        if t >= times[-1]:
            return key(len(times) - 1)
        k = max(i for i in range(len(times) - 1) if times[i] <= t)
        td = times[k + 1] - times[k]
        f = (t - times[k]) / td
        if interp == 'STEP':
            return key(k)
        if cubic:
            p0, m0 = values[3 * k + 1], values[3 * k + 2]
            p1, m1 = values[3 * (k + 1) + 1], values[3 * (k + 1)]
            f2, f3 = f * f, f * f * f
            r = [(2 * f3 - 3 * f2 + 1) * a + (f3 - 2 * f2 + f) * td * b + (-2 * f3 + 3 * f2) * c +
                 (f3 - f2) * td * d for a, b, c, d in zip(p0, m0, p1, m1)]
            if path == 'rotation':
                n = math.sqrt(sum(x * x for x in r)) or 1.0
                r = [x / n for x in r]
            return r
        if path == 'rotation':
            return slerp(key(k), key(k + 1), f)
        return [a + (b - a) * f for a, b in zip(key(k), key(k + 1))]

    def pose(self, t):
        trs = {}
        for node, path, times, values, interp in self.channels():
            if path in ('translation', 'rotation', 'scale'):
                trs.setdefault(node, {})[path] = self.sample(path, times, values, interp, t)
        nodes = self.doc.get('nodes', [])
        world = {}
        placed = []

        def walk(i, parent):
            m = mul(parent, self.local(i, trs.get(i)))
            world[i] = m
            placed.append(i)
            for c in nodes[i].get('children', []):
                walk(c, m)

        scenes = self.doc.get('scenes')
        roots = scenes[self.doc.get('scene', 0)]['nodes'] if scenes else \
            [i for i in range(len(nodes)) if not any(i in n.get('children', []) for n in nodes)]
        for r in roots:
            walk(r, ident())
        out = []
        for i in placed:
            n = nodes[i]
            if 'mesh' not in n:
                continue
            skin = self.doc['skins'][n['skin']] if 'skin' in n else None
            joint_mats = None
            if skin:
                ibm = self.accessor(skin['inverseBindMatrices']) if 'inverseBindMatrices' in skin else None
                joint_mats = []
                for k, j in enumerate(skin['joints']):
                    b = [[ibm[k][c * 4 + r] for c in range(4)] for r in range(4)] if ibm else ident()
                    joint_mats.append(mul(world.get(j, ident()), b))
            for prim in self.doc['meshes'][n['mesh']]['primitives']:
                if prim.get('mode', 4) != 4:
                    continue
                attrs = prim['attributes']
                positions = self.accessor(attrs['POSITION'])
                if joint_mats is None or 'JOINTS_0' not in attrs:
                    out.extend(apply(world[i], p) for p in positions)
                    continue
                sets = []
                s = 0
                while 'JOINTS_%d' % s in attrs and 'WEIGHTS_%d' % s in attrs:
                    sets.append((self.accessor(attrs['JOINTS_%d' % s]), self.accessor(attrs['WEIGHTS_%d' % s])))
                    s += 1
                for v, p in enumerate(positions):
                    acc = [0.0, 0.0, 0.0]
                    for joints, weights in sets:
                        for j, w in zip(joints[v], weights[v]):
                            if w:
                                q = apply(joint_mats[int(j)], p)
                                acc = [a + w * b for a, b in zip(acc, q)]
                    out.append(tuple(acc))
        return out


# ---------------------------------------------------------------- COLLADA


def strip(tag):
    return tag.split('}', 1)[-1]


def floats(text):
    return [float(x) for x in (text or '').split()]


def rows(v):
    return [v[0:4], v[4:8], v[8:12], v[12:16]]


class Collada:
    def __init__(self, path):
        root = ET.parse(path).getroot()
        for e in root.iter():
            e.tag = strip(e.tag)
        self.root = root
        self.ids = {e.get('id'): e for e in root.iter() if e.get('id')}
        # The file's own axes: the up axis is not turned (the viewer shows the file's axes too).
        self.up = ident()
        self.channels = []
        for anim in root.iter('animation'):
            for ch in anim.findall('channel'):
                sampler = self.ref(ch.get('source'))
                inputs = {i.get('semantic'): self.ref(i.get('source')) for i in sampler.findall('input')}
                times = self.source_values(inputs['INPUT'])[0]
                out, stride = self.source_values(inputs['OUTPUT'])
                interp = self.source_names(inputs['INTERPOLATION']) if 'INTERPOLATION' in inputs else []
                tangents = {}
                for sem in ('IN_TANGENT', 'OUT_TANGENT'):
                    if sem in inputs:
                        tangents[sem] = self.source_values(inputs[sem])
                self.channels.append((ch.get('target'), times, out, stride, interp, tangents))

    def ref(self, url):
        return self.ids.get((url or '').lstrip('#'))

    def source_values(self, src):
        arr = src.find('float_array')
        acc = src.find('technique_common/accessor')
        stride = int(acc.get('stride', '1')) if acc is not None else 1
        return floats(arr.text), stride

    def source_names(self, src):
        arr = src.find('Name_array')
        if arr is None:
            arr = src.find('IDREF_array')
        return (arr.text or '').split()

    def key_range(self):
        times = [t for c in self.channels for t in c[1]]
        return (min(times), max(times)) if times else (0.0, 0.0)

    @staticmethod
    def sample(times, out, stride, interp, tangents, t):
        def value(i):
            return out[i * stride:(i + 1) * stride]

        if t <= times[0] or len(times) == 1:
            return value(0)
        if t >= times[-1]:
            return value(len(times) - 1)
        k = max(i for i in range(len(times) - 1) if times[i] <= t)
        f = (t - times[k]) / (times[k + 1] - times[k])
        kind = interp[k] if k < len(interp) else 'LINEAR'
        a, b = value(k), value(k + 1)
        if kind == 'STEP':
            return a
        if kind == 'BEZIER' and 'OUT_TANGENT' in tangents and 'IN_TANGENT' in tangents:
            # 2D tangents (time, value) per component: solve the time curve for f, then the value.
            ot, ots = tangents['OUT_TANGENT']
            it, its = tangents['IN_TANGENT']
            res = []
            for c in range(stride):
                if ots == 2 * stride:
                    c0x, c0y = ot[k * ots + 2 * c], ot[k * ots + 2 * c + 1]
                    c1x, c1y = it[(k + 1) * its + 2 * c], it[(k + 1) * its + 2 * c + 1]
                else:
                    c0x, c0y = times[k] + (times[k + 1] - times[k]) / 3, ot[k * ots + c]
                    c1x, c1y = times[k + 1] - (times[k + 1] - times[k]) / 3, it[(k + 1) * its + c]
                lo, hi = 0.0, 1.0
                for _ in range(60):
                    s = (lo + hi) / 2
                    x = ((1 - s) ** 3) * times[k] + 3 * s * (1 - s) ** 2 * c0x + 3 * s * s * (1 - s) * c1x + \
                        s ** 3 * times[k + 1]
                    lo, hi = (s, hi) if x < t else (lo, s)
                s = (lo + hi) / 2
                res.append(((1 - s) ** 3) * a[c] + 3 * s * (1 - s) ** 2 * c0y + 3 * s * s * (1 - s) * c1y +
                           s ** 3 * b[c])
            return res
        if stride == 16:
            m = blend_rigid(rows(a), rows(b), f)
            return [v for row in m for v in row]
        return [x + (y - x) * f for x, y in zip(a, b)]

    def targeted(self, t):
        """{(node id, sid): {member or None: values}} at time t."""
        out = {}
        for target, times, vals, stride, interp, tangents in self.channels:
            m = re.match(r'^([^/]+)/([^.(]+)(.*)$', target or '')
            if not m:
                continue
            node, sid, member = m.group(1), m.group(2), m.group(3)
            out.setdefault((node, sid), {})[member or None] = self.sample(times, vals, stride, interp, tangents, t)
        return out

    def element_matrix(self, e, node_id, anim):
        sid = e.get('sid')
        over = anim.get((node_id, sid), {}) if sid else {}
        v = floats(e.text)
        tag = e.tag
        if tag == 'matrix':
            if None in over and len(over[None]) == 16:
                v = over[None]
            return rows(v)
        if tag == 'translate' or tag == 'scale':
            if None in over:
                v = over[None][:3]
            for i, name in enumerate('XYZ'):
                if '.' + name in over:
                    v[i] = over['.' + name][0]
            return translate(v) if tag == 'translate' else scale(v)
        if tag == 'rotate':
            if None in over:
                v = over[None][:4]
            if '.ANGLE' in over:
                v[3] = over['.ANGLE'][0]
            for i, name in enumerate('XYZ'):
                if '.' + name in over:
                    v[i] = over['.' + name][0]
            return axis_angle(v[:3], v[3])
        return ident()

    def pose(self, t):
        anim = self.targeted(t)
        world = {}
        meshes = []
        scene = self.ref(self.root.find('scene/instance_visual_scene').get('url'))

        def walk(node, parent):
            m = parent
            for e in node:
                if e.tag in ('matrix', 'translate', 'rotate', 'scale'):
                    m = mul(m, self.element_matrix(e, node.get('id'), anim))
            world[node.get('id')] = m
            if node.get('sid'):
                world.setdefault('sid:' + node.get('sid'), m)
            for e in node:
                if e.tag == 'instance_geometry':
                    meshes.append(('geometry', self.ref(e.get('url')), node, e))
                elif e.tag == 'instance_controller':
                    meshes.append(('controller', self.ref(e.get('url')), node, e))
                elif e.tag == 'node':
                    walk(e, m)
                elif e.tag == 'instance_node':
                    walk(self.ref(e.get('url')), m)

        for n in scene.findall('node'):
            walk(n, self.up)
        out = []
        for kind, target, node, inst in meshes:
            if kind == 'geometry':
                out.extend(apply(world[node.get('id')], p) for p in self.positions(target))
                continue
            skin = target.find('skin')
            if skin is None:
                continue
            geometry = self.ref(skin.get('source'))
            bsm = rows(floats(skin.find('bind_shape_matrix').text)) if skin.find('bind_shape_matrix') is not None \
                else ident()
            jin = {i.get('semantic'): self.ref(i.get('source')) for i in skin.find('joints').findall('input')}
            names = self.source_names(jin['JOINT'])
            ibm_vals, _ = self.source_values(jin['INV_BIND_MATRIX'])
            mats = []
            for k, name in enumerate(names):
                jw = world.get(name)
                if jw is None:
                    jw = world.get('sid:' + name, ident())
                mats.append(mul(mul(jw, rows(ibm_vals[16 * k:16 * k + 16])), bsm))
            vw = skin.find('vertex_weights')
            offsets = {i.get('semantic'): (int(i.get('offset')), self.ref(i.get('source')))
                       for i in vw.findall('input')}
            width = max(o for o, _ in offsets.values()) + 1
            weights = self.source_values(offsets['WEIGHT'][1])[0]
            vcount = [int(x) for x in vw.find('vcount').text.split()]
            v = [int(x) for x in vw.find('v').text.split()]
            at = 0
            for p, n in zip(self.positions(geometry), vcount):
                acc = [0.0, 0.0, 0.0]
                for _ in range(n):
                    j = v[at + offsets['JOINT'][0]]
                    w = weights[v[at + offsets['WEIGHT'][0]]]
                    q = apply(mats[j], p) if j >= 0 else apply(bsm, p)
                    acc = [a + w * b for a, b in zip(acc, q)]
                    at += width
                out.append(tuple(acc))
        return out

    def positions(self, geometry):
        mesh = geometry.find('mesh')
        verts = mesh.find('vertices')
        src = self.ref([i for i in verts.findall('input') if i.get('semantic') == 'POSITION'][0].get('source'))
        vals, stride = self.source_values(src)
        return [tuple(vals[i:i + 3]) for i in range(0, len(vals) - stride + 1, stride)]


def load(path):
    ext = os.path.splitext(path)[1].lower()
    return Collada(path) if ext == '.dae' else GLTF(path)


def animated_files(folder):
    """Every glTF 2.0, GLB and COLLADA file below folder with an animation, and its kind."""
    for root, _, files in sorted(os.walk(folder)):
        for name in sorted(files):
            path = os.path.join(root, name)
            ext = os.path.splitext(name)[1].lower()
            if ext not in ('.gltf', '.glb', '.dae'):
                continue
            try:
                model = load(path)
                if isinstance(model, GLTF):
                    if not model.doc.get('animations'):
                        continue
                    kind = 'morph-only' if model.morph_only() else 'nodes'
                elif not model.channels:
                    continue
                else:
                    kind = 'nodes'
                lo, hi = model.key_range()
                yield path, kind, lo, hi
            except Unsupported:  # glTF 1.0, which the engine refuses too
                continue
            except Exception as e:  # listed only when it names an animation at all
                raw = open(path, 'rb').read()
                if b'"animations"' in raw or b'<animation' in raw:
                    yield path, 'unreadable (%s)' % type(e).__name__, 0.0, 0.0


def main():
    args = sys.argv[1:]
    if args and args[0] == '--list':
        for path, kind, lo, hi in animated_files(args[1]):
            print('%s\t%s\t%r\t%r' % (path, kind, lo, hi))
        return
    info = '--info' in args
    args = [a for a in args if a != '--info']
    model = load(args[0])
    if info:
        lo, hi = model.key_range()
        print('keys %r %r' % (lo, hi))
        if isinstance(model, GLTF) and model.morph_only():
            print('morph-only')
        return
    for t in args[1:]:
        pts = model.pose(float(t))
        print(t + ' ' + ' '.join('%.7g %.7g %.7g' % p for p in pts))


if __name__ == '__main__':
    try:
        main()
    except Unsupported as e:
        print('unsupported %s' % e)
        sys.exit(3)
