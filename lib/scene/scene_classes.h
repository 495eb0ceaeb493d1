#pragma once
// The one table of the unit names under which the scene classes are known in files and in
// the class registry ("Vantrel.Mesh.TVantrelMesh"), whatever the C++ namespaces, and the
// start-up registration of the scene classes.

namespace vantrel::scene_units {

inline constexpr char Control[] = "Vantrel.Control";
inline constexpr char Transform[] = "Vantrel.Transform";
inline constexpr char Segment[] = "Vantrel.Segment";
inline constexpr char Group[] = "Vantrel.Group";
inline constexpr char Light[] = "Vantrel.Light";
inline constexpr char Camera[] = "Vantrel.Camera";
inline constexpr char Mesh[] = "Vantrel.Mesh";
inline constexpr char Joint[] = "Vantrel.Joint";
inline constexpr char Armature[] = "Vantrel.Armature";
inline constexpr char Animation[] = "Vantrel.Animation";

// Classes that the segment builds by name (the mesh classes register in RegisterSceneClasses).
inline constexpr char MeshClass[] = "Vantrel.Mesh.TVantrelMesh";
inline constexpr char VertexGroupClass[] = "Vantrel.Mesh.TVantrelVertexGroup";

} // namespace vantrel::scene_units

namespace vantrel {

// Registers the control, transform, segment, group, light, camera, camera controller, mesh,
// vertex-group, joint and armature classes with the framework's class registry, then the
// animation classes; the shut-down calls the other in reverse.
void RegisterSceneClasses();
void UnregisterSceneClasses();

} // namespace vantrel
