// A broken animation stops the load with the reader's message for what is wrong in it: the
// lists, the channel's target, the sampler and its accessors' kinds.
#include "lib/formats/gltf/gltf_loader.h"
#include "tests/formats_gltf/gltf_test_support.h"
#include "tests/support/reader_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// A quad under node 0 and a joint-free second node 1, with AAnimations as the animation list.
// Accessors: 0 positions, 1 normals, 2 indices (unsigned short), 3 times (SCALAR float),
// 4 translations (VEC3 float), 5 rotations (VEC4 float), 6 bytes (VEC4 unsigned byte).
std::string Doc(const std::string& AAnimations)
{
    // The order of the calls fixes the accessor numbers that the cases spell out. With seven
    // accessors, 7 is the first number past the end; one more Add here would turn those cases into
    // something else.
    gltf_test::TDoc doc;
    int p, n, i;
    gltf_test::AddQuad(doc, p, n, i);
    // Two key times, so each output list below also holds two elements: 6 floats for VEC3, 8 for
    // VEC4.
    doc.AddFloats({0, 1}, "SCALAR", 1);
    doc.AddFloats({0, 0, 0, 1, 2, 3}, "VEC3", 3);
    doc.AddFloats({0, 0, 0, 1, 0, 0, 0, 1}, "VEC4", 4);
    // Same values and shape as accessor 5, so as a rotation output it is wrong in its component
    // type alone.
    doc.Add(std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1}, 5121, "VEC4", 4);
    // The animations are pasted in as raw JSON, which lets a case put an object or a number where
    // a list belongs. There are two nodes, so node 2 is the first invalid one.
    doc.Rest = "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
        ",\"NORMAL\":" + std::to_string(n) + "},\"indices\":" + std::to_string(i) +
        "}]}],\"nodes\":[{\"mesh\":0},{\"name\":\"Mover\",\"translation\":[1,0,0]}],\"scenes\":[{\"nodes\":[0,1]}],"
        "\"animations\":" +
        AAnimations;
    return doc.Embedded();
}

// One channel on node 1 with ATarget's path and one sampler.
std::string One(const std::string& APath, const std::string& ASampler, const std::string& AChannelSampler = "0")
{
    // The channel's sampler is text too, so "1" and "-1" can be spliced in as numbers. With a
    // single sampler in the list, 1 is already past its end.
    return "[{\"channels\":[{\"sampler\":" + AChannelSampler + ",\"target\":{\"node\":1,\"path\":\"" + APath +
        "\"}}],\"samplers\":[" + ASampler + "]}]";
}

} // namespace

// Each row breaks one thing and expects the exact message; a sound document at the end shows that
// the shared part of the fixture is not what fails.
TEST(GLTFAnimationErrors, EachFaultHasItsMessage)
{
    struct TCase {
        const char* Label;
        std::string Animations;
        std::string Message;
    };
    // The rows also pin the order of the checks. Those with a bad target keep an empty sampler
    // list, so their sampler 0 is out of range as well, yet the message must be about the target.
    // Likewise an empty channel list does not hide a missing sampler list. From the "unknown path"
    // row on, the target names an existing node, and the fault moves on to the path, the sampler
    // index, and then the input and output accessors.
    const TCase cases[] = {
        {"no channels", "[{\"samplers\":[]}]", "missing channel list in animation"},
        {"channels not a list", "[{\"channels\":{},\"samplers\":[]}]", "missing channel list in animation"},
        {"no samplers", "[{\"channels\":[]}]", "missing sampler list in animation"},
        {"samplers not a list", "[{\"channels\":[],\"samplers\":1}]", "missing sampler list in animation"},
        {"no target", "[{\"channels\":[{\"sampler\":0}],\"samplers\":[]}]", "invalid channel target object"},
        {"node past the nodes",
            "[{\"channels\":[{\"sampler\":0,\"target\":{\"node\":2,\"path\":\"scale\"}}],\"samplers\":[]}]",
            "invalid node index for channel target"},
        {"negative node",
            "[{\"channels\":[{\"sampler\":0,\"target\":{\"node\":-1,\"path\":\"scale\"}}],\"samplers\":[]}]",
            "invalid node index for channel target"},
        {"no path", "[{\"channels\":[{\"sampler\":0,\"target\":{\"node\":1}}],\"samplers\":[]}]",
            "invalid channel target path"},
        {"unknown path", One("skew", "{\"input\":3,\"output\":4}"), "unknown interpolation target path \"skew\""},
        {"sampler past the samplers", One("translation", "{\"input\":3,\"output\":4}", "1"),
            "invalid channel sampler index"},
        {"negative sampler", One("translation", "{\"input\":3,\"output\":4}", "-1"), "invalid channel sampler index"},
        {"no input", One("translation", "{\"output\":4}"), "invalid sampler input index"},
        {"input past the accessors", One("translation", "{\"input\":7,\"output\":4}"),
            "\"input\" accessor 7 not found"},
        {"input not float", One("translation", "{\"input\":2,\"output\":4}"), "invalid \"input\" accessor type"},
        {"no output", One("translation", "{\"input\":3}"), "invalid sampler output index"},
        {"output past the accessors", One("translation", "{\"input\":3,\"output\":7}"),
            "\"output\" accessor 7 not found"},
        {"scalar output", One("translation", "{\"input\":3,\"output\":3}"),
            "invalid \"output\" accessor type - invalid datatype"},
        {"output not float", One("rotation", "{\"input\":3,\"output\":6}"), "unsupported sampler value component type"},
        {"turns for a translation", One("translation", "{\"input\":3,\"output\":5}"),
            "invalid \"output\" accessor type - invalid datatype"},
        {"points for a rotation", One("rotation", "{\"input\":3,\"output\":4}"),
            "invalid \"output\" accessor type - invalid datatype"},
    };
    for (const TCase& c : cases) {
        // A fresh loader for each row, so nothing left by one failed load can reach the next.
        TVantrelLoaderGLTF loader;
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the label
        // tells which row it was.
        EXPECT_EQ(test_support::MessageOf<fmx::Exception>(
                      [&] { reader_test::Load(loader, Doc(c.Animations), "/nonexistent/m.gltf"); }),
            c.Message)
            << c.Label;
    }
    // The same document with sound animations loads.
    TVantrelLoaderGLTF loader;
    // Translation takes the VEC3 accessor 4 and rotation the VEC4 accessor 5, the pairing that the
    // last two rows swap.
    const TModelDefPtr model = reader_test::Load(loader,
        Doc("[{\"channels\":[{\"sampler\":0,\"target\":{\"node\":1,\"path\":\"translation\"}},"
            "{\"sampler\":1,\"target\":{\"node\":1,\"path\":\"rotation\"}}],"
            "\"samplers\":[{\"input\":3,\"output\":4},{\"input\":3,\"output\":5}]}]"),
        "/nonexistent/m.gltf");
    // Must stop the test on null, because the next line dereferences the list.
    ASSERT_NE(model->Animations(), nullptr);
    // Two channels with two samplers still make one animation.
    EXPECT_EQ(model->Animations()->size(), 1u);
}
