// The geometry, instance, physics, kinematics, effect-value and render-state classes of the
// COLLADA binding, read through their typed accessors on small documents made for the test.

#include "lib/formats/dae/schema/mathml/mathml_interfaces.h"
#include "tests/formats_dae/dae_test_util.h"
#include "tests/support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;
using dae_test::Doc;
using dae_test::Find;
using dae_test::LastChild;
using dae_test::Load;
using test_support::MessageOf;

namespace {

// Takes index 0 of both lists, so a fixture needs a library_geometries element with at least one
// geometry in it. Later geometries are out of reach of this helper.
std::shared_ptr<IXMLMesh_type> FirstMesh(const std::shared_ptr<IXMLCOLLADA>& root)
{
    return root->Get_library_geometries()->Get_Item(0)->Get_geometry()->Get_Item(0)->Get_mesh();
}

} // namespace

// Covers one mesh with two sources, a vertices element and three kinds of primitive. Several
// getters used here change the document: a missing attribute or child is added on request. The
// count and absence checks therefore stand before the calls that add nodes, and moving them
// changes their result.
TEST(DAEGeometry, SourcesArraysAccessorsAndPrimitives)
{
    // The numbers are picked apart so that two values cannot be confused: the accessor says count
    // 4 but has three params, and maxInclusive is 3000000000 where int32 ends at 2147483647. The
    // polygons element has one p of its own and one more inside each of its two ph children.
    auto root = Load(Doc(
        "<library_geometries><geometry id=\"g\"><mesh>"
        "<source id=\"pos\"><float_array id=\"pos-a\" count=\"9\" digits=\"6\" magnitude=\"38\">0 0 0  1 0 0 0 1 "
        "0</float_array>"
        "<technique_common><accessor source=\"#pos-a\" count=\"4\" stride=\"3\">"
        "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>"
        "</accessor></technique_common></source>"
        "<source id=\"ids\"><int_array count=\"2\" minInclusive=\"-5\" maxInclusive=\"3000000000\">1 "
        "2</int_array></source>"
        "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
        "<triangles count=\"1\" material=\"m\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p><p>9 "
        "9 9</p></triangles>"
        "<polylist count=\"2\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><vcount>3 4</vcount><p>0 1 2 0 1 "
        "2 0</p></polylist>"
        "<polygons count=\"2\" material=\"holes\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p>"
        "<ph><p>0 1 2 3</p><h>1 2 3</h><h>4 5 6</h></ph><ph><p>4 5 6</p><h>7 8 9</h></ph></polygons>"
        "</mesh></geometry></library_geometries>"));
    // ASSERT rather than EXPECT: a wrong number of sources ends the test here, before Items(0) and
    // Items(1) are asked for on a list that may be too short.
    auto mesh = FirstMesh(root);
    ASSERT_EQ(mesh->Get_source()->Count(), 2);
    auto pos = mesh->Get_source()->Items(0);
    EXPECT_EQ(pos->Get_Id(), "pos");
    auto floats = pos->Get_Float_array();
    EXPECT_EQ(floats->Get_Count(), 9);
    EXPECT_EQ(floats->Get_Digits(), 6);
    EXPECT_EQ(floats->Get_Magnitude(), 38);
    // The double space between the first two triples is still there, which shows that the getter
    // hands back the raw text. Splitting it into nine numbers is left to the caller, and the count
    // attribute is not derived from the text.
    EXPECT_EQ(floats->Text(), "0 0 0  1 0 0 0 1 0"); // values stay the element's text

    // The accessor is the list of its params; its count attribute is another number.
    auto accessor = pos->Get_Technique_common()->Get_Accessor();
    EXPECT_EQ(accessor->Get_Count(), 4);
    EXPECT_EQ(accessor->Get_Stride(), 3);
    EXPECT_EQ(accessor->Get_Source(), "#pos-a");
    ASSERT_EQ(accessor->Count(), 3);
    EXPECT_EQ(accessor->Get_Param(1)->Get_Name(), "Y");
    // Three params give valid indices 0 to 2. Index 3 is the first one past the end and raises
    // EListError; unlike the getters for single children, an indexed read does not create what is
    // missing.
    EXPECT_THROW(accessor->Get_Param(3), fmx::EListError);
    // The fixture's accessor has no offset attribute. The read therefore works on empty text,
    // which cannot become a number, and the message names the wanted type. The next check depends
    // on this call having run, since it looks at the attribute the failed read added.
    EXPECT_THAT(MessageOf([&] { accessor->Get_Offset(); }), ::testing::HasSubstr("Int64"));
    EXPECT_TRUE(accessor->HasAttribute("offset")); // the lookup left it behind, empty
    // Add appends a param element and returns it. The pointers are compared, so the returned
    // object has to be the very node that is now last in the accessor, not an equal one. The list
    // grows from 3 to 4 while the count attribute stays as written.
    auto added = accessor->Add();
    EXPECT_EQ(accessor->Count(), 4);
    EXPECT_EQ(LastChild(*accessor).get(), added.get());
    EXPECT_EQ(added->NodeClass(), &TXMLParam_type::ClassInfo);

    // Which array a source holds is a child test; the getter of another kind creates it.
    auto ids = mesh->Get_source()->Items(1);
    // Both limits sit on the same int_array, and only the one that does not fit fails. The
    // conversion happens when an attribute is read, so the document loads without trouble and -5
    // is still available.
    EXPECT_EQ(ids->Get_Int_array()->Get_MinInclusive(), -5);
    EXPECT_THROW(ids->Get_Int_array()->Get_MaxInclusive(), fmx::EVariantTypeCastError); // beyond int32
    // Find only looks and yields nothing for an absent tag. It has to run before Get_Float_array
    // below, because that getter appends an empty float_array, and from then on a child test would
    // report that this source holds both kinds.
    EXPECT_FALSE(Find(*ids, "float_array"));
    auto empty = ids->Get_Float_array();
    EXPECT_FALSE(empty->HasChildNodes());
    EXPECT_EQ(LastChild(*ids).get(), empty.get());

    // Core item lists keep their own spelling (Get_Item) inside the cap-style classes.
    auto vertices = mesh->Get_vertices();
    EXPECT_EQ(vertices->Get_Id(), "v");
    EXPECT_EQ(vertices->Get_Input()->Get_Item(0)->Get_semantic(), "POSITION");
    // The class of an input element depends on its parent: under vertices it is the local type,
    // while the same tag under triangles, checked below, gets the local offset type.
    EXPECT_EQ(vertices->Get_Input()->Get_Item(0)->NodeClass(), &TXMLInput_local_type::ClassInfo);

    auto tri = mesh->Get_triangles()->Items(0);
    EXPECT_EQ(tri->Get_Count(), 1);
    EXPECT_EQ(tri->Get_Material(), "m");
    EXPECT_EQ(tri->Get_P()->Text(), "0 1 2"); // the first of two
    EXPECT_EQ(tri->Get_Input()->Get_Item(0)->NodeClass(), &TXMLInput_local_offset_type::ClassInfo);

    auto poly = mesh->Get_polylist()->Items(0);
    // The vcount is returned as text, like p, so the two polygon sizes 3 and 4 must be split by
    // the caller. They add up to the seven indices found in p.
    EXPECT_EQ(poly->Get_Vcount(), "3 4");
    EXPECT_EQ(poly->Get_P()->Text(), "0 1 2 0 1 2 0");
    // A polylist made by Add starts empty, and text and number getters then behave differently.
    // Get_Vcount creates the missing child and returns an empty string, whereas Get_Count throws
    // because empty text is not a number.
    auto fresh = mesh->Get_polylist()->Add();
    EXPECT_EQ(fresh->Get_Vcount(), "");
    EXPECT_EQ(LastChild(*fresh)->LocalName(), "vcount");
    EXPECT_THROW(fresh->Get_Count(), fmx::EVariantTypeCastError);

    // The p list of polygons holds its own p children only, not those of its holes.
    auto polygons = mesh->Get_polygons()->Items(0);
    EXPECT_EQ(polygons->Get_Material(), "holes");
    // There are three p elements somewhere below this polygons element: "0 1 2" as a direct child
    // and one in each ph. A search through all descendants would give 3, so the expected 1 shows
    // that the list takes direct children only.
    ASSERT_EQ(polygons->Get_P()->Count(), 1);
    EXPECT_EQ(polygons->Get_P()->Get_Item(0)->Text(), "0 1 2");
    ASSERT_EQ(polygons->Get_Ph()->Count(), 2);
    auto ph = polygons->Get_Ph()->Items(0);
    EXPECT_EQ(ph->Get_P()->Text(), "0 1 2 3");
    // The h list yields strings directly, while the p list yields nodes whose Text() has to be
    // called. Each ph has its own h list, so index 0 of the second ph is "7 8 9" and not "4 5 6".
    ASSERT_EQ(ph->Get_H()->Count(), 2);
    EXPECT_EQ(ph->Get_H()->Get_Item(0), "1 2 3");
    EXPECT_EQ(ph->Get_H()->Get_Item(1), "4 5 6");
    EXPECT_EQ(polygons->Get_Ph()->Items(1)->Get_H()->Get_Item(0), "7 8 9");
}

// Looks at how the same tag or attribute name changes type with its parent: radius is a number in
// one shape and text in another, origin is a node or a string, and count has different widths
// within a single brep.
TEST(DAEGeometry, ShapesTopologyAndWidths)
{
    // The two large counts separate the integer widths. 3000000000 is above the int32 limit of
    // 2147483647 but fits in 64 bits, and 5000000000 is also above the unsigned 32-bit limit of
    // 4294967295.
    auto root = Load(Doc(
        "<library_geometries><geometry><brep>"
        "<curves><curve><circle><radius>1.5</radius></circle><ellipse><radius>1  2</radius></ellipse><origin>0 0 "
        "0</origin></curve></curves>"
        "<surfaces><surface><cone><radius>0.1</radius><angle>30</angle></cone>"
        "<swept_surface><curve/><origin>1 2 3</origin><axis>0 0 1</axis></swept_surface></surface></surfaces>"
        "<edges count=\"3000000000\"/><wires count=\"3000000000\"><vcount>2 2</vcount></wires>"
        "<shells count=\"5000000000\"/></brep>"
        "<convex_mesh "
        "convex_hull_of=\"#g2\"><triangles/><polylist/><triangles/></convex_mesh></geometry></library_geometries>"));
    auto geometry = root->Get_library_geometries()->Get_Item(0)->Get_geometry()->Get_Item(0);
    auto brep = geometry->Get_brep();
    auto curve = brep->Get_Curves()->Get_curve()->Get_Item(0);
    // A circle has a single radius, so it is converted to a double. An ellipse has two, so its
    // radius remains text, with the inner double space untouched.
    EXPECT_EQ(curve->Get_circle()->Get_Radius(), 1.5);
    EXPECT_EQ(curve->Get_ellipse()->Get_Radius(), "1  2");
    EXPECT_EQ(curve->Get_origin()->NodeClass(), &TXMLOrigin_type::ClassInfo);
    auto surface = brep->Get_Surfaces()->Get_surface()->Get_Item(0);
    auto cone = surface->Get_cone();
    EXPECT_EQ(cone->Get_Radius(), 0.1);
    EXPECT_EQ(cone->Get_Angle(), 30.0f);
    // The setter takes a single, and 0.1f is not exactly 0.1. It is written with 15 significant
    // digits as 0.100000001490116, and reading that text back and narrowing it gives the same
    // single, so the exact comparison after it holds. The radius is a double throughout and is
    // written as plain 0.1.
    cone->Set_Angle(0.1f);
    EXPECT_EQ(Find(*cone, "angle")->Text(), "0.100000001490116"); // the single widened to double
    EXPECT_EQ(cone->Get_Angle(), 0.1f);
    cone->Set_Radius(0.1);
    EXPECT_EQ(Find(*cone, "radius")->Text(), "0.1");
    // "origin" is a class under curve and surface, a text child under swept_surface.
    auto swept = surface->Get_swept_surface();
    EXPECT_EQ(swept->Get_Origin(), "1 2 3");
    EXPECT_EQ(swept->Get_Axis(), "0 0 1");
    EXPECT_EQ(swept->Get_Curve()->NodeClass(), &TXMLCurve_type::ClassInfo);
    // The fixture has no direction under swept_surface. The getter returns an empty string and
    // leaves an empty direction element behind as the last child, so even reading a text child can
    // alter the document.
    EXPECT_EQ(swept->Get_Direction(), "");
    EXPECT_EQ(LastChild(*swept)->LocalName(), "direction");

    // edges counts in 32 bits, wires, faces and shells in 64.
    EXPECT_THROW(brep->Get_Edges()->Get_Count(), fmx::EVariantTypeCastError);
    // Literals beyond the int range take a 64-bit type, so these comparisons do not truncate. The
    // same 3000000000 that failed on edges is read here without error.
    EXPECT_EQ(brep->Get_Wires()->Get_Count(), 3000000000);
    EXPECT_EQ(brep->Get_Wires()->Get_Vcount(), "2 2");
    EXPECT_EQ(brep->Get_Shells()->Get_Count(), 5000000000);
    auto faces = brep->Get_Faces(); // absent: appended with an empty p on request
    EXPECT_EQ(faces->Get_P()->NodeClass(), &TXMLP_type::ClassInfo);
    // The p element was already created by the class check before this, so Get_P now returns that
    // child instead of adding another. If each call appended a new one, the two pointers could not
    // match.
    EXPECT_EQ(LastChild(*faces).get(), faces->Get_P().get());

    auto convex = geometry->Get_convex_mesh();
    EXPECT_EQ(convex->Get_Convex_hull_of(), "#g2");
    // The two triangles elements have a polylist between them. Lists gather children by tag and
    // not by adjacency, so the counts are 2 and 1.
    EXPECT_EQ(convex->Get_Triangles()->Count(), 2);
    EXPECT_EQ(convex->Get_Polylist()->Count(), 1);
    // The convex_mesh has no vertices child, so the getter adds one, already bound to its proper
    // class.
    EXPECT_EQ(convex->Get_Vertices()->NodeClass(), &TXMLVertices_type::ClassInfo);
}

// Follows the instance elements below a scene node and an effect instance below a material. Some
// of these nodes are themselves lists of one kind of child, such as technique_common with its
// instance_material children, so Count and Add are called on the node and not on a separate list
// object.
TEST(DAEInstances, NodeInstancesMaterialBindingAndEffects)
{
    // The targets and urls in this fixture are mostly dangling: there is no geometry "g" or
    // controller "c" to be found. The getters return the reference text as it stands, so nothing
    // has to resolve. The input_set of 5000000000 needs a 64-bit getter.
    auto root = Load(Doc(
        "<library_visual_scenes><visual_scene><node id=\"n\">"
        "<instance_geometry url=\"#g\" name=\"ig\"><bind_material><param name=\"p1\"/><technique_common>"
        "<instance_material symbol=\"m\" target=\"#mat\"><bind semantic=\"S\" target=\"#x\"/>"
        "<bind_vertex_input semantic=\"UV\" input_semantic=\"TEXCOORD\" input_set=\"5000000000\"/></instance_material>"
        "<instance_material symbol=\"m2\" target=\"#mat2\"/><instance_material symbol=\"m3\" target=\"#mat3\"/>"
        "</technique_common><technique profile=\"P\"/></bind_material></instance_geometry>"
        "<instance_controller url=\"#c\"><skeleton>#a</skeleton><skeleton>#b</skeleton><skeleton>#c</skeleton>"
        "<bind_material><technique_common/></bind_material></instance_controller>"
        "<instance_light url=\"#l\"><extra/><extra type=\"second\"/></instance_light>"
        "<instance_node url=\"#n2\" proxy=\"#p\"/></node></visual_scene></library_visual_scenes>"
        "<library_materials><material id=\"mat\"><instance_effect url=\"#fx\">"
        "<technique_hint platform=\"PC\" profile=\"GLSL\" ref=\"t\"/><technique_hint profile=\"CG\"/>"
        "<setparam ref=\"r\"><float3>1  2 3</float3></setparam><setparam ref=\"s\"><sampler_image "
        "url=\"#img\"/></setparam>"
        "</instance_effect></material></library_materials>"));
    auto node =
        root->Get_library_visual_scenes()->Get_Item(0)->Get_visual_scene()->Get_Item(0)->Get_node()->Get_Item(0);
    auto geometry = node->Get_instance_geometry()->Items(0);
    EXPECT_EQ(geometry->Get_Url(), "#g");
    EXPECT_EQ(geometry->Get_Name(), "ig");
    auto binding = geometry->Get_Bind_material();
    EXPECT_EQ(binding->Get_Param()->Items(0)->Get_Name(), "p1");
    EXPECT_EQ(binding->Get_Technique()->Get_Item(0)->Get_profile(), "P");
    auto common = binding->Get_Technique_common();
    // The technique_common node counts its instance_material children directly. The ASSERT
    // protects the indexed reads below, the highest of which is 2.
    ASSERT_EQ(common->Count(), 3);
    auto material = common->Get_Instance_material(0);
    EXPECT_EQ(material->Get_Symbol(), "m");
    EXPECT_EQ(material->Get_Target(), "#mat");
    EXPECT_EQ(material->Get_Bind()->Items(0)->Get_Target(), "#x");
    EXPECT_EQ(material->Get_Bind_vertex_input()->Items(0)->Get_Input_set(), 5000000000);
    EXPECT_EQ(common->Get_Instance_material(2)->Get_Symbol(), "m3");
    // Add puts a new instance_material at the end, and the setter writes through to it. The symbol
    // is read back with the untyped GetAttribute, which returns an optional, to show that the
    // value really is the attribute of the last child.
    auto added = common->Add();
    added->Set_Symbol("m4");
    EXPECT_EQ(common->Count(), 4);
    EXPECT_EQ(LastChild(*common)->GetAttribute("symbol").value_or(""), "m4");

    auto controller = node->Get_instance_controller()->Items(0);
    auto skeletons = controller->Get_Skeleton();
    ASSERT_EQ(skeletons->Count(), 3);
    EXPECT_EQ(skeletons->Get_Item(2), "#c");
    // The skeleton list holds text, so Add takes the new value itself. The count is then taken
    // from a list fetched again through the controller, which shows that the new entry belongs to
    // the document and not just to the local handle.
    skeletons->Add("#d");
    EXPECT_EQ(controller->Get_Skeleton()->Count(), 4);
    // A technique_common without any instance_material is a valid empty list with count 0, not an
    // error.
    EXPECT_EQ(controller->Get_Bind_material()->Get_Technique_common()->Count(), 0);

    // Derived instances are containers of their extras with their own class.
    auto light = node->Get_instance_light()->Items(0);
    EXPECT_EQ(light->NodeClass(), &TXMLInstance_light_type::ClassInfo);
    ASSERT_EQ(light->Count(), 2);
    EXPECT_EQ(light->Get_Extra(1)->Get_type(), "second");
    // A derived instance converts to the shared base interface without a cast, and the url is read
    // through that base. Code that only needs the url or the extras can therefore accept any of
    // the derived kinds that have this base.
    std::shared_ptr<IXMLInstance_with_extra_type> base = light;
    EXPECT_EQ(base->Get_Url(), "#l");
    light->Add();
    EXPECT_EQ(light->Count(), 3);
    EXPECT_EQ(node->Get_instance_node()->Items(0)->Get_Proxy(), "#p");

    auto effect = root->Get_library_materials()->Get_Item(0)->Get_material()->Items(0)->Get_Instance_effect();
    EXPECT_EQ(effect->Get_Url(), "#fx");
    ASSERT_EQ(effect->Get_Technique_hint()->Count(), 2);
    EXPECT_EQ(effect->Get_Technique_hint()->Items(1)->Get_Profile(), "CG");
    auto setparam = effect->Get_Setparam()->Items(0);
    EXPECT_EQ(setparam->Get_Float3(), "1  2 3");
    // This setparam holds only a float3 beforehand. Setting the int and reading back 5000000000
    // shows that the value is kept in 64 bits; cut to 32 bits it would come back as 705032704.
    setparam->Set_Int(5000000000);
    EXPECT_EQ(setparam->Get_Int(), 5000000000);
    auto image = effect->Get_Setparam()->Items(1)->Get_Sampler_image();
    // The tag sampler_image has no class of its own here; it is bound to the same class as an
    // image instance, which is why its url getter is available.
    EXPECT_EQ(image->NodeClass(), &TXMLInstance_image_type::ClassInfo);
    EXPECT_EQ(image->Get_Url(), "#img");
}

// Goes from a physics material through a model, its rigid bodies and constraint, to the scene that
// instances them. The main thing to watch is which values come as nodes with Text(), which as
// converted numbers and which as plain strings.
TEST(DAEPhysics, ModelsBodiesConstraintsAndScenes)
{
    // Children of different tags are interleaved in several places: translate, rotate, translate
    // in mass_frame, and a rigid constraint between two rigid bodies in the scene's model
    // instance. The list counts below rely on this to show that lists select by tag.
    auto root = Load(Doc(
        "<library_physics_materials><physics_material id=\"pm\"><technique_common>"
        "<dynamic_friction sid=\"df\">0.5</dynamic_friction><restitution>0.1</restitution></technique_common>"
        "</physics_material></library_physics_materials>"
        "<library_physics_models><physics_model id=\"pmod\">"
        "<rigid_body sid=\"rb1\"><technique_common><dynamic>true</dynamic><mass>2.5</mass>"
        "<mass_frame><translate>0 0 1</translate><rotate>0 0 1 0</rotate><translate>1 0 0</translate></mass_frame>"
        "<inertia>1 1 1</inertia><instance_physics_material url=\"#pm\"/>"
        "<shape><hollow>false</hollow><box><half_extents>1 1 1</half_extents></box><sphere><radius>2</radius></sphere>"
        "<translate>0 1 0</translate></shape><shape><cylinder><height>2</height><radius>1 1</radius></cylinder></shape>"
        "</technique_common></rigid_body><rigid_body sid=\"rb2\"/><rigid_body sid=\"rb3\"/>"
        "<rigid_constraint sid=\"c1\"><ref_attachment rigid_body=\"./rb1\"><rotate>1 0 0 90</rotate></ref_attachment>"
        "<attachment rigid_body=\"./rb2\"/><technique_common><enabled>true</enabled><limits>"
        "<swing_cone_and_twist><min>-10 -10 -10</min><max>10 10 10</max></swing_cone_and_twist><linear><min>0 0 "
        "0</min></linear>"
        "</limits><spring><linear><stiffness>100</stiffness><damping>0.5</damping><target_value>0</target_value></"
        "linear></spring>"
        "</technique_common></rigid_constraint><instance_physics_model url=\"#other\"/><extra/>"
        "</physics_model></library_physics_models>"
        "<library_physics_scenes><physics_scene id=\"ps\"><instance_force_field url=\"#ff\"/>"
        "<instance_physics_model url=\"#pmod\" parent=\"#node\">"
        "<instance_rigid_body body=\"rb1\" target=\"#n\"><technique_common><angular_velocity>0 0 0</angular_velocity>"
        "<velocity>1 2 3</velocity><shape><box/></shape></technique_common></instance_rigid_body>"
        "<instance_rigid_constraint constraint=\"c1\"><extra/><extra/></instance_rigid_constraint><instance_rigid_body "
        "body=\"rb2\"/>"
        "</instance_physics_model><technique_common><gravity sid=\"g\">0 -9.8 0</gravity><time_step>0.0167</time_step>"
        "</technique_common></physics_scene></library_physics_scenes>"));
    auto pm = root->Get_library_physics_materials()->Get_Item(0)->Get_physics_material()->Items(0);
    EXPECT_EQ(pm->Get_Technique_common()->Get_Dynamic_friction()->Get_Sid(), "df");
    EXPECT_EQ(pm->Get_Technique_common()->Get_Restitution()->Text(), "0.1");

    auto model = root->Get_library_physics_models()->Get_Item(0)->Get_physics_model()->Items(0);
    ASSERT_EQ(model->Get_Rigid_body()->Count(), 3);
    EXPECT_EQ(model->Get_Instance_physics_model()->Count(), 1);
    auto body = model->Get_Rigid_body()->Items(0);
    EXPECT_EQ(body->Get_Sid(), "rb1");
    auto tc = body->Get_Technique_common();
    // The values under a rigid body's technique_common come as nodes, because the elements can
    // carry a sid besides their text. They are not converted: dynamic is compared with the text
    // "true" and mass with "2.5".
    EXPECT_EQ(tc->Get_Dynamic()->Text(), "true");
    EXPECT_EQ(tc->Get_Mass()->Text(), "2.5");
    EXPECT_EQ(tc->Get_Mass()->NodeClass(), &TXMLTargetable_float_type::ClassInfo);
    EXPECT_EQ(tc->Get_Inertia()->NodeClass(), &TXMLTargetable_float3_type::ClassInfo);
    // Two translates surround one rotate, so the lists hold 2 and 1 items, and item 1 of the
    // translates is the third child of mass_frame. The order between the two kinds cannot be seen
    // from the lists, which matters to code that composes the transforms.
    EXPECT_EQ(tc->Get_Mass_frame()->Get_Translate()->Count(), 2);
    EXPECT_EQ(tc->Get_Mass_frame()->Get_Translate()->Items(1)->Text(), "1 0 0");
    EXPECT_EQ(tc->Get_Mass_frame()->Get_Rotate()->Count(), 1);
    EXPECT_EQ(tc->Get_Instance_physics_material()->Get_Url(), "#pm");
    ASSERT_EQ(tc->Get_Shape()->Count(), 2);
    auto shape = tc->Get_Shape()->Items(0);
    // Within a shape the type follows the number of values: three half extents are text, the
    // sphere's single radius is a double, and the cylinder has a double height but a radius of two
    // values that stays text.
    EXPECT_EQ(shape->Get_Box()->Get_Half_extents(), "1 1 1");
    EXPECT_EQ(shape->Get_Sphere()->Get_Radius(), 2.0);
    EXPECT_EQ(shape->Get_Translate()->Count(), 1);
    auto second = tc->Get_Shape()->Items(1);
    EXPECT_EQ(second->Get_Cylinder()->Get_Height(), 2.0);
    EXPECT_EQ(second->Get_Cylinder()->Get_Radius(), "1 1");
    auto box = second->Get_Box(); // absent: appended as the shape's last child
    EXPECT_EQ(box->NodeClass(), &TXMLBox_type::ClassInfo);
    EXPECT_EQ(LastChild(*second).get(), box.get());
    // Add does not place the new element next to the existing rigid bodies. The children now end
    // with rigid_constraint, instance_physics_model, extra, rigid_body, so code that relies on a
    // fixed element order cannot count on Add to keep it.
    model->Get_Rigid_body()->Add();
    EXPECT_EQ(model->Get_Rigid_body()->Count(), 4);
    EXPECT_EQ(LastChild(*model)->LocalName(), "rigid_body"); // after the extra

    // The two attachments are distinct classes; "linear" binds by its parent.
    auto constraint = model->Get_Rigid_constraint()->Items(0);
    auto ref = constraint->Get_Ref_attachment();
    EXPECT_EQ(ref->Get_Rigid_body(), "./rb1");
    EXPECT_EQ(ref->Get_Rotate()->Count(), 1);
    // Both attachment classes offer the same reading of rigid_body and rotate, yet CastNode checks
    // the actual class of the node and throws EIntfCastError on a mismatch instead of returning
    // null.
    EXPECT_THROW(fmx::TXMLNode::CastNode<TXMLRigid_constraint_type_attachment>(ref), fmx::EIntfCastError);
    EXPECT_EQ(constraint->Get_Attachment()->Get_Rigid_body(), "./rb2");
    auto ctc = constraint->Get_Technique_common();
    EXPECT_EQ(ctc->Get_Enabled()->Text(), "true");
    EXPECT_EQ(ctc->Get_Limits()->Get_Swing_cone_and_twist()->Get_Max()->Text(), "10 10 10");
    // The linear element under limits has a min that is bound as a three-value node, while the
    // linear under spring has stiffness and damping. Mixing the two up would offer getters for
    // children the element does not have, hence the class check on the spring's linear below.
    EXPECT_EQ(ctc->Get_Limits()->Get_Linear()->Get_Min()->NodeClass(), &TXMLTargetable_float3_type::ClassInfo);
    EXPECT_EQ(ctc->Get_Spring()->Get_Linear()->Get_Stiffness()->Text(), "100");
    EXPECT_EQ(ctc->Get_Spring()->Get_Linear()->NodeClass(),
        &TXMLRigid_constraint_type_technique_common_spring_linear::ClassInfo);

    auto scene = root->Get_library_physics_scenes()->Get_Item(0)->Get_physics_scene()->Items(0);
    EXPECT_EQ(scene->Get_Technique_common()->Get_Gravity()->Get_Sid(), "g");
    EXPECT_EQ(scene->Get_Technique_common()->Get_Gravity()->Text(), "0 -9.8 0");
    EXPECT_EQ(scene->Get_Technique_common()->Get_Time_step()->Text(), "0.0167");
    EXPECT_EQ(scene->Get_Instance_force_field()->Items(0)->Get_Url(), "#ff");
    auto instance = scene->Get_Instance_physics_model()->Items(0);
    EXPECT_EQ(instance->Get_Parent(), "#node");
    ASSERT_EQ(instance->Get_Instance_rigid_body()->Count(), 2);
    auto irb = instance->Get_Instance_rigid_body()->Items(0);
    EXPECT_EQ(irb->Get_Body(), "rb1");
    // Velocity comes back as a plain string here, in contrast to the rigid body of the model,
    // whose mass and inertia are nodes. Code written for one technique_common does not carry over
    // to the other.
    EXPECT_EQ(irb->Get_Technique_common()->Get_Velocity(), "1 2 3");
    EXPECT_EQ(irb->Get_Technique_common()->Get_Shape()->Items(0)->Get_Box()->NodeClass(), &TXMLBox_type::ClassInfo);
    auto irc = instance->Get_Instance_rigid_constraint()->Items(0);
    EXPECT_EQ(irc->Get_Constraint(), "c1");
    // The constraint instance is the list of its own extra children, two in this case. Index 2 is
    // one past the end and raises EListError.
    ASSERT_EQ(irc->Count(), 2);
    EXPECT_EQ(irc->Get_Extra(1)->NodeClass(), &TXMLExtra_type::ClassInfo);
    EXPECT_THROW(irc->Get_Extra(2), fmx::EListError);
}

// Covers a kinematics model, an articulated system that instances it, and the scene that binds
// both. References such as "km/j1/r1" are compared as text; none of the getters used here follows
// them.
TEST(DAEKinematics, ModelsLinksFormulasAndScenes)
{
    // Three links are nested, l1 holding l2 and l2 holding l3, each time through an
    // attachment_full. Joints j2, j3 and j4 are named by attachments but have no joint element,
    // which does no harm because only the names are read.
    auto root = Load(
        Doc("<library_kinematics_models><kinematics_model id=\"km\"><technique_common>"
            "<newparam sid=\"np\"><float>1.5</float></newparam><instance_joint url=\"#j\"><extra/></instance_joint>"
            "<joint sid=\"j1\"><revolute sid=\"r1\"><axis>0 0 "
            "1</axis><limits><min>-90</min><max>90</max></limits></revolute>"
            "<prismatic sid=\"p1\"/><revolute sid=\"r2\"/></joint>"
            "<link sid=\"l1\"><translate>0 0 1</translate><attachment_full joint=\"j1\"><rotate>0 0 1 0</rotate>"
            "<link sid=\"l2\"><attachment_full joint=\"j2\"><link sid=\"l3\"><attachment_start "
            "joint=\"j3\"/><attachment_end joint=\"j4\"/>"
            "</link></attachment_full></link></attachment_full></link>"
            "<formula sid=\"f1\"><newparam sid=\"a\"><float>2</float></newparam><target><param>np</param></target>"
            "<technique_common><math/></technique_common></formula>"
            "<instance_formula url=\"#f1\"><setparam ref=\"a\"><float>3</float></setparam>"
            "<setparam ref=\"b\"><connect_param ref=\"np\"/></setparam></instance_formula>"
            "</technique_common></kinematics_model></library_kinematics_models>"
            "<library_articulated_systems><articulated_system id=\"as\"><kinematics>"
            "<instance_kinematics_model url=\"#km\"><bind symbol=\"s\"><param ref=\"p\"/></bind><bind "
            "symbol=\"t\"><float>0.5</float></bind>"
            "<setparam ref=\"x\"><int>5000000000</int></setparam></instance_kinematics_model>"
            "<technique_common><axis_info sid=\"ai\" axis=\"km/j1/r1\"><active><bool>TRUE</bool></active>"
            "<index semantic=\"S\"><int>2</int></index><index/><index/>"
            "<limits><min><float>-1</float></min><max><param>mx</param></max></limits></axis_info>"
            "<frame_origin link=\"km/l1\"><translate>0 0 0</translate></frame_origin><frame_tip link=\"km/l3\"/>"
            "</technique_common></kinematics></articulated_system></library_articulated_systems>"
            "<scene><instance_kinematics_scene url=\"#ks\"><bind_kinematics_model "
            "node=\"n\"><SIDREF>ks/as</SIDREF></bind_kinematics_model>"
            "<bind_joint_axis "
            "target=\"n/r\"><axis><SIDREF>km/j1/r1</SIDREF></axis><value><float>45</float></value></bind_joint_axis>"
            "</instance_kinematics_scene></scene>"));
    auto model = root->Get_library_kinematics_models()->Get_Item(0)->Get_kinematics_model()->Items(0);
    auto tc = model->Get_Technique_common();
    EXPECT_EQ(tc->Get_Newparam()->Items(0)->Get_Float(), 1.5);
    EXPECT_EQ(tc->Get_Instance_joint()->Items(0)->Count(), 1);

    // One list class for both constraint kinds, each list holding its own tag.
    auto joint = tc->Get_Joint()->Items(0);
    // The joint's children run revolute, prismatic, revolute. Since both kinds share a list class,
    // only the tag filter keeps them apart: the counts are 2 and 1, and item 1 of the revolutes is
    // r2, with p1 skipped.
    ASSERT_EQ(joint->Get_Revolute()->Count(), 2);
    ASSERT_EQ(joint->Get_Prismatic()->Count(), 1);
    EXPECT_EQ(joint->Get_Revolute()->Items(1)->Get_Sid(), "r2");
    auto revolute = joint->Get_Revolute()->Items(0);
    EXPECT_EQ(revolute->Get_Axis()->Text(), "0 0 1");
    EXPECT_EQ(revolute->Get_Limits()->Get_Min()->NodeClass(), &TXMLMinmax_type::ClassInfo);
    EXPECT_EQ(revolute->Get_Limits()->Get_Max()->Text(), "90");
    // The new element must get its tag from the list it was added through, since the shared class
    // cannot tell which kind is meant. The name of the last child and the count of 2 check this.
    joint->Get_Prismatic()->Add();
    EXPECT_EQ(LastChild(*joint)->LocalName(), "prismatic");
    EXPECT_EQ(joint->Get_Prismatic()->Count(), 2);

    // Links nest through their full attachments.
    auto l1 = tc->Get_Link()->Items(0);
    EXPECT_EQ(l1->Get_Translate()->Count(), 1);
    auto full = l1->Get_Attachment_full()->Items(0);
    EXPECT_EQ(full->Get_Joint(), "j1");
    EXPECT_EQ(full->Get_Rotate()->Count(), 1);
    auto l2 = full->Get_Link();
    EXPECT_EQ(l2->Get_Sid(), "l2");
    auto l3 = l2->Get_Attachment_full()->Items(0)->Get_Link();
    EXPECT_EQ(l3->NodeClass(), &TXMLLink_type::ClassInfo);
    EXPECT_EQ(l3->Get_Sid(), "l3");
    EXPECT_EQ(l3->Get_Attachment_start()->Items(0)->Get_Joint(), "j3");
    EXPECT_EQ(l3->Get_Attachment_end()->Items(0)->Get_Joint(), "j4");
    // The innermost link has a start and an end attachment but no full one, so the nesting stops
    // here. Asking for the list gives count 0 without creating an element, which makes the count a
    // usable end condition when walking down the links.
    EXPECT_EQ(l3->Get_Attachment_full()->Count(), 0);

    auto formula = tc->Get_Formula()->Items(0);
    // A newparam inside a formula has a class of its own, named here explicitly, though its float
    // is read in the same way as that of the model's newparam.
    EXPECT_EQ(formula->Get_Newparam()->Items(0)->NodeClass(), &TXMLFormula_newparam_type::ClassInfo);
    EXPECT_EQ(formula->Get_Newparam()->Items(0)->Get_Float(), 2.0);
    EXPECT_EQ(formula->Get_Target()->Get_Param()->Text(), "np");
    EXPECT_THROW(formula->Get_Target()->Get_Float(), fmx::EVariantTypeCastError); // absent: created empty
    EXPECT_EQ(formula->Get_Technique_common()->Get_Math()->NodeClass(), &TXMLMathtype::ClassInfo);
    auto instance = tc->Get_Instance_formula()->Items(0);
    // The instance_formula is itself the list of its setparams. The two entries show the two forms
    // a setparam can take: a direct value of 3, or a connect_param that points to another
    // parameter by name.
    ASSERT_EQ(instance->Count(), 2);
    EXPECT_EQ(instance->Get_Setparam(0)->Get_Float(), 3.0);
    EXPECT_EQ(instance->Get_Setparam(1)->Get_Connect_param()->Get_Ref(), "np");

    auto kinematics =
        root->Get_library_articulated_systems()->Get_Item(0)->Get_articulated_system()->Get_Item(0)->Get_kinematics();
    auto ikm = kinematics->Get_Instance_kinematics_model()->Items(0);
    ASSERT_EQ(ikm->Get_Bind()->Count(), 2);
    // The first bind refers to a param and the second holds a float. Each is read with the getter
    // that fits its content; the other getter would ask for a child that the bind does not have.
    EXPECT_EQ(ikm->Get_Bind()->Items(0)->Get_Param()->Get_Ref(), "p");
    EXPECT_EQ(ikm->Get_Bind()->Items(1)->Get_Float(), 0.5);
    EXPECT_EQ(ikm->Get_Setparam()->Items(0)->Get_Int(), 5000000000);
    EXPECT_EQ(ikm->Get_Newparam()->Count(), 0);
    auto ktc = kinematics->Get_Technique_common();
    auto axis = ktc->Get_Axis_info()->Items(0);
    EXPECT_EQ(axis->Get_Axis(), "km/j1/r1");
    // The text is "TRUE" in capitals, so the boolean conversion does not depend on lower case.
    EXPECT_TRUE(axis->Get_Active()->Get_Bool());
    ASSERT_EQ(axis->Get_Index()->Count(), 3);
    EXPECT_EQ(axis->Get_Index()->Items(0)->Get_Semantic(), "S");
    EXPECT_EQ(axis->Get_Index()->Items(0)->Get_Int(), 2);
    // The limits of an axis_info differ from those of a revolute joint. There, min and max carry
    // their number as text; here, each wraps a child, a float of -1 in min and a param reference
    // in max.
    EXPECT_EQ(axis->Get_Limits()->Get_Min()->Get_Float(), -1.0);
    EXPECT_EQ(axis->Get_Limits()->Get_Max()->Get_Param()->Text(), "mx");
    // The axis_info has no locked child. The getter for it does not fail; the exception comes from
    // turning the empty bool beneath it into a value. Absence therefore shows up only at the last
    // step of such a chain.
    EXPECT_THROW(axis->Get_Locked()->Get_Bool(), fmx::EVariantTypeCastError);
    EXPECT_EQ(ktc->Get_Frame_origin()->Get_Link(), "km/l1");
    EXPECT_EQ(ktc->Get_Frame_origin()->Get_Translate()->Count(), 1);
    // Both frames are of the same class, so a class check alone would not notice if both getters
    // returned the same node. Comparing the pointers does.
    EXPECT_NE(ktc->Get_Frame_origin().get(), ktc->Get_Frame_tip().get());
    EXPECT_EQ(ktc->Get_Frame_tip()->NodeClass(), &TXMLKinematics_frame_type::ClassInfo);

    auto scene = root->Get_scene()->Get_instance_kinematics_scene()->Items(0);
    auto bkm = scene->Get_Bind_kinematics_model()->Items(0);
    EXPECT_EQ(bkm->Get_Node(), "n");
    EXPECT_EQ(bkm->Get_SIDREF(), "ks/as");
    auto bja = scene->Get_Bind_joint_axis()->Items(0);
    EXPECT_EQ(bja->Get_Target(), "n/r");
    // The joint axis binding has a node named axis whose SIDREF child holds the path, while a
    // kinematics model binding, just above, has the SIDREF directly below it.
    EXPECT_EQ(bja->Get_Axis()->Get_SIDREF(), "km/j1/r1");
    EXPECT_EQ(bja->Get_Value()->Get_Float(), 45.0);
    EXPECT_EQ(scene->Get_Bind_joint_axis()->Add()->NodeClass(), &TXMLBind_joint_axis_type::ClassInfo);
}

// Effect-profile pass states are bound by the effect-profile binding; until it registers them,
// the fixtures hand the class to a host element for the tag, as those containers will.
TEST(DAERenderStates, GLES2PassStatesProgramsAndEvaluation)
{
    auto root = Load(
        Doc("<extra><technique profile=\"GLES2\"><pass sid=\"p0\"><annotate name=\"a\"><float>2</float></annotate>"
            "<states><blend_func><src value=\"SRC_ALPHA\"/><dest param=\"d\"/></blend_func><line_width value=\"2.5\"/>"
            "<polygon_offset value=\"1 2\"/><stencil_mask value=\"1000\"/><stencil_mask_separate><mask "
            "value=\"200\"/></stencil_mask_separate>"
            "<sample_coverage><value value=\"0.1\"/><invert value=\"TRUE\"/></sample_coverage><depth_test_enable "
            "param=\"p\"/>"
            "<fog_enable value=\"true\"/><front_face value=\"CCW\"/></states>"
            "<program><shader stage=\"VERTEX\"><sources entry=\"main\"><inline>a</inline><import "
            "ref=\"lib\"/><inline>b</inline></sources>"
            "<compiler platform=\"PC\"><binary><hex format=\"F\">00ff</hex></binary></compiler></shader>"
            "<bind_attribute symbol=\"pos\"><semantic>POSITION</semantic></bind_attribute>"
            "<bind_uniform symbol=\"u\"><array length=\"4294967295\"><usertype typename=\"T\"><setparam "
            "ref=\"m\"><vec3>1 2 3</vec3></setparam>"
            "</usertype></array></bind_uniform></program>"
            "<evaluate><color_target index=\"1\" mip=\"-1\"><instance_image url=\"#i\"/></color_target><color_clear "
            "index=\"0\">0 0 0 1</color_clear>"
            "<draw>FULL_SCREEN_QUAD</draw></evaluate></pass></technique></extra>"));
    auto technique = root->Get_extra()->Get_Item(0)->Get_technique()->Get_Item(0);
    // Tags a container does not bind come out as plain nodes. The registration comes before the
    // pass is looked up, because the cast on the next line needs a node of the pass class. The
    // ASSERT after it guards every later use of the pointer.
    technique->RegisterChildNode("pass", &TXMLGles2_pass_type::ClassInfo);
    auto pass = fmx::TXMLNode::CastNode<TXMLGles2_pass_type>(Find(*technique, "pass"));
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->Get_Annotate()->Items(0)->Get_Float(), 2.0);
    auto states = pass->Get_States();
    EXPECT_EQ(states->Get_Blend_func()->Get_Src()->Get_Value(), "SRC_ALPHA");
    EXPECT_EQ(states->Get_Blend_func()->Get_Dest()->Get_Param(), "d");
    EXPECT_EQ(states->Get_Line_width()->Get_Value(), 2.5);
    EXPECT_EQ(states->Get_Polygon_offset()->Get_Value(), "1 2");
    EXPECT_EQ(states->Get_Stencil_mask()->Get_Value(), 1000); // int64 here, uint8 in the separate mask
    EXPECT_EQ(states->Get_Stencil_mask_separate()->Get_Mask()->Get_Value(), 200);
    // The doubled Get_Value is no slip: sample_coverage has a child element called value, and that
    // child has an attribute also called value. The result is a single, so it is compared with
    // 0.1f and not with 0.1.
    EXPECT_EQ(states->Get_Sample_coverage()->Get_Value()->Get_Value(), 0.1f);
    EXPECT_TRUE(states->Get_Sample_coverage()->Get_Invert()->Get_Value());
    // This state has only a param attribute. Reading the value throws, yet leaves an empty value
    // attribute on the element, so a caller that wants to leave the document unchanged should test
    // with HasAttribute first. Set_Value then overwrites the empty text with lower-case "false".
    auto depthTest = states->Get_Depth_test_enable();
    EXPECT_EQ(depthTest->Get_Param(), "p");
    EXPECT_THROW(depthTest->Get_Value(), fmx::EVariantTypeCastError);
    EXPECT_TRUE(depthTest->HasAttribute("value"));
    depthTest->Set_Value(false);
    EXPECT_EQ(depthTest->GetAttribute("value").value_or(""), "false");
    EXPECT_EQ(states->Get_Front_face()->Get_Value(), "CCW");
    EXPECT_EQ(Find(*states, "fog_enable")->NodeClass(), &fmx::TXMLNode::ClassInfo); // not a GLES2 state

    auto shader = pass->Get_Program()->Get_Shader()->Items(0);
    EXPECT_EQ(shader->Get_Stage(), "VERTEX");
    auto sources = shader->Get_Sources();
    EXPECT_EQ(sources->Get_Entry(), "main");
    // An import stands between the two inline elements. The inline list gives "a" and "b" as
    // strings at 0 and 1, and the import has its own list, so the relative order of the three is
    // not visible through these getters.
    ASSERT_EQ(sources->Get_Inline()->Count(), 2);
    EXPECT_EQ(sources->Get_Inline()->Get_Item(1), "b");
    EXPECT_EQ(sources->Get_Import()->Items(0)->Get_Ref(), "lib");
    EXPECT_EQ(shader->Get_Compiler()->Items(0)->Get_Binary()->Get_Hex()->Get_Format(), "F");
    // The hex content is the element's text, four characters here, and not two decoded bytes.
    EXPECT_EQ(shader->Get_Compiler()->Items(0)->Get_Binary()->Get_Hex()->Text(), "00ff");
    auto program = pass->Get_Program();
    EXPECT_EQ(program->Get_Bind_attribute()->Items(0)->Get_Semantic(), "POSITION");
    auto array = program->Get_Bind_uniform()->Items(0)->Get_Array();
    // 4294967295 is the largest unsigned 32-bit number, so the length getter must be unsigned; a
    // signed 32-bit one could not hold it.
    EXPECT_EQ(array->Get_Length(), 4294967295u);
    auto usertype = array->Get_Usertype();
    EXPECT_EQ(usertype->Get_Typename(), "T");
    ASSERT_EQ(usertype->Count(), 1);
    EXPECT_EQ(usertype->Get_Setparam(0)->Get_Vec3(), "1 2 3");
    // The setparam holds a vec3 and no array, so this getter creates the array child, bound to its
    // class. It runs after the count and the vec3 have been checked.
    EXPECT_EQ(usertype->Get_Setparam(0)->Get_Array()->NodeClass(), &TXMLArray_::ClassInfo);

    auto evaluate = pass->Get_Evaluate();
    auto target = evaluate->Get_Color_target()->Items(0);
    EXPECT_EQ(target->Get_Index(), 1u);
    // As a 64-bit integer, -1 has all bits set, and its low 32 bits read as unsigned are
    // 4294967295. No range error is raised, so callers cannot tell a written -1 from the largest
    // index.
    EXPECT_EQ(target->Get_Mip(), 4294967295u); // a negative text by its low 32 bits
    std::shared_ptr<IXMLFx_rendertarget_type> base = target;
    EXPECT_EQ(base->Get_Instance_image()->Get_Url(), "#i");
    // The fixture sets no slice. The top of the unsigned range is written and must come back the
    // same, which would fail if the value were clamped to the signed limit on the way.
    target->Set_Slice(4294967295u);
    EXPECT_EQ(target->Get_Slice(), 4294967295u);
    EXPECT_EQ(evaluate->Get_Color_clear()->Items(0)->Text(), "0 0 0 1");
    EXPECT_EQ(evaluate->Get_Draw(), "FULL_SCREEN_QUAD");
}

TEST(DAERenderStates, CgGLSLAndGLESStatesTexturesAndPipelines)
{
    auto root = Load(Doc(
        "<extra><technique profile=\"CG\"><alpha_func><func value=\"GREATER\"/><value value=\"0.1\"/></alpha_func>"
        "<clip_plane value=\"0 1 0 0\" index=\"3\"/><clip_plane_enable value=\"1\" index=\"-1\"/><fog_density "
        "value=\"0.25\"/>"
        "<light_enable value=\"true\" index=\"2\"/><light_spot_cutoff value=\"45\" index=\"2\"/><material_shininess "
        "value=\"12.5\"/>"
        "<polygon_mode><face value=\"FRONT_AND_BACK\"/></polygon_mode><stencil_op_separate><face "
        "value=\"BACK\"/><zpass value=\"KEEP\"/></stencil_op_separate>"
        "<texture2D index=\"1\"><value><instance_image "
        "url=\"#i\"/><wrap_s>MIRROR</wrap_s><mip_max_level>300</mip_max_level>"
        "<mip_min_level>200</mip_min_level><mip_bias>0.5</mip_bias><max_anisotropy>-1</max_anisotropy></"
        "value><param>p</param></texture2D>"
        "<texture_pipeline><value sid=\"tp\"><texenv operator=\"MODULATE\"/><texcombiner><constant value=\"1 1 1 1\"/>"
        "<RGB operator=\"ADD\" scale=\"2\"><argument source=\"TEXTURE\"/><argument source=\"PRIMARY\"/></RGB><alpha "
        "scale=\"0.5\"/></texcombiner>"
        "<texenv sampler=\"s\"/></value></texture_pipeline></technique></extra>"));
    auto host = root->Get_extra()->Get_Item(0)->Get_technique()->Get_Item(0);
    // Pairs each tag with the address of the class description it should be bound to. The loop
    // below registers all of them on the host before the first lookup, so a new state in the
    // fixture needs an entry here before it can be cast.
    const std::vector<std::pair<const char*, const fmx::TXMLNodeClassInfo*>> registrations = {
        {"alpha_func", &TXMLAlpha_func::ClassInfo}, {"clip_plane", &TXMLClip_plane::ClassInfo},
        {"clip_plane_enable", &TXMLClip_plane_enable::ClassInfo}, {"fog_density", &TXMLFog_density::ClassInfo},
        {"light_enable", &TXMLLight_enable::ClassInfo}, {"light_spot_cutoff", &TXMLLight_spot_cutoff::ClassInfo},
        {"material_shininess", &TXMLMaterial_shininess::ClassInfo}, {"polygon_mode", &TXMLPolygon_mode::ClassInfo},
        {"stencil_op_separate", &TXMLStencil_op_separate::ClassInfo}, {"texture2D", &TXMLTexture2D::ClassInfo},
        {"texture_pipeline", &TXMLTexture_pipeline::ClassInfo}};
    for (const auto& [tag, cls] : registrations) host->RegisterChildNode(tag, cls);
    // Returns the node without its specific type, so each use casts it to the class registered for
    // that tag. A tag paired with the wrong class in the table would fail at that cast.
    auto get = [&](const char* tag) { return Find(*host, tag); };

    auto alpha = fmx::TXMLNode::CastNode<TXMLAlpha_func>(get("alpha_func"));
    EXPECT_EQ(alpha->Get_Func()->Get_Value(), "GREATER");
    // The widths matter for the exact comparison: 0.1f widened to double is about 0.1000000015, so
    // a getter that returned a double would not equal it.
    EXPECT_EQ(alpha->Get_Value()->Get_Value(), 0.1f); // single, not the double 0.1
    auto clip = fmx::TXMLNode::CastNode<TXMLClip_plane>(get("clip_plane"));
    EXPECT_EQ(clip->Get_Value(), "0 1 0 0");
    EXPECT_EQ(clip->Get_Index(), 3u);
    auto clipEnable = fmx::TXMLNode::CastNode<TXMLClip_plane_enable>(get("clip_plane_enable"));
    // The text "1" counts as true, like "true" and "TRUE" elsewhere. The index of -1 on the same
    // element wraps to the largest unsigned value.
    EXPECT_TRUE(clipEnable->Get_Value());
    EXPECT_EQ(clipEnable->Get_Index(), 4294967295u);
    // 0.25, and likewise 45 and 12.5 below, is exact in binary in both single and double. These
    // checks confirm the value but say nothing about the width of the getter.
    EXPECT_EQ(fmx::TXMLNode::CastNode<TXMLFog_density>(get("fog_density"))->Get_Value(), 0.25);
    EXPECT_EQ(fmx::TXMLNode::CastNode<TXMLLight_enable>(get("light_enable"))->Get_Index(), 2u);
    EXPECT_EQ(fmx::TXMLNode::CastNode<TXMLLight_spot_cutoff>(get("light_spot_cutoff"))->Get_Value(), 45.0);
    EXPECT_EQ(fmx::TXMLNode::CastNode<TXMLMaterial_shininess>(get("material_shininess"))->Get_Value(), 12.5);
    auto mode = fmx::TXMLNode::CastNode<TXMLPolygon_mode>(get("polygon_mode"));
    EXPECT_EQ(mode->Get_Face()->Get_Value(), "FRONT_AND_BACK");
    auto modeMode = mode->Get_Mode(); // absent: appended after the last child
    EXPECT_EQ(LastChild(*mode).get(), modeMode.get());
    EXPECT_EQ(modeMode->NodeClass(), &TXMLPolygon_mode_mode::ClassInfo);
    auto stencil = fmx::TXMLNode::CastNode<TXMLStencil_op_separate>(get("stencil_op_separate"));
    // The face element exists under polygon_mode too. Here it is bound to the class that belongs
    // to stencil_op_separate, so the parent decides again.
    EXPECT_EQ(stencil->Get_Face()->NodeClass(), &TXMLStencil_op_separate_face::ClassInfo);
    EXPECT_EQ(stencil->Get_Zpass()->Get_Value(), "KEEP");

    auto texture = fmx::TXMLNode::CastNode<TXMLTexture2D>(get("texture2D"));
    EXPECT_EQ(texture->Get_Index(), 1u);
    // In a texture state the param is a child element with text, whereas the GLES2 states above
    // carry it as an attribute.
    EXPECT_EQ(texture->Get_Param(), "p");
    auto sampler = texture->Get_Value();
    EXPECT_EQ(sampler->NodeClass(), &TXMLFx_sampler2D_type::ClassInfo);
    // The 2D sampler is read through the general sampler interface, so these getters hold for code
    // that knows only the base.
    std::shared_ptr<IXMLFx_sampler_type> base = sampler;
    EXPECT_EQ(base->Get_Instance_image()->Get_Url(), "#i");
    EXPECT_EQ(base->Get_Wrap_s(), "MIRROR");
    // The mip levels are 8-bit, with 255 as the highest value: 300 throws and 200 passes.
    // Anisotropy is unsigned 32-bit and takes -1 by its low bits, so two neighbouring members
    // treat unsuitable input in opposite ways.
    EXPECT_THROW(base->Get_Mip_max_level(), fmx::EVariantTypeCastError); // beyond uint8
    EXPECT_EQ(base->Get_Mip_min_level(), 200);
    EXPECT_EQ(base->Get_Mip_bias(), 0.5f);
    EXPECT_EQ(base->Get_Max_anisotropy(), 4294967295u);
    EXPECT_EQ(base->Get_Extra()->Count(), 0);

    auto pipeline = fmx::TXMLNode::CastNode<TXMLTexture_pipeline>(get("texture_pipeline"))->Get_Value();
    EXPECT_EQ(pipeline->Get_Sid(), "tp");
    // The texcombiner lies between two texenv elements. Each list takes its own tag, giving 2 and
    // 1, and item 1 of the texenvs is the last child, the one with a sampler.
    ASSERT_EQ(pipeline->Get_Texenv()->Count(), 2);
    EXPECT_EQ(pipeline->Get_Texenv()->Items(1)->Get_Sampler(), "s");
    ASSERT_EQ(pipeline->Get_Texcombiner()->Count(), 1);
    auto combiner = pipeline->Get_Texcombiner()->Items(0);
    EXPECT_EQ(combiner->Get_Constant()->Get_Value(), "1 1 1 1");
    // The RGB node is the list of its arguments and also carries operator and scale as attributes.
    // Note the capitals in the getter, which match the tag.
    auto rgb = combiner->Get_RGB();
    EXPECT_EQ(rgb->Get_Operator(), "ADD");
    EXPECT_EQ(rgb->Get_Scale(), 2.0f);
    ASSERT_EQ(rgb->Count(), 2);
    EXPECT_EQ(rgb->Get_Argument(1)->Get_Source(), "PRIMARY");
    // Insert returns the new argument, so its source can be set in the same statement. Inserting
    // at 0 moves TEXTURE to index 1 and PRIMARY to index 2, which is why the check for PRIMARY at
    // index 1 comes first.
    rgb->Insert(0)->Set_Source("FIRST");
    EXPECT_EQ(rgb->Get_Argument(0)->Get_Source(), "FIRST");
    EXPECT_EQ(combiner->Get_Alpha()->Get_Scale(), 0.5f);
    // The alpha element has a scale but no arguments, so as a list it is empty.
    EXPECT_EQ(combiner->Get_Alpha()->Count(), 0);
}

// Walks a table of container, tag and expected class, then reads a few of the same children
// through their typed getters. A tag the container does not bind must still be present, as a plain
// node.
TEST(DAEBindingTables, EachContainerBindsItsTagsAndLeavesTheRestPlain)
{
    // The sky element is not bound by technique_common and stands for an unknown child. The
    // sampler has an extra next to its two inputs, so its list length differs from its number of
    // children.
    auto root = Load(
        Doc("<library_lights><light id=\"l\"><technique_common><ambient><color>1 1 1</color></ambient>"
            "<point><color>1 0 "
            "0</color><constant_attenuation>1</constant_attenuation><linear_attenuation>0.5</linear_attenuation>"
            "<quadratic_attenuation>0</quadratic_attenuation></point>"
            "<spot><falloff_angle "
            "sid=\"fa\">45</falloff_angle><falloff_exponent>2</falloff_exponent></spot><sky/></technique_common>"
            "</light></library_lights>"
            "<library_materials><material id=\"m\"><instance_effect url=\"#e\"><setparam ref=\"r\"><sampler_states>"
            "<mip_bias>0.1</mip_bias></sampler_states><float>0.25</float><bool>1</bool></setparam></instance_effect></"
            "material></library_materials>"
            "<library_animations><animation><sampler id=\"s\" pre_behavior=\"CYCLE\"><input semantic=\"INPUT\" "
            "source=\"#t\"/>"
            "<input semantic=\"OUTPUT\" source=\"#v\"/><extra/></sampler></animation></library_animations>"));
    auto light = root->Get_library_lights()->Get_Item(0)->Get_light()->Items(0);
    auto common = light->Get_Technique_common();
    struct Case {
        std::shared_ptr<fmx::TXMLNode> Container;
        const char* Tag;
        const fmx::TXMLNodeClassInfo* Class; // the plain node when the container binds no class
    };
    // These handles are used in the table and again after the loop, so both look at the same
    // containers.
    auto point = common->Get_Point();
    auto spot = common->Get_Spot();
    auto setparam = root->Get_library_materials()
                        ->Get_Item(0)
                        ->Get_material()
                        ->Items(0)
                        ->Get_Instance_effect()
                        ->Get_Setparam()
                        ->Items(0);
    // The color tag is listed under ambient and point because each container has its own table;
    // one being right does not prove the other. To cover a new binding, add a row, with its
    // element present in the fixture, since the lookup by Find creates nothing.
    const Case cases[] = {
        {common, "ambient", &TXMLLight_type_technique_common_ambient::ClassInfo},
        {common, "point", &TXMLLight_type_technique_common_point::ClassInfo},
        {common, "spot", &TXMLLight_type_technique_common_spot::ClassInfo}, {common, "sky", &fmx::TXMLNode::ClassInfo},
        {common->Get_Ambient(), "color", &TXMLTargetable_float3_type::ClassInfo},
        {point, "color", &TXMLTargetable_float3_type::ClassInfo},
        {point, "linear_attenuation", &TXMLTargetable_float_type::ClassInfo},
        {spot, "falloff_angle", &TXMLTargetable_float_type::ClassInfo},
        {setparam, "sampler_states", &TXMLSampler_states::ClassInfo},
        {setparam, "float", &fmx::TXMLNode::ClassInfo}, // a text child
    };
    for (const auto& c : cases) {
        // Adds the tag to any failure message from this round, as the line number alone is the
        // same for all rows. The ASSERT below ends the whole test and not just the current row, so
        // rows after a missing child are not checked.
        SCOPED_TRACE(c.Tag);
        auto child = Find(*c.Container, c.Tag);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->NodeClass(), c.Class);
    }
    EXPECT_EQ(point->Get_Linear_attenuation()->Text(), "0.5");
    EXPECT_EQ(spot->Get_Falloff_angle()->Get_Sid(), "fa");
    // The float child was a plain node in the table, yet the typed getter on its parent converts
    // its text to a double. For such children the conversion belongs to the container and not to
    // the child.
    EXPECT_EQ(setparam->Get_Float(), 0.25);
    EXPECT_TRUE(setparam->Get_Bool());
    // The bias is a single, so the text 0.1 equals 0.1f here, while the setparam's own float above
    // is a double.
    EXPECT_EQ(setparam->Get_Sampler_states()->Get_Mip_bias(), 0.1f);

    // The animation sampler is the list of its inputs; other children are not items.
    auto sampler = root->Get_library_animations()->Get_Item(0)->Get_animation()->Get_Item(0)->Get_sampler()->Items(0);
    EXPECT_EQ(sampler->Get_Id(), "s");
    EXPECT_EQ(sampler->Get_Pre_behavior(), "CYCLE");
    // Three children, but only the two inputs count. Indices into Get_Input refer to this filtered
    // list, so index 1 is the OUTPUT input whatever other elements stand around it.
    ASSERT_EQ(sampler->Count(), 2);
    EXPECT_EQ(sampler->Get_Input(1)->Get_semantic(), "OUTPUT");
    EXPECT_EQ(sampler->Get_Input(1)->Get_source(), "#v");
}
