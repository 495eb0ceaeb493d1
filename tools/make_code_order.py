#!/usr/bin/env python3
"""Writes tools/code_order.txt: the functions that a fresh process runs to load one small model,
in the order they first run, for the linker to lay out next to each other (see CMakeLists.txt).

    tools/make_code_order.py [--viewer <build>/app/shapeloom [--seconds N]]
                             <build>/bench/bench_peer_readers [out]

Traces, under valgrind's lackey, the benchmark's one-load child (start-up, then the first load)
for a few small public models of each format, maps every first-run code address to its
function in the program's symbol table, and lists the functions: first those all runs share
(start-up, then the code every reader runs), then those of fewer readers, each reader's own
code together, in first-run order within a group. With --viewer, the viewer's start-up (N
seconds of it, 120 by default, on a virtual display of Xvfb where there is none) counts as one
more reader. Needs valgrind and binutils; the models are Debian's assimp-testmodels. The list
is only a layout hint: regenerate it when the code changes much, a stale one costs a few faults.
"""

import bisect
import functools
import os
import subprocess
import sys
import tempfile
import threading
import time

MODELS = "/usr/share/assimp/models"
# Small files of each reader, plain and more involved ones (ASCII and binary where a format has
# both), common formats first.
FILES = [
    "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb",
    "glTF2/BoxTextured-glTF/BoxTextured.gltf",
    "glTF2/BoxTextured-glTF-Embedded/BoxTextured.gltf",
    "glTF2/simple_skin/simple_skin.gltf",
    "glTF2/glTF-Sample-Models/AnimatedMorphCube-glTF/AnimatedMorphCube.gltf",
    "glTF2/ClearCoat-glTF/ClearCoatTest.gltf",
    "glTF2/BoxTextured-glTF-pbrSpecularGlossiness/BoxTextured.gltf",
    "glTF2/BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb",
    "glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_01.gltf",
    "glTF2/textureTransform/TextureTransformTest.gltf",
    "OBJ/box.obj",
    "OBJ/cube_usemtl.obj",
    "OBJ/cube_with_vertexcolors.obj",
    "OBJ/concave_polygon.obj",
    "OBJ/testmixed.obj",
    "OBJ/point_cloud.obj",
    "OBJ/number_formats.obj",
    "OBJ/WusonOBJ.obj",
    "STL/triangle.stl",
    "STL/Spider_binary.stl",
    "STL/Spider_ascii.stl",
    "STL/Wuson.stl",
    "STL/sphereWithHole.stl",
    "STL/triangle_with_empty_solid.stl",
    "PLY/cube.ply",
    "PLY/cube_binary.ply",
    "PLY/points.ply",
    "FBX/box.fbx",
    "FBX/phong_cube.fbx",
    "FBX/animation_with_skeleton.fbx",
    "FBX/spider.fbx",
    "Collada/cube_triangulate.dae",
    "Collada/lights.dae",
    "Collada/box_nested_animation.dae",
    "Collada/cube_tristrips.dae",
    "Collada/duck.dae",
    "Collada/sphere.dae",
    "Collada/teapot_instancenodes.DAE",
    "Collada/library_animation_clips.dae",
    "Collada/kwxport_test_vcolors.dae",
    "Collada/ConcavePolygon.dae",
    "X3D/HelloX3dTrademark.x3d",
]
# The folders whose files one reader reads.
READERS = {"glTF2": "glTF"}
# Where valgrind maps a position-independent program on x86-64.
PIE_BASE = 0x108000


@functools.lru_cache(maxsize=None)
def symbols(program):
    """Sorted (start, end, name) of the program's defined functions, mangled."""
    out = subprocess.run(["nm", "--defined-only", "-S", "-n", program], check=True, capture_output=True,
                         text=True).stdout
    funcs = []
    for line in out.splitlines():
        parts = line.split(maxsplit=3)
        if len(parts) == 4 and parts[2] in "tTwWi":
            start, size = int(parts[0], 16), int(parts[1], 16)
            if size:
                funcs.append((start, start + size, parts[3]))
    return funcs


@functools.lru_cache(maxsize=None)
def pie(program):
    out = subprocess.run(["readelf", "-h", program], check=True, capture_output=True, text=True).stdout
    return "DYN" in next(line for line in out.splitlines() if "Type:" in line)


def first_runs(command, env, seconds=None):
    """Code addresses in the order a process first runs them; a run of a program that does not
    end by itself (the viewer) is ended after the given seconds."""
    read, write = os.pipe()
    child = subprocess.Popen(["valgrind", "--tool=lackey", "--trace-superblocks=yes", "--vex-guest-chase=no",
                              "--log-fd=%d" % write] +
                             command, env=env, pass_fds=(write,), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    os.close(write)
    timer = threading.Timer(seconds, child.terminate) if seconds else None
    if timer:
        timer.start()
    seen, order = set(), []
    with os.fdopen(read) as log:
        for line in log:
            if line.startswith("SB "):
                address = int(line[3:], 16)
                if address not in seen:
                    seen.add(address)
                    order.append(address)
    status = child.wait()
    if timer:
        timer.cancel()
    return order, status


def load_runs(program, model):
    with tempfile.TemporaryDirectory(prefix="shapeloom_order_") as tmp:
        out = os.path.join(tmp, "out")
        env = dict(os.environ, SHAPELOOM_PEER_CHILD="o:" + model, SHAPELOOM_PEER_CHILD_OUT=out)
        env.pop("SHAPELOOM_PEER_REPEAT", None)  # one load: the first
        order, status = first_runs([program, "--benchmark_filter=^BM_PeerChild"], env)
        if status != 0 or not os.path.exists(out):
            sys.exit("make_code_order: the load of %s failed under valgrind" % model)
    return order


def viewer_runs(viewer, seconds):
    # Start-up to the first frames, on the display there is or on a virtual one of its own.
    env = dict(os.environ)
    env.pop("SHAPELOOM_GL_HEADLESS", None)
    server = None
    if not env.get("DISPLAY"):
        display = ":%d" % (90 + os.getpid() % 500)
        server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(2)
        env["DISPLAY"] = display
    try:
        order, _ = first_runs([viewer], env, seconds)
    finally:
        if server:
            server.terminate()
            server.wait()
    return order


class Names:
    """The functions of several traces, each once. A load runs the code all readers share and its
    own reader's: the functions that more readers run come first, those of one group of readers
    together, and in first-run order within a group (start-up before the load)."""

    def __init__(self):
        self.first, self.users, self.groups = {}, {}, []

    def add(self, program, addresses, group):
        funcs = symbols(program)
        starts = [f[0] for f in funcs]
        base = PIE_BASE if pie(program) else 0
        if group not in self.groups:
            self.groups.append(group)
        found = 0
        for address in addresses:
            i = bisect.bisect_right(starts, address - base) - 1
            if i < 0 or address - base >= funcs[i][1]:
                continue  # another object's code
            found += 1
            name = funcs[i][2]
            self.first.setdefault(name, len(self.first))
            self.users.setdefault(name, set()).add(self.groups.index(group))
        if not found:
            sys.exit("make_code_order: no code of %s ran in the trace (load address?)" % program)
        print("%s: %d functions so far" % (group, len(self.first)), file=sys.stderr)

    def ordered(self):
        return sorted(self.first, key=lambda n: (-len(self.users[n]), sorted(self.users[n]), self.first[n]))


def main():
    args = sys.argv[1:]
    viewer, seconds = None, 120
    if len(args) >= 2 and args[0] == "--viewer":
        viewer, args = args[1], args[2:]
    if len(args) >= 2 and args[0] == "--seconds":
        seconds, args = float(args[1]), args[2:]
    if len(args) not in (1, 2):
        sys.exit(__doc__)
    program = args[0]
    target = args[1] if len(args) == 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                          "code_order.txt")
    names = Names()
    for rel in FILES:
        model = os.path.join(MODELS, rel)
        if os.path.exists(model):
            names.add(program, load_runs(program, model), READERS.get(rel.split("/")[0], rel.split("/")[0]))
        else:
            print("make_code_order: %s is missing, skipped" % model, file=sys.stderr)
    if viewer:
        names.add(viewer, viewer_runs(viewer, seconds), "viewer")
    with open(target, "w") as out:
        out.write("".join(n + "\n" for n in names.ordered()))


if __name__ == "__main__":
    main()
