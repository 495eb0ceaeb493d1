#!/usr/bin/env python3
"""Writes the viewer's start-up sample "elf-rigged-anim-walk.dae": a small elf made of boxes
(legs, torso, arms, head, pointed ears), skinned to a seven-joint skeleton and walking in a one
second loop of matrix key frames, as COLLADA 1.4.1. It is authored Z up (its depth along Y), as
the viewer's stored rotation of 90 degrees about X expects: turned so, it stands upright and
faces the camera.

    make_elf_sample.py [OUTPUT]        write the file (default: app/samples/elf-rigged-anim-walk.dae)
    make_elf_sample.py --check FILE    exit 1 unless FILE is well-formed XML, holds the parts the
                                       viewer needs and is exactly what this script writes

The output is deterministic (fixed dates, fixed number formatting), so the checked-in file can
be compared with a fresh run.
"""

import math
import os
import sys
import xml.etree.ElementTree as ET

NS = "http://www.collada.org/2005/11/COLLADASchema"
DEFAULT_OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "app", "samples",
                              "elf-rigged-anim-walk.dae")

# Joints: name, parent, offset from the parent in the bind pose (metres, Z up).
JOINTS = [
    ("Hips", None, (0.0, 0.0, 0.8)),
    ("Spine", "Hips", (0.0, 0.0, 0.25)),
    ("Head", "Spine", (0.0, 0.0, 0.33)),
    ("LeftArm", "Spine", (0.31, 0.0, 0.25)),
    ("RightArm", "Spine", (-0.31, 0.0, 0.25)),
    ("LeftUpLeg", "Hips", (0.12, 0.0, 0.0)),
    ("RightUpLeg", "Hips", (-0.12, 0.0, 0.0)),
]

# Boxes: name, minimum corner, maximum corner, the joint that moves it. The torso's lower half
# is shared between hips and spine so that the skin blends.
BOXES = [
    ("LeftLeg", (0.04, -0.09, 0.0), (0.20, 0.09, 0.8), "LeftUpLeg"),
    ("RightLeg", (-0.20, -0.09, 0.0), (-0.04, 0.09, 0.8), "RightUpLeg"),
    ("Torso", (-0.24, -0.13, 0.78), (0.24, 0.13, 1.35), "Spine"),
    ("LeftArmBox", (0.25, -0.06, 0.75), (0.37, 0.06, 1.32), "LeftArm"),
    ("RightArmBox", (-0.37, -0.06, 0.75), (-0.25, 0.06, 1.32), "RightArm"),
    ("HeadBox", (-0.14, -0.14, 1.38), (0.14, 0.14, 1.68), "Head"),
    ("LeftEar", (0.14, -0.02, 1.52), (0.26, 0.02, 1.60), "Head"),
    ("RightEar", (-0.26, -0.02, 1.52), (-0.14, 0.02, 1.60), "Head"),
]
TORSO_BLEND_BELOW = 1.0  # torso vertices under this height: half hips, half spine

KEY_COUNT = 9  # 0 to 1 s in steps of 0.125 s; the last key repeats the first
LEG_SWING = 25.0  # degrees
ARM_SWING = 20.0
HIP_BOB = 0.03  # metres
SPINE_TWIST = 6.0

# Faces of a box: normal and the four corners (indices into the corner list, x fastest),
# counter-clockwise seen from outside.
FACES = [
    ((1, 0, 0), (1, 3, 7, 5)),
    ((-1, 0, 0), (0, 4, 6, 2)),
    ((0, 1, 0), (2, 6, 7, 3)),
    ((0, -1, 0), (0, 1, 5, 4)),
    ((0, 0, 1), (4, 5, 7, 6)),
    ((0, 0, -1), (0, 2, 3, 1)),
]


def num(value):
    text = "%.6g" % value
    return "0" if text in ("-0", "0") else text


def nums(values):
    return " ".join(num(v) for v in values)


def world_positions():
    result = {}
    for name, parent, offset in JOINTS:
        base = result[parent] if parent else (0.0, 0.0, 0.0)
        result[name] = tuple(b + o for b, o in zip(base, offset))
    return result


def translation(t):
    return [1, 0, 0, t[0], 0, 1, 0, t[1], 0, 0, 1, t[2], 0, 0, 0, 1]


def rotation_x(t, degrees):
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    return [1, 0, 0, t[0], 0, c, -s, t[1], 0, s, c, t[2], 0, 0, 0, 1]


def rotation_z(t, degrees):
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    return [c, -s, 0, t[0], s, c, 0, t[1], 0, 0, 1, t[2], 0, 0, 0, 1]


def joint_pose(name, offset, time):
    """The joint's local matrix at the time (seconds) of the walk loop."""
    phase = math.sin(2 * math.pi * time)
    if name == "Hips":
        bob = HIP_BOB * abs(math.cos(2 * math.pi * time))
        return translation((offset[0], offset[1], offset[2] + bob))
    if name == "Spine":
        return rotation_z(offset, SPINE_TWIST * phase)
    if name == "LeftUpLeg":
        return rotation_x(offset, LEG_SWING * phase)
    if name == "RightUpLeg":
        return rotation_x(offset, -LEG_SWING * phase)
    if name == "LeftArm":
        return rotation_x(offset, -ARM_SWING * phase)
    if name == "RightArm":
        return rotation_x(offset, ARM_SWING * phase)
    return translation(offset)


class Writer:
    def __init__(self):
        self.lines = []
        self.depth = 0

    def open(self, tag, **attrs):
        self.lines.append("  " * self.depth + "<%s%s>" % (tag, self.attrs(attrs)))
        self.depth += 1

    def close(self, tag):
        self.depth -= 1
        self.lines.append("  " * self.depth + "</%s>" % tag)

    def leaf(self, tag, text=None, **attrs):
        if text is None:
            self.lines.append("  " * self.depth + "<%s%s/>" % (tag, self.attrs(attrs)))
        else:
            self.lines.append("  " * self.depth + "<%s%s>%s</%s>" % (tag, self.attrs(attrs), text, tag))

    @staticmethod
    def attrs(attrs):
        # Python keywords and hyphens cannot be argument names: a trailing "_" is dropped.
        return "".join(' %s="%s"' % (k.rstrip("_"), v) for k, v in attrs.items())


def float_source(w, ident, values, stride, params, param_type="float"):
    w.open("source", id=ident)
    w.leaf("float_array", nums(values), id=ident + "-array", count=len(values))
    w.open("technique_common")
    w.open("accessor", source="#" + ident + "-array", count=len(values) // stride, stride=stride)
    for p in params:
        w.leaf("param", name=p, type=param_type)
    w.close("accessor")
    w.close("technique_common")
    w.close("source")


def name_source(w, ident, names, param):
    w.open("source", id=ident)
    w.leaf("Name_array", " ".join(names), id=ident + "-array", count=len(names))
    w.open("technique_common")
    w.open("accessor", source="#" + ident + "-array", count=len(names), stride=1)
    w.leaf("param", name=param, type="name")
    w.close("accessor")
    w.close("technique_common")
    w.close("source")


def build():
    joints = world_positions()
    joint_index = {name: i for i, (name, _, _) in enumerate(JOINTS)}
    positions, normals, triangles, influences = [], [], [], []
    for _, lo, hi, joint in BOXES:
        corners = [(hi[0] if i & 1 else lo[0], hi[1] if i & 2 else lo[1], hi[2] if i & 4 else lo[2]) for i in range(8)]
        for normal, quad in FACES:
            n = len(normals) // 3
            normals.extend(normal)
            base = len(positions) // 3
            for c in quad:
                p = corners[c]
                positions.extend(p)
                if joint == "Spine" and p[2] < TORSO_BLEND_BELOW:
                    influences.append([(joint_index["Hips"], 0.5), (joint_index["Spine"], 0.5)])
                else:
                    influences.append([(joint_index[joint], 1.0)])
            for a, b, c in ((0, 1, 2), (0, 2, 3)):
                triangles.extend((base + a, n, base + b, n, base + c, n))

    weights = [1.0, 0.5]  # the weight source; influences refer to it by index
    w = Writer()
    w.lines.append('<?xml version="1.0" encoding="utf-8"?>')
    w.open("COLLADA", xmlns=NS, version="1.4.1")
    w.open("asset")
    w.open("contributor")
    w.leaf("author", "Shapeloom")
    w.leaf("authoring_tool", "tools/make_elf_sample.py")
    w.close("contributor")
    w.leaf("created", "2026-01-01T00:00:00Z")
    w.leaf("modified", "2026-01-01T00:00:00Z")
    w.leaf("unit", name="meter", meter="1")
    w.leaf("up_axis", "Z_UP")
    w.close("asset")

    w.open("library_effects")
    w.open("effect", id="elf-effect")
    w.open("profile_COMMON")
    w.open("technique", sid="common")
    w.open("phong")
    for tag, colour in (("emission", "0 0 0 1"), ("ambient", "0.1 0.15 0.1 1"), ("diffuse", "0.35 0.62 0.3 1"),
                        ("specular", "0.2 0.2 0.2 1")):
        w.open(tag)
        w.leaf("color", colour, sid=tag)
        w.close(tag)
    w.open("shininess")
    w.leaf("float", "20", sid="shininess")
    w.close("shininess")
    w.close("phong")
    w.close("technique")
    w.close("profile_COMMON")
    w.close("effect")
    w.close("library_effects")

    w.open("library_materials")
    w.open("material", id="elf-material", name="ElfGreen")
    w.leaf("instance_effect", url="#elf-effect")
    w.close("material")
    w.close("library_materials")

    w.open("library_geometries")
    w.open("geometry", id="elf-mesh", name="Elf")
    w.open("mesh")
    float_source(w, "elf-mesh-positions", positions, 3, "XYZ")
    float_source(w, "elf-mesh-normals", normals, 3, "XYZ")
    w.open("vertices", id="elf-mesh-vertices")
    w.leaf("input", semantic="POSITION", source="#elf-mesh-positions")
    w.close("vertices")
    w.open("triangles", material="elf-material-symbol", count=len(triangles) // 6)
    w.leaf("input", semantic="VERTEX", source="#elf-mesh-vertices", offset=0)
    w.leaf("input", semantic="NORMAL", source="#elf-mesh-normals", offset=1)
    w.leaf("p", " ".join(str(i) for i in triangles))
    w.close("triangles")
    w.close("mesh")
    w.close("geometry")
    w.close("library_geometries")

    w.open("library_controllers")
    w.open("controller", id="elf-skin", name="ElfSkin")
    w.open("skin", source="#elf-mesh")
    w.leaf("bind_shape_matrix", nums(translation((0, 0, 0))))
    name_source(w, "elf-skin-joints", [name for name, _, _ in JOINTS], "JOINT")
    inverse_bind = []
    for name, _, _ in JOINTS:
        p = joints[name]
        inverse_bind.extend(translation((-p[0], -p[1], -p[2])))
    float_source(w, "elf-skin-bind-poses", inverse_bind, 16, ["TRANSFORM"], "float4x4")
    float_source(w, "elf-skin-weights", weights, 1, ["WEIGHT"])
    w.open("joints")
    w.leaf("input", semantic="JOINT", source="#elf-skin-joints")
    w.leaf("input", semantic="INV_BIND_MATRIX", source="#elf-skin-bind-poses")
    w.close("joints")
    w.open("vertex_weights", count=len(influences))
    w.leaf("input", semantic="JOINT", source="#elf-skin-joints", offset=0)
    w.leaf("input", semantic="WEIGHT", source="#elf-skin-weights", offset=1)
    w.leaf("vcount", " ".join(str(len(i)) for i in influences))
    pairs = []
    for influence in influences:
        for joint, weight in influence:
            pairs.extend((joint, weights.index(weight)))
    w.leaf("v", " ".join(str(i) for i in pairs))
    w.close("vertex_weights")
    w.close("skin")
    w.close("controller")
    w.close("library_controllers")

    times = [i / (KEY_COUNT - 1) for i in range(KEY_COUNT)]
    w.open("library_animations")
    for name, _, offset in JOINTS:
        if name == "Head":
            continue  # the head rides on the spine
        ident = "walk-" + name
        w.open("animation", id=ident, name="walk")
        float_source(w, ident + "-input", times, 1, ["TIME"])
        matrices = []
        for t in times:
            matrices.extend(joint_pose(name, offset, t))
        float_source(w, ident + "-output", matrices, 16, ["TRANSFORM"], "float4x4")
        name_source(w, ident + "-interpolation", ["LINEAR"] * KEY_COUNT, "INTERPOLATION")
        w.open("sampler", id=ident + "-sampler")
        w.leaf("input", semantic="INPUT", source="#" + ident + "-input")
        w.leaf("input", semantic="OUTPUT", source="#" + ident + "-output")
        w.leaf("input", semantic="INTERPOLATION", source="#" + ident + "-interpolation")
        w.close("sampler")
        w.leaf("channel", source="#" + ident + "-sampler", target=name + "/transform")
        w.close("animation")
    w.close("library_animations")

    w.open("library_visual_scenes")
    w.open("visual_scene", id="Scene", name="Scene")
    children = {}
    for name, parent, offset in JOINTS:
        children.setdefault(parent, []).append((name, offset))

    def joint_node(name, offset):
        w.open("node", id=name, name=name, sid=name, type="JOINT")
        w.leaf("matrix", nums(translation(offset)), sid="transform")  # the bind pose
        for child, child_offset in children.get(name, []):
            joint_node(child, child_offset)
        w.close("node")

    w.open("node", id="Armature", name="Armature", type="NODE")
    for name, offset in children[None]:
        joint_node(name, offset)
    w.close("node")
    w.open("node", id="Elf", name="Elf", type="NODE")
    w.open("instance_controller", url="#elf-skin")
    w.leaf("skeleton", "#Hips")
    w.open("bind_material")
    w.open("technique_common")
    w.leaf("instance_material", symbol="elf-material-symbol", target="#elf-material")
    w.close("technique_common")
    w.close("bind_material")
    w.close("instance_controller")
    w.close("node")
    w.close("visual_scene")
    w.close("library_visual_scenes")

    w.open("scene")
    w.leaf("instance_visual_scene", url="#Scene")
    w.close("scene")
    w.close("COLLADA")
    return "\n".join(w.lines) + "\n"


def check(path):
    """Problems with the file at path; empty when it is the generator's output and sound."""
    problems = []
    with open(path, "rb") as f:
        data = f.read()
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        return ["not well-formed XML: %s" % e]
    q = "{%s}" % NS
    if root.tag != q + "COLLADA" or root.get("version") != "1.4.1":
        problems.append("root is not a COLLADA 1.4.1 document")
    for part in ("library_geometries", "library_controllers/controller/skin", "library_visual_scenes/visual_scene",
                 "library_animations/animation/channel"):
        if root.find("/".join(q + p for p in part.split("/"))) is None:
            problems.append("missing " + part)
    joints = [n for n in root.iter(q + "node") if n.get("type") == "JOINT"]
    if len(joints) != len(JOINTS):
        problems.append("expected %d joints, found %d" % (len(JOINTS), len(joints)))
    for array in root.iter(q + "float_array"):
        if len(array.text.split()) != int(array.get("count")):
            problems.append("float_array %s holds a wrong number of values" % array.get("id"))
    if data.decode("utf-8") != build():
        problems.append("differs from what tools/make_elf_sample.py writes")
    return problems


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        problems = check(argv[2])
        for p in problems:
            print("%s: %s" % (argv[2], p), file=sys.stderr)
        return 1 if problems else 0
    if len(argv) > 2:
        print(__doc__, file=sys.stderr)
        return 2
    output = argv[1] if len(argv) == 2 else DEFAULT_OUTPUT
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write(build())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
