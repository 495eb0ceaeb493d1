/*
 * Tests the typed COLLADA binding, in which getters, lists and setters work directly on the nodes
 * of an XML tree. For the corpus files, one pass numbers the elements and checks their classes, a
 * second walks the tree through generated getters, and the list sizes are compared with recorded
 * counts. The remaining tests bind short documents and check what absent, empty, repeated and
 * ill-typed members do. Many getters are not pure reads: asking for an absent single child appends
 * an empty one, so the order of checks within a test matters.
 */
#include "tests/formats_dae/dae_test_util.h"
#include "tests/support/binding_walker.h"
#include "tests/support/command_run.h"
#include "tests/support/reader_test_support.h"

#include "framework/core/streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// Two steps up from the test data folder: /src/tests/data gives /src. A trailing slash in the
// macro would use up one of the steps.
const std::string kSourceRoot = fs::path(SHAPELOOM_TEST_DATA).parent_path().parent_path().string();

using dae_test::Doc;
using dae_test::Load;

// Visits the bound tree through the generated getters and lists; records what each list counts.
struct TWalker : test_support::TBindingWalkRecord {
    // Declared ahead of the include because the generated walk functions call it, while its body
    // below needs WalkBound from that include.
    void Visit(const std::shared_ptr<fmx::TXMLNode>& n, const char* tag);
};

#include "generated_walker.inc"

// Visit and the generated code call each other: WalkBound goes through the members of a node's
// class and hands the children back here. A node that Enter turns down is not descended into.
void TWalker::Visit(const std::shared_ptr<fmx::TXMLNode>& n, const char* tag)
{
    if (Enter(n, tag)) WalkBound(*this, *n);
}

// Numbers every element in document order and checks that each element whose tag its parent
// registers is wrapped in that class. Returns the numbers of elements the walk must reach.
std::set<int> NumberAndCheck(const std::shared_ptr<fmx::TXMLNode>& root, TWalker& w)
{
    std::set<int> mustReach;
    // The flag beside each node tells whether the chain of parents up to the root is registered
    // throughout, so that getters alone can lead to it.
    std::vector<std::pair<std::shared_ptr<fmx::TXMLNode>, bool>> stack{{root, true}};
    int next = 0;
    while (!stack.empty()) {
        auto [n, reachable] = stack.back();
        stack.pop_back();
        // The number is given when a node leaves the stack, which makes it document order: the
        // root is 0, its first child 1, that child's first child 2, and the root's second child
        // follows after the whole first subtree.
        w.Index[n.get()] = next;
        if (reachable) mustReach.insert(next);
        ++next;
        std::vector<std::pair<std::shared_ptr<fmx::TXMLNode>, bool>> kids;
        for (int i = 0; i < n->ChildNodes().Count(); ++i) {
            auto c = n->ChildNodes()[i];
            // Text and comments take no number, because the recorded counts number elements only.
            if (c->NodeType() != fmx::TNodeType::ntElement) continue;
            auto registered = n->ChildNodeClass(c->LocalName());
            // A tag counts as registered only within its parent's namespace; the same local name
            // from a foreign namespace may stay a plain node.
            bool sameNs = c->NamespaceURI() == n->NamespaceURI();
            if (registered && sameNs && c->NodeClass() != registered)
                w.Errors.push_back(c->LocalName() + " under " + n->LocalName() + " is " + c->NodeClass()->Name +
                    ", registered " + registered->Name);
            // An unregistered child is still pushed, since skipping it would shift the later
            // numbers away from the record. It and its descendants are just not required to be
            // reached.
            kids.push_back({c, reachable && registered && sameNs});
        }
        // Pushed last to first, so that the first child is on top of the stack and is numbered
        // next.
        for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back(*k);
    }
    return mustReach;
}

// Per element in document order: the count of its element children per local name, from the
// lines "<element> <tag> <count>" recorded for a file.
std::map<std::pair<int, std::string>, int> IndependentCounts(const std::vector<std::string>& ALines)
{
    std::map<std::pair<int, std::string>, int> out;
    for (const std::string& line : ALines) {
        std::istringstream is(line);
        int i = 0, n = 0;
        std::string t;
        // A line that does not yield all three fields is skipped. "3 source 2" says that element 3
        // has two source children; a repeated key would take the later count.
        if (is >> i >> t >> n) out[{i, t}] = n;
    }
    return out;
}

} // namespace

// The counts as an independent parser reads them from each file (tools/dae/corpus_expectations.py).
TEST(DAECorpus, EveryFileParsesAndBindsLikeAnIndependentParser)
{
    READER_SKIP_WITHOUT_CORPUS();
    const auto record = dae_test::CorpusRecord("corpus_child_counts.txt");
    ASSERT_FALSE(record.empty()) << "corpus_child_counts.txt missing";
    int files = 0;
    for (const fs::path& path : reader_test::CorpusFiles({".dae"})) {
        const std::string file = path.string();
        SCOPED_TRACE(file);
        // The record is keyed by the path relative to the corpus folder, so it does not depend on
        // where the corpus lies.
        const auto recorded = record.find(fs::relative(path, reader_test::CorpusDir()).string());
        ASSERT_NE(recorded, record.end()) << "not recorded: run tools/dae/corpus_expectations.py";
        ++files;
        std::shared_ptr<IXMLCOLLADA> root;
        ASSERT_NO_THROW(root = LoadColladaDocument(file));
        TWalker w;
        // This has to run before the walk: the counts are keyed by these numbers, and a getter
        // that appends an absent child would shift the ones after it.
        auto mustReach = NumberAndCheck(root, w);
        // The walk starts at the root directly instead of through Visit, so number 0 is marked by
        // hand. Otherwise the root would count as missed.
        w.Visited.insert(0);
        Walk_COLLADA(w, *root);
        for (const auto& e : w.Errors) ADD_FAILURE() << e;
        const auto expected = IndependentCounts(recorded->second);
        ASSERT_FALSE(expected.empty());
        int lists = 0;
        for (const auto& [key, count] : w.Counts) {
            auto it = expected.find(key);
            // A list without a recorded count must be empty, so elements invented by the binding
            // are caught as well.
            EXPECT_EQ(count, it == expected.end() ? 0 : it->second)
                << "element " << key.first << " list " << key.second;
            ++lists;
        }
        // Without this, a walk that recorded no lists would pass the loop above unnoticed.
        EXPECT_GT(lists, 0);
        int missed = 0;
        for (int i : mustReach)
            if (!w.Visited.count(i)) ++missed;
        EXPECT_EQ(missed, 0) << "registered elements not reached through getters and lists";
    }
    // Files were counted only after their record was found, so a difference here means that
    // recorded files are absent from the folder.
    EXPECT_EQ(files, int(record.size())) << "recorded files missing from the corpus";
    EXPECT_GE(files, 20);
}

TEST(DAEBinding, RootBindsWithAndWithoutNamespace)
{
    EXPECT_EQ(Load(Doc(""))->Get_version(), "1.5.0");
    // Neither the namespace nor version 1.5.0 is required for the root to bind.
    EXPECT_NO_THROW(Load("<COLLADA version=\"1.4.1\"/>"));
    // Tag names are case-sensitive. This text is well formed, so it parses and fails only at the
    // binding, hence the cast error instead of the parse error below.
    EXPECT_THROW(Load("<collada/>"), fmx::EIntfCastError);
    EXPECT_THROW(Load("<COLLADA><asset>"), fmx::EDOMParseError);
    EXPECT_THROW(LoadColladaDocument("/nonexistent/file.dae"), fmx::EFOpenError);

    auto root = Load(Doc("<library_geometries/><library_geometries><geometry id=\"g\"/></library_geometries>"));
    // Both libraries count, the empty one too, so the geometry is found at index 1.
    EXPECT_EQ(root->Get_library_geometries()->Count(), 2);
    EXPECT_EQ(root->Get_library_geometries()->Get_Item(1)->Get_geometry()->Get_Item(0)->Get_id(), "g");
    auto asset = root->Get_asset(); // absent: created empty
    EXPECT_FALSE(asset->HasChildNodes());
    EXPECT_EQ(asset->Get_contributor()->Count(), 0);
    // The element created by the getter goes to the end of the children, not to the place the
    // schema gives it.
    EXPECT_EQ(root->ChildNodes()[root->ChildNodes().Count() - 1]->LocalName(), "asset");
    // Add returns the new element already typed, and the list sees it at once.
    auto lib = root->Get_library_geometries()->Add();
    EXPECT_EQ(root->Get_library_geometries()->Count(), 3);
    EXPECT_EQ(lib->Get_geometry()->Count(), 0);
}

TEST(DAEBinding, StreamsAreReadFromTheirFirstByte)
{
    std::string text = Doc("<asset><up_axis>Z_UP</up_axis></asset>");
    fmx::TBytesStream bytes(fmx::TBytes(text.begin(), text.end()));
    // Moves to the end first, so a reader that began at the current position would find no bytes
    // at all.
    bytes.Seek(0, fmx::TSeekOrigin::soEnd);
    EXPECT_EQ(LoadColladaDocumentFromStream(bytes)->Get_asset()->Get_up_axis(), "Z_UP");
}

TEST(DAEBinding, NodeListsAndDerivedClasses)
{
    auto root =
        Load(Doc("<library_visual_scenes><visual_scene id=\"s\">"
                 "<node id=\"n\"><translate>1 2 3</translate><rotate>0 0 1 90</rotate><scale>2 2 2</scale><rotate>1 0 "
                 "0 5</rotate>"
                 "<node/><node><node/></node><node/><extra/>"
                 "<instance_geometry url=\"#g\"/><instance_controller "
                 "url=\"#c\"><skeleton>#a</skeleton><skeleton>#b</skeleton></instance_controller>"
                 "</node>"
                 "<evaluate_scene><render><layer>L1</layer><layer>L2</layer><layer/></render></evaluate_scene>"
                 "</visual_scene></library_visual_scenes>"
                 "<library_images><image id=\"i\"><init_from><ref>maps/wood.png</ref></init_from>"
                 "<create_cube><init_from face=\"POSITIVE_X\"/><init_from face=\"NEGATIVE_Z\"><hex "
                 "format=\"R8\">00</hex></init_from></create_cube>"
                 "</image></library_images>"
                 "<library_controllers><controller><skin source=\"#mesh1\"><source id=\"a\"/><source id=\"b\"/><source "
                 "id=\"c\"/>"
                 "<vertex_weights count=\"4\"><input semantic=\"JOINT\" offset=\"0\" source=\"#j\"/><input "
                 "semantic=\"WEIGHT\" offset=\"1\" set=\"\"/>"
                 "<vcount>1 2 1 1</vcount><v>0 0 1 1</v></vertex_weights></skin></controller></library_controllers>"));
    auto scene = root->Get_library_visual_scenes()->Get_Item(0)->Get_visual_scene()->Get_Item(0);
    // Only direct children are in a list: the scene holds one node, although four more are nested
    // below it.
    EXPECT_EQ(scene->Get_node()->Count(), 1);
    auto node = scene->Get_node()->Get_Item(0);
    EXPECT_EQ(node->Get_translate()->Count(), 1);
    // The two rotate elements are separated by a scale. Each list gathers its own tag in document
    // order, so the order between different tags is visible only through ChildNodes.
    EXPECT_EQ(node->Get_rotate()->Count(), 2);
    EXPECT_EQ(node->Get_rotate()->Items(1)->Text(), "1 0 0 5");
    EXPECT_EQ(node->Get_scale()->Get_Item(0)->Text(), "2 2 2");
    EXPECT_EQ(node->Get_matrix()->Count(), 0);
    // The node inside the second child belongs to that child's list and is not counted here.
    EXPECT_EQ(node->Get_node()->Count(), 3);
    EXPECT_EQ(node->Get_node()->Get_Item(1)->Get_node()->Count(), 1);
    EXPECT_EQ(node->Get_extra()->Count(), 1);
    EXPECT_EQ(node->Get_instance_geometry()->Items(0)->Get_Url(), "#g");
    auto skeleton = node->Get_instance_controller()->Items(0)->Get_Skeleton();
    ASSERT_EQ(skeleton->Count(), 2);
    EXPECT_EQ(skeleton->Get_Item(1), "#b");
    EXPECT_EQ(node->Get_type(), "");
    // Reading the absent type has added the attribute to the element. The input's "set" below
    // behaves differently and stays absent after a read.
    EXPECT_TRUE(node->HasAttribute("type"));
    // The new extra is appended after the existing children, so it no longer stands beside the
    // first one.
    node->Get_extra()->Add();
    EXPECT_EQ(node->Get_extra()->Count(), 2);
    EXPECT_EQ(node->ChildNodes()[node->ChildNodes().Count() - 1]->LocalName(), "extra");

    // Text-item lists: texts by index; an empty item has no value.
    auto layers = scene->Get_evaluate_scene()->Get_Item(0)->Get_render()->Get_Item(0)->Get_layer();
    ASSERT_EQ(layers->Count(), 3);
    EXPECT_EQ(layers->Get_Item(0), "L1");
    EXPECT_EQ(layers->Get_Item(1), "L2");
    // An empty layer raises when read as a value; callers that accept blanks have to use the
    // node's Text instead.
    EXPECT_THROW(layers->Get_Item(2), fmx::EVariantTypeCastError);
    EXPECT_EQ(layers->Add("L4")->Text(), "L4");
    EXPECT_EQ(layers->Get_Item(3), "L4");

    // The four init_from classes share the image-source members of their base.
    auto image = root->Get_library_images()->Get_Item(0)->Get_image()->Get_Item(0);
    auto init = image->Get_init_from();
    EXPECT_EQ(init->Get_ref(), "maps/wood.png");
    // This init_from contains a ref element, and Text is refused for a node with element children.
    EXPECT_THROW(init->Text(), fmx::EXMLDocError);
    std::shared_ptr<IXMLImage_source_type> base = init;
    EXPECT_EQ(base->Get_ref(), "maps/wood.png");
    auto cube = image->Get_create_cube()->Get_init_from();
    ASSERT_EQ(cube->Count(), 2);
    EXPECT_EQ(cube->Get_Item(1)->Get_face(), "NEGATIVE_Z");
    EXPECT_EQ(cube->Get_Item(1)->Get_hex()->Get_format(), "R8");
    // The same tag has a different class under create_cube than directly under image, because the
    // class is chosen by the parent.
    EXPECT_EQ(cube->Get_Item(1)->NodeClass(), &TXMLImage_type_create_cube_init_from::ClassInfo);

    // "source" is both an attribute and repeated children of "skin".
    auto skin = root->Get_library_controllers()->Get_Item(0)->Get_controller()->Get_Item(0)->Get_skin();
    // Get_source reads the attribute, and Get_sourceList gives the child elements of the same
    // name.
    EXPECT_EQ(skin->Get_source(), "#mesh1");
    EXPECT_EQ(skin->Get_sourceList()->Count(), 3);
    EXPECT_EQ(skin->Get_sourceList()->Items(2)->Get_Id(), "c");
    auto weights = skin->Get_vertex_weights();
    EXPECT_EQ(weights->Get_count(), 4);
    EXPECT_EQ(weights->Get_vcount(), "1 2 1 1");
    auto joint = weights->Get_input()->Get_Item(0);
    EXPECT_EQ(joint->Get_set(), 0); // absent: 0, and nothing added
    EXPECT_FALSE(joint->HasAttribute("set"));
    EXPECT_EQ(joint->Get_offset(), 0);
    EXPECT_THROW(weights->Get_input()->Get_Item(1)->Get_set(), fmx::EVariantTypeCastError); // present but empty
    // 4294967296 is 2^32, one more than 32 unsigned bits can hold, so the offset has to pass
    // through 64 bits both ways.
    joint->Set_offset(4294967296);
    EXPECT_EQ(joint->Get_offset(), 4294967296);
    joint->Set_set(2);
    EXPECT_EQ(joint->Get_set(), 2);
    // The absent matrix reads as empty, so the first branch runs: joints is created without
    // inputs, and item 0 of an empty list raises. Were the matrix not empty, nothing would be
    // thrown and the check would fail.
    EXPECT_THROW(skin->Get_bind_shape_matrix().empty() ? skin->Get_joints()->Get_input()->Get_Item(0) : nullptr,
        fmx::EListError);
}

TEST(DAEBinding, TypedAccessors)
{
    auto root =
        Load(Doc("<library_animation_clips><animation_clip start=\"0\" end=\"2.5\"/></library_animation_clips>"
                 "<library_geometries><geometry><spline closed=\"TRUE\"><control_vertices/></spline>"
                 "<brep><surfaces><surface><cylinder><radius>2.5</radius></cylinder></surface></surfaces></brep>"
                 "</geometry></library_geometries>"
                 "<library_images><image><create_2d><size_exact width=\"1024\" height=\"-1\"/><size_ratio "
                 "width=\"0.5\"/></create_2d></image></library_images>"));
    auto clip = root->Get_library_animation_clips()->Get_Item(0)->Get_animation_clip()->Get_Item(0);
    EXPECT_EQ(clip->Get_end(), 2.5);
    clip->Set_start(0.5);
    // The setter writes text into the attribute at once, with a point as the decimal separator.
    EXPECT_EQ(clip->GetAttribute("start").value_or(""), "0.5");
    auto geometry = root->Get_library_geometries()->Get_Item(0)->Get_geometry()->Get_Item(0);
    // The boolean is accepted in capitals.
    EXPECT_TRUE(geometry->Get_spline()->Get_closed());
    EXPECT_EQ(
        geometry->Get_spline()->Get_control_vertices()->NodeClass(), &TXMLSpline_type_control_vertices::ClassInfo);
    auto cylinder = geometry->Get_brep()->Get_Surfaces()->Get_surface()->Get_Item(0)->Get_cylinder();
    EXPECT_EQ(cylinder->Get_radius(), 2.5);
    cylinder->Set_radius(1.25);
    // Setting a simple typed child changes the text of the existing element instead of appending a
    // second one.
    EXPECT_EQ(cylinder->ChildNodes().FindNode("radius")->Text(), "1.25");
    auto mesh = geometry->Get_mesh(); // absent: appended empty, its lists exist
    EXPECT_FALSE(mesh->HasChildNodes());
    EXPECT_EQ(mesh->Get_triangles()->Count(), 0);
    auto tri = mesh->Get_triangles()->Add();
    EXPECT_EQ(mesh->Get_triangles()->Count(), 1);
    // Triangles added by hand have no count yet, and reading it raises rather than giving 0, so it
    // must be set before it is read.
    EXPECT_THROW(tri->Get_Count(), fmx::EVariantTypeCastError);
    tri->Set_Count(12);
    EXPECT_EQ(tri->Get_Count(), 12);
    auto size = root->Get_library_images()->Get_Item(0)->Get_image()->Get_Item(0)->Get_create_2d();
    EXPECT_EQ(size->Get_size_exact()->Get_width(), 1024u);
    // -1 becomes 2^32 - 1 = 4294967295 instead of an error, so a negative size shows up as a huge
    // one.
    EXPECT_EQ(size->Get_size_exact()->Get_height(), 4294967295u); // negative: low 32 bits
    EXPECT_EQ(size->Get_size_ratio()->Get_width(), 0.5f);
    // An absent height raises here; the getter gives no default for it.
    EXPECT_THROW(size->Get_size_ratio()->Get_height(), fmx::EVariantTypeCastError);
}

TEST(DAEBinding, GeneratedCodeMatchesTheTables)
{
    // Runs the generator in its check mode, so python3 must be on the path. The quotes keep a
    // source folder with blanks in its name in one argument.
    std::string cmd = "python3 '" + kSourceRoot + "/tools/dae/gen_binding.py' --check";
    // Error output is merged into the normal output so that the failure message below shows the
    // generator's complaint.
    const test_support::TCommandRun run = test_support::RunCommand(cmd + " 2>&1");
    EXPECT_TRUE(run.Ok()) << cmd << "\n" << run.Output;
}

TEST(DAEBinding, TruncatedAndGarbledDocumentsEndInTheXMLErrors)
{
    const std::string text =
        Doc("<asset><unit meter=\"0.01\" name=\"cm\"/><up_axis>Y_UP</up_axis></asset>"
            "<library_geometries><geometry id=\"g\"><mesh><source id=\"s\"><float_array count=\"3\">1 2 "
            "3</float_array></source>"
            "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles>"
            "</mesh></geometry></library_geometries>");
    // Loads the bytes and then reads through several levels, because a wrong value is noticed only
    // when its getter converts it. The four caught types are the permitted outcomes besides
    // success; another exception leaves the lambda and fails the test.
    auto attempt = [](const std::string& bytes) {
        try {
            fmx::TBytesStream s(fmx::TBytes(bytes.begin(), bytes.end()));
            auto root = LoadColladaDocumentFromStream(s);
            auto lib = root->Get_library_geometries();
            for (int i = 0; i < lib->Count(); ++i)
                for (int k = 0; k < lib->Get_Item(i)->Get_geometry()->Count(); ++k)
                    (void)lib->Get_Item(i)->Get_geometry()->Get_Item(k)->Get_mesh()->Get_source()->Count();
            (void)root->Get_asset()->Get_unit()->Get_meter();
        } catch (const fmx::EDOMParseError&) {
        } catch (const fmx::EXMLDocError&) {
        } catch (const fmx::EIntfCastError&) {
        } catch (const fmx::EVariantTypeCastError&) { }
    };
    // Cuts the text at 0, 7, 14 and so on, always short of the full length. Each piece lacks the
    // closing root tag, so it has to raise the parse error, the empty text included.
    for (size_t n = 0; n < text.size(); n += 7) {
        EXPECT_THROW(Load(text.substr(0, n)), fmx::EDOMParseError) << n;
        attempt(text.substr(0, n));
    }
    // A linear congruential generator with a fixed start: unsigned arithmetic wraps in a defined
    // way, so every run garbles the text identically and a failure can be repeated.
    uint32_t x = 7;
    for (int round = 0; round < 300; ++round) {
        std::string garbled = text;
        for (int k = 0; k < 4; ++k) {
            x = x * 1103515245u + 12345u;
            // The position comes from the bits above the lowest eight and the new byte from the
            // top eight. Up to four bytes change per round; the text may still parse, which is why
            // attempt also accepts success.
            garbled[(x >> 8) % garbled.size()] = char(x >> 24);
        }
        attempt(garbled);
    }
}

TEST(DAEBinding, TheSameTagBindsByItsParent)
{
    auto root = Load(Doc(
        "<library_cameras><camera><optics><technique_common><perspective><xfov>39.6</xfov></perspective>"
        "</technique_common></optics><extra/><extra/></camera></library_cameras>"
        "<library_articulated_systems><articulated_system><motion><technique_common>"
        "<axis_info axis=\"a/b/c\"><speed/></axis_info><axis_info/><axis_info/><effector_info><speed/></effector_info>"
        "</technique_common><technique profile=\"x\"/></motion></articulated_system></library_articulated_systems>"
        "<library_animations><animation><animation><channel source=\"#s\" "
        "target=\"n/t\"/></animation><animation/></animation>"
        "</library_animations>"));
    auto camera = root->Get_library_cameras()->Get_Item(0)->Get_camera()->Get_Item(0);
    EXPECT_EQ(camera->Get_extra()->Count(), 2);
    auto common = camera->Get_optics()->Get_technique_common();
    auto persp = common->Get_perspective();
    EXPECT_EQ(persp->Get_xfov()->Text(), "39.6");
    EXPECT_EQ(persp->Get_xfov()->NodeClass(), &TXMLTargetable_float_type::ClassInfo);
    // The absent aspect_ratio is created by the read and has empty text, so no error tells that
    // the file lacked it.
    EXPECT_EQ(persp->Get_aspect_ratio()->Text(), "");
    auto ortho = common->Get_orthographic(); // absent: appended as the last child
    EXPECT_FALSE(ortho->HasChildNodes());
    // Comparing addresses shows that the getter returned the node that now sits in the tree at
    // index 1, behind perspective, and not a detached one.
    EXPECT_EQ(common->ChildNodes()[1].get(), ortho.get());

    auto system = root->Get_library_articulated_systems()->Get_Item(0)->Get_articulated_system()->Get_Item(0);
    auto motion = system->Get_motion();
    auto technique = motion->Get_technique_common();
    ASSERT_EQ(technique->Get_axis_info()->Count(), 3);
    auto axis = technique->Get_axis_info()->Get_Item(0);
    EXPECT_EQ(axis->Get_axis(), "a/b/c");
    EXPECT_EQ(axis->Get_speed()->NodeClass(), &TXMLCommon_float_or_param_type::ClassInfo);
    // speed is a single float or parameter under axis_info but a pair under effector_info, so its
    // class depends on the parent and not on the tag.
    EXPECT_EQ(technique->Get_effector_info()->Get_speed()->NodeClass(), &TXMLCommon_float2_or_param_type::ClassInfo);
    // technique_common is a tag of its own and does not appear in the technique list.
    EXPECT_EQ(motion->Get_technique()->Count(), 1);
    EXPECT_EQ(motion->Get_technique()->Get_Item(0)->Get_profile(), "x");
    EXPECT_EQ(system->Get_kinematics()->NodeClass(), &TXMLKinematics_type::ClassInfo);
    // Asking for the class of the absent kinematics has appended the element.
    EXPECT_EQ(system->ChildNodes()[system->ChildNodes().Count() - 1]->LocalName(), "kinematics");

    auto anim = root->Get_library_animations()->Get_Item(0)->Get_animation()->Get_Item(0);
    EXPECT_EQ(anim->Get_animation()->Count(), 2);
    // The channel belongs to the nested animation; lists do not look into deeper levels.
    EXPECT_EQ(anim->Get_channel()->Count(), 0);
    auto channel = anim->Get_animation()->Get_Item(0)->Get_channel()->Get_Item(0);
    EXPECT_EQ(channel->Get_source(), "#s");
    EXPECT_EQ(channel->Get_target(), "n/t");
    // A child whose tag the library does not register stays a plain node.
    auto lib = root->Get_library_animations()->Get_Item(0);
    EXPECT_EQ(lib->AddChild("camera")->NodeClass(), &fmx::TXMLNode::ClassInfo);
    // The foreign child leaves the typed list unchanged, as the list counts only its own tag.
    EXPECT_EQ(lib->Get_animation()->Count(), 1);
}
