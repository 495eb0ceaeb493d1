// The model requests through the loading layer's read and the reader's definition slot (and the
// modes their files open in), the readers' model slots still building a model, load reports,
// animation files of FBX and COLLADA models added through the component, a Source without
// package loading under the progress window, the default wireframe material's place, and a
// renamed package.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/core/log.h"
#include "framework/ui/forms.h"
#include "lib/assets/assets_manager.h"
#include "lib/assets/loader.h"
#include "lib/assets/model_component.h"
#include "lib/defs/animation_def.h"
#include "lib/defs/model_def.h"
#include "lib/formats/fbx/fbx_types.h"
#include "lib/materials/default_material.h"
#include "lib/viewport/dialogs.h"
#include "tests/formats_fbx/fbx_writer.h"
#include "tests/support/def_free_watch.h"
#include "tests/support/test_support.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Binary mode writes the bytes unchanged, and the stream closes the file when it goes out of
// scope, so a loader called next finds the full content on disk.
void WriteFile(const std::string& APath, const std::string& ABytes)
{
    std::ofstream out(APath, std::ios::binary);
    out << ABytes;
}

// The access mode (O_RDONLY 0, O_WRONLY 1, O_RDWR 2) this process holds APath open with, or -1.
int OpenAccessMode(const std::string& APath)
{
    // The links under /proc/self/fd hold resolved absolute paths, so APath is made canonical
    // before the comparison. A path that does not exist gives an empty path here, which matches no
    // link, and the result is -1.
    std::error_code ec;
    const fs::path wanted = fs::canonical(APath, ec);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code lec;
        const fs::path target = fs::read_symlink(entry.path(), lec);
        // A descriptor whose link cannot be read is passed over instead of ending the search. The
        // first descriptor that matches decides the answer, even if the file is open more than
        // once.
        if (lec || target != wanted) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key, value;
        // fdinfo is a list of name and value pairs, with the flags in octal. A line "flags:
        // 0100002" is parsed in base 8, and the lowest two bits give 2, which is O_RDWR.
        while (info >> key >> value)
            if (key == "flags:") return std::stoi(value, nullptr, 8) & 3;
    }
    return -1;
}

// A reader of ".slot" files that records what it was asked; its model slots only count and
// build through the base.
class TSlotReader : public TVantrelLoader
{
public:
    // With AStreams false the loading layer passes a null stream and leaves the file closed, so
    // the reader has only the path in its options to work from.
    explicit TSlotReader(bool AStreams = true) { FLoadFromStreamAllowed = AStreams; }
    TModelDefPtr LoadModelDefFromStream(fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override
    {
        HadStream = AStream != nullptr;
        // The mode has to be taken inside the call, while the request still holds the file. Each
        // read overwrites it, so a check made after a request sees that request's mode.
        Mode = OpenAccessMode(AOptions.FileInfo.PathOrUID);
        Ext = AOptions.FileInfo.Ext;
        // This looks at the forms during the read, because the progress window is only of interest
        // while loading runs. Without a visible progress form, Window keeps its earlier value.
        for (fmx::TCommonCustomForm* form : fmx::Application().Forms())
            if (dynamic_cast<TProgressForm*>(form) && form->GetVisible()) Window = form->GetCaption();
        // The null first argument leaves the definition without an asset, whatever the request
        // says; only the package is passed on. The ownership test further down depends on this.
        TModelDefPtr def(new TModelDef(nullptr, AOptions.Package));
        def->SetId("slotted");
        def->SetFilename(AOptions.FileInfo.PathOrUID);
        return def;
    }
    TVantrelModel* LoadModelFromStream(
        fmx::TComponent* AOwner, fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override
    {
        // The base method gets its definition by calling back into LoadModelDefFromStream above,
        // so a model built through this slot also carries the "slotted" definition.
        ++NewModels;
        return TVantrelLoader::LoadModelFromStream(AOwner, AStream, AOptions);
    }
    void LoadExistingModelFromStream(
        TVantrelModel* AModel, fmx::TStream* AStream, const TVantrelLoadOptions& AOptions) override
    {
        ++ExistingModels;
        TVantrelLoader::LoadExistingModelFromStream(AModel, AStream, AOptions);
    }
    bool HadStream = false;
    int Mode = -1;
    std::string Ext;
    std::string Window;
    int NewModels = 0;
    int ExistingModels = 0;
};

// Keeps a reader registered for as long as this object lives. The readers in these tests are local
// objects, so the reader must be declared first: locals are destroyed in reverse order, and the
// registry entry is then gone before the reader it points to.
struct TRegistered {
    std::string Ext;
    TRegistered(const std::string& AExt, TVantrelLoader* ALoader) : Ext(AExt)
    {
        TVantrelLoader::GetLoaderRegistry().Add(AExt, ALoader);
    }
    ~TRegistered() { TVantrelLoader::GetLoaderRegistry().Remove(Ext); }
};

TEST(ModelRequests, ReadTheDefinitionAndBuildInTheModel)
{
    test_support::TempDir dir("model_slots");
    // The extension is in upper case while the reader is registered under ".slot". The lookup must
    // ignore case, yet the reader is handed ".SLOT" exactly as the file name spells it.
    const std::string file = dir / "robot.SLOT";
    WriteFile(file, "x");
    TSlotReader reader;
    TRegistered reg(".slot", &reader);

    std::unique_ptr<TVantrelModel> made(TVantrelModel::LoadNewModelFromFile(nullptr, nullptr, file, 0));
    ASSERT_NE(made, nullptr);
    ASSERT_NE(made->ModelDef(), nullptr);
    EXPECT_EQ(made->ModelDef()->Id(), "slotted");
    EXPECT_EQ(reader.NewModels, 0) << "the model builds; the reader only reads";
    EXPECT_EQ(reader.Ext, ".SLOT");
    EXPECT_EQ(reader.Mode, 0) << "a new model's file opens for reading only";

    TVantrelModel existing;
    existing.LoadFromFile(nullptr, file, 0);
    EXPECT_EQ(reader.ExistingModels, 0);
    EXPECT_EQ(reader.Mode, 0) << "an existing model's file opens for reading";
    EXPECT_NE(existing.ModelDef(), nullptr);

    // With a stream the file name serves to pick the reader by its extension. One stream can serve
    // all the loads below because the slot reader never reads from it.
    fmx::TStringStream bytes("x");
    std::unique_ptr<TVantrelModel> streamed(TVantrelModel::LoadNewModelFromStream(nullptr, nullptr, &bytes, file, 0));
    ASSERT_NE(streamed, nullptr);
    // Without this Clear the definition from the earlier file load would still be there, and the
    // check after the stream load would hold even if nothing had been loaded.
    existing.Clear();
    existing.LoadFromStream(nullptr, &bytes, file, 0);
    EXPECT_NE(existing.ModelDef(), nullptr);

    // The reader's model slots, called directly, still read and build a model.
    std::unique_ptr<TVantrelModel> slotted(
        reader.LoadModelFromStream(nullptr, &bytes, TVantrelLoadOptions::Create(file, nullptr, nullptr)));
    ASSERT_NE(slotted, nullptr);
    EXPECT_EQ(slotted->ModelDef()->Id(), "slotted");
    // The count is exactly 1, so it comes from the direct call just above; none of the file and
    // stream requests before it went through this slot.
    EXPECT_EQ(reader.NewModels, 1);

    // The definition request opens its file for reading and writing too.
    TVantrelLoadedModelDef def = TVantrelLoader::LoadUndefinedModelDefFromFile(nullptr, file);
    // The value 0 is O_RDONLY: while the reader runs, the definition request holds its file with
    // read access, like the two model requests above.
    EXPECT_EQ(reader.Mode, 0);

    // Through a package, the package's model asset of the file keeps the definition the model
    // was built from.
    TVantrelAssetsManager manager;
    // The manager is declared before the model that uses its package, so the model is destroyed
    // first and the asset's definition is still alive at that point.
    TVantrelAssetsPackage* package = manager.AddEmptyPackage("P");
    package->GetGroup(0)->AddEmptyAsset(file, false);
    std::unique_ptr<TVantrelModel> packaged(TVantrelModel::LoadNewModelFromFile(nullptr, package, file, 0));
    ASSERT_NE(packaged, nullptr);
    auto* asset = dynamic_cast<TVantrelModelAsset*>(package->GetGroup(0)->FindAssetByFilename(file, false));
    ASSERT_NE(asset, nullptr);
    // This compares addresses: the asset and the model must share one definition object, and an
    // equal copy would not do.
    EXPECT_EQ(asset->Model(), packaged->ModelDef());
}

// A ".slot" file in a folder of its own, with the slot reader registered for it.
struct TSlotFile {
    // The member order matters. File is built from Dir, and Registration takes the address of
    // Reader, so each must follow what it uses. Destruction runs backwards: the reader is
    // unregistered first, then destroyed, and the folder goes last.
    test_support::TempDir Dir;
    std::string File;
    TSlotReader Reader;
    TRegistered Registration{".slot", &Reader};
    explicit TSlotFile(const std::string& AFolder) : Dir(AFolder), File(Dir / "robot.slot") { WriteFile(File, "x"); }
};

// The slot reader gives its definition the request's package but no asset. No asset keeps such
// a definition, so the model built from it does: it goes with the model, and with a second
// load into the same model, which comes without Clear through the reader's existing-model slot.
TEST(ModelRequests, ADefinitionWithAPackageButNoAssetGoesWithItsModels)
{
    TSlotFile slot("model_slots_owner");
    const std::string& file = slot.File;
    TVantrelAssetsManager manager;
    TVantrelAssetsPackage* package = manager.AddEmptyPackage("P");
    // The file is not in the package, so the request names no asset.
    std::unique_ptr<TVantrelModel> model(TVantrelModel::LoadNewModelFromFile(nullptr, package, file, 0));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->ModelDef(), nullptr);
    ASSERT_EQ(model->ModelDef()->Package(), package);
    // Package set and asset null is the state this test is about. If either check failed,
    // something else could be keeping the definition and the watches below would prove nothing.
    ASSERT_EQ(model->ModelDef()->Asset(), nullptr);
    {
        // The watch is set up while the definition is still alive. Afterwards only the watch is
        // asked, since the definition's own memory may no longer be touched.
        test_support::FreeWatch watch(model->ModelDef());
        model.reset();
        EXPECT_TRUE(watch.Freed);
    }

    // A second load into the same model, without Clear, lets the first definition go.
    TVantrelModel existing;
    existing.LoadFromFile(package, file, 0);
    ASSERT_NE(existing.ModelDef(), nullptr);
    test_support::FreeWatch first(existing.ModelDef());
    fmx::TStringStream bytes("x");
    // The slot is called on the reader itself because LoadFromFile builds in the model and does
    // not pass through it, as the zero count in the first test shows.
    TVantrelLoader::GetLoaderByExtension(".slot")->LoadExistingModelFromStream(
        &existing, &bytes, TVantrelLoadOptions::Create(file, package, nullptr));
    EXPECT_TRUE(first.Freed);
    ASSERT_NE(existing.ModelDef(), nullptr);
    test_support::FreeWatch second(existing.ModelDef());
    // The model itself is still alive here, so it is Clear that must release the second
    // definition, not the model's destructor.
    existing.Clear();
    EXPECT_TRUE(second.Freed);
}

TEST(ModelRequests, AReaderThatReadsByNameGetsNoStream)
{
    test_support::TempDir dir("model_slots_names");
    const std::string file = dir / "robot.slot";
    WriteFile(file, "x");
    TSlotReader reader(false);
    TRegistered reg(".slot", &reader);
    std::unique_ptr<TVantrelModel> made(TVantrelModel::LoadNewModelFromFile(nullptr, nullptr, file, 0));
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(reader.HadStream);
    EXPECT_EQ(reader.Mode, -1) << "nothing opened";
}

// ---- animation files

const std::string kSkinnedDAE = R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
 <library_geometries><geometry id="Body-mesh" name="Body">
  <mesh><source id="pos"><float_array id="pa" count="9">1 0 0  1 1 0  0 2 0</float_array>
    <technique_common><accessor source="#pa" count="3" stride="3"/></technique_common></source>
   <vertices id="verts"><input semantic="POSITION" source="#pos"/></vertices>
   <triangles count="1"><input semantic="VERTEX" source="#verts" offset="0"/><p>0 1 2</p></triangles></mesh>
 </geometry></library_geometries>
 <library_controllers><controller id="Skin" name="Rig"><skin source="#Body-mesh">
   <bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</bind_shape_matrix>
   <source id="Skin-joints"><Name_array id="jn" count="2">Bone1 Bone2</Name_array></source>
   <source id="Skin-bind"><float_array id="ba" count="32">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1
     1 0 0 0 0 1 0 -1 0 0 1 0 0 0 0 1</float_array>
    <technique_common><accessor source="#ba" count="2" stride="16"/></technique_common></source>
   <source id="Skin-weights"><float_array id="wa" count="3">1 0.25 0.75</float_array></source>
   <joints><input semantic="JOINT" source="#Skin-joints"/><input semantic="INV_BIND_MATRIX" source="#Skin-bind"/></joints>
   <vertex_weights count="3"><input semantic="WEIGHT" source="#Skin-weights" offset="1"/>
    <input semantic="JOINT" source="#Skin-joints" offset="0"/>
    <vcount>1 1 2</vcount><v>0 0  1 0  0 1 1 2</v></vertex_weights>
 </skin></controller></library_controllers>
 <library_animations>
  <animation id="Bone2-anim">
   <source id="t"><float_array id="ta" count="2">0 2</float_array></source>
   <source id="m"><float_array id="ma" count="32">1 0 0 0 0 1 0 1 0 0 1 0 0 0 0 1
     0 -1 0 0 1 0 0 1 0 0 1 0 0 0 0 1</float_array>
    <technique_common><accessor source="#ma" count="2" stride="16"/></technique_common></source>
   <sampler id="s"><input semantic="INPUT" source="#t"/><input semantic="OUTPUT" source="#m"/></sampler>
   <channel source="#s" target="Bone2/transform"/>
  </animation>
 </library_animations>
 <library_visual_scenes><visual_scene id="Scene">
  <node id="Armature" name="Armature">
   <node id="Bone1" sid="Bone1" name="Bone1" type="JOINT">
    <node id="Bone2" sid="Bone2" name="Bone2" type="JOINT"><translate>0 1 0</translate></node>
   </node>
  </node>
  <node id="Body" name="Body"><instance_controller url="#Skin"><skeleton>#Bone1</skeleton></instance_controller></node>
 </visual_scene></library_visual_scenes>
</COLLADA>)";

// One document serves as both model and animation file. It moves Bone2 with two matrix keys, at
// times 0 and 2, and AddAnimationFromFile must add that to the model already loaded.
TEST(AnimationFiles, AColladaAnimationFileGivesItsAnimation)
{
    test_support::TempDir dir("anim_dae");
    WriteFile(dir / "model.dae", kSkinnedDAE);
    WriteFile(dir / "walk.dae", kSkinnedDAE);
    std::unique_ptr<TVantrelModel> model(TVantrelModel::LoadNewModelFromFile(nullptr, nullptr, dir / "model.dae", 0));
    ASSERT_NE(model, nullptr);
    // The model file carries the same animation block as walk.dae, so the list may already have
    // entries. The test therefore expects one more than before, not exactly one.
    const size_t before = model->ModelDef()->Animations()->size();
    TVantrelAnimation* walk = model->AddAnimationFromFile(dir / "walk.dae", 0);
    ASSERT_NE(walk, nullptr);
    ASSERT_EQ(model->ModelDef()->Animations()->size(), before + 1);
    TAnimationDef* def = model->ModelDef()->Animations()->back().get();
    // The id is the file name without its folder, not the "Bone2-anim" id inside the document. The
    // animation manager finds the component under the same id.
    EXPECT_EQ(def->Id(), "walk.dae");
    EXPECT_EQ(model->AnimationManager()->GetAnimation("walk.dae"), walk);
    EXPECT_EQ(walk->GetParent(), model.get());
}

TEST(AnimationFiles, AnFBXAnimationFileGivesItsAnimation)
{
    using namespace fbx_test;
    test_support::TempDir dir("anim_fbx");
    Scene base;
    base.Model(300, "Hip", "LimbNode");
    // Id 0 stands for the root of the scene in FBX connections, so Hip becomes a top-level bone.
    base.OO(300, 0);
    WriteFile(dir / "model.fbx", base.Bytes());
    Scene anim;
    // The bone has id 900 here and 300 in the model file. The files share only the name "Hip", and
    // the stage looked up at the end is found by that name.
    anim.Model(900, "Hip", "LimbNode");
    anim.Object("AnimationStack", 901, "Take", "AnimStack", "");
    anim.Object("AnimationLayer", 902, "Base", "AnimLayer", "");
    anim.Object("AnimationCurveNode", 903, "T", "AnimCurveNode", "");
    // The connections build a chain from child to parent: layer 902 into stack 901, curve node 903
    // into layer 902. The OP links add the property: 903 drives the translation of bone 900, and
    // curve 904 supplies its Y part.
    anim.OO(902, 901);
    anim.OO(903, 902);
    anim.OP(903, 900, "Lcl Translation");
    anim.Object("AnimationCurve", 904, "", "AnimCurve", "",
        {N("KeyTime", {ArrL({0, FBXTicksPerSecond})}), N("KeyValueFloat", {ArrF({0, 1})})});
    anim.OP(904, 903, "d|Y");
    WriteFile(dir / "walk.fbx", anim.Bytes());

    std::unique_ptr<TVantrelModel> model(TVantrelModel::LoadNewModelFromFile(nullptr, nullptr, dir / "model.fbx", 0));
    ASSERT_NE(model, nullptr);
    TVantrelAnimation* walk = model->AddAnimationFromFile(dir / "walk.fbx", 0);
    ASSERT_NE(walk, nullptr);
    // The model file has no animation of its own, so the list is looked at only once walk.fbx has
    // been added, and its last entry is the new one.
    ASSERT_NE(model->ModelDef()->Animations(), nullptr);
    TAnimationDef* def = model->ModelDef()->Animations()->back().get();
    EXPECT_EQ(def->Id(), "walk.fbx");
    EXPECT_NE(def->FindStageById("Hip"), nullptr);
    EXPECT_EQ(model->AnimationManager()->GetAnimation("walk.fbx"), walk);
}

// ---- the component's own rules

TEST(ModelSource, AFileWithoutPackageLoadsUnderTheProgressWindow)
{
    test_support::TempDir dir("model_source_window");
    const std::string file = dir / "robot.slot";
    WriteFile(file, "x");
    TSlotReader reader;
    TRegistered reg(".slot", &reader);
    TVantrelModel model;
    model.SetSource(file);
    EXPECT_EQ(reader.Window, "Loading model ...");
    ASSERT_NE(model.ModelDef(), nullptr);
    EXPECT_NE(model.GetBinaryData(), nullptr);

    // A failure is shown (without a display the message box goes to the log) and the model
    // stays empty.
    fmx::TLogCapture log;
    // The file was never written, but its extension still has a reader, so the failure comes from
    // the missing file. The model was loaded before, so both its definition and its binary data
    // must be dropped.
    model.SetSource(dir / "gone.slot");
    EXPECT_TRUE(log.Contains("Failed to load model data: "));
    EXPECT_EQ(model.ModelDef(), nullptr);
    EXPECT_EQ(model.GetBinaryData(), nullptr);
}

TEST(ModelProperties, TheDefaultWireframeMaterialSitsUnderTheModel)
{
    // The definition is declared before the model and so outlives it. Its properties are applied
    // directly, without any file or reader.
    TModelDef def(nullptr, nullptr);
    def.Properties()->AddOrSetValue("Wireframe", fmx::TValue(true));
    def.Properties()->AddOrSetValue("WireframeMaterial", fmx::TValue(std::string("Default")));
    TVantrelModel model;
    model.ApplyDefinitionProperties(&def);
    auto* source = dynamic_cast<TVantrelDefaultMaterialSource*>(model.WireframeMaterial());
    ASSERT_NE(source, nullptr);
    // Owner and parent are separate links in the component tree, so both are checked: one ties the
    // material's lifetime to the model, the other sets its place below it.
    EXPECT_EQ(source->Owner(), &model);
    EXPECT_EQ(source->GetParent(), &model);
}

TEST(ModelPackage, ARenamedPackageIsLetGoAtTheNextRemoval)
{
    TVantrelAssetsManager manager;
    TVantrelAssetsPackage* package = manager.AddEmptyPackage("P");
    TVantrelModel model;
    model.SetAssetsManager(&manager);
    model.SetPackageName("P");
    ASSERT_EQ(model.Package(), package);
    // A removal while the name still fits changes nothing.
    delete new fmx::TComponent(&model);
    EXPECT_EQ(model.PackageName(), "P");
    package->SetDisplayName("Q");
    // Creating and deleting an owned component sends the model a removal notice. The rename alone
    // changes nothing; at this notice the stored name "P" no longer fits the package, now called
    // "Q", and the model drops both name and package.
    delete new fmx::TComponent(&model);
    EXPECT_EQ(model.PackageName(), "");
    EXPECT_EQ(model.Package(), nullptr);
    // Only the link to the package is cut. The manager stays assigned.
    EXPECT_EQ(model.AssetsManager(), &manager);
}

} // namespace
} // namespace vantrel
