/*
 * Draws the base pass of a layered material with its own small GLSL program and hands out the
 * materials of the layers to draw over it. The source owns the layer collection; the material
 * keeps only a pointer to the source and reads the layers from it on each request, so edits show
 * without a rebuild. DoApply announces the material to the context, which can then ask for the
 * layer count and each layer's material by index. Layers refer to sources they do not own, and
 * removal notices clear those references.
 */
#include "lib/materials/layered_material.h"

#include <atomic>

#include "framework/scene3d/context3d.h"
#include "framework/scene3d/shaders.h"

namespace vantrel {

namespace {

// Each vec4 of _MVPMatrix acts as one row, multiplied by a dot product: with identity rows the
// point (1, 2, 3) becomes (1, 2, 3, 1). The same clip position goes to the fragment shader under a
// name that must match its input.
constexpr const char* LayeredVertex =
    "#version 430\r\n\r\n\r\n"
    "uniform vec4 _MVPMatrix[4];\r\n"
    "in vec3 a_Position;\r\n"
    "out vec4 v_WorldProjViewVertPos;\r\n"
    "void main(){\r\n"
    "  vec4 l_Position = vec4(a_Position.x, a_Position.y, a_Position.z, 1.0);\r\n"
    "  vec4 l_Result = vec4(dot(l_Position, _MVPMatrix[0]), dot(l_Position, _MVPMatrix[1]), "
    "dot(l_Position, _MVPMatrix[2]), dot(l_Position, _MVPMatrix[3]));\r\n"
    "  gl_Position = l_Result;\r\n"
    "  v_WorldProjViewVertPos = l_Result;\r\n"
    "}\r\n";

// Colour, alpha, normal and emissive start at zero for the layers to fill. o_Position holds the
// clip-space xyz before the perspective divide, with the window depth from gl_FragCoord.z in w.
// The five locations have to agree with the draw buffers in use.
constexpr const char* LayeredFragment = "#version 430\r\n\r\n\r\n"
                                        "in vec4 v_WorldProjViewVertPos;\r\n"
                                        "layout(location = 0) out vec4 o_Albedo;\r\n"
                                        "layout(location = 1) out float o_Alpha;\r\n"
                                        "layout(location = 2) out vec4 o_Position;\r\n"
                                        "layout(location = 3) out vec3 o_Normals;\r\n"
                                        "layout(location = 4) out vec3 o_Emissive;\r\n"
                                        "void main(){\r\n"
                                        "  o_Albedo = vec4(0.0, 0.0, 0.0, 0.0);\r\n"
                                        "  o_Alpha = 0.0;\r\n"
                                        "  o_Position = vec4(v_WorldProjViewVertPos.xyz, gl_FragCoord.z);\r\n"
                                        "  o_Normals = vec3(0.0, 0.0, 0.0);\r\n"
                                        "  o_Emissive = vec3(0.0, 0.0, 0.0);\r\n"
                                        "}\r\n";

// The terminating zero is part of the data, so "void" gives five bytes.
std::vector<uint8_t> Ascii(const char* AText)
{
    std::vector<uint8_t> v(AText, AText + std::char_traits<char>::length(AText));
    v.push_back(0);
    return v;
}

// The first value is 1. The counter is atomic, so materials made on different threads still get
// different program names.
int64_t NextSerial()
{
    static std::atomic<int64_t> serial{0};
    return ++serial;
}

} // namespace

// Copies the reference, not the material source, so both items then point to the same one.
void TVantrelLayeredMaterialItem::Assign(const fmx::TPersistent* ASource)
{
    if (const auto* src = dynamic_cast<const TVantrelLayeredMaterialItem*>(ASource)) {
        FName = src->FName;
        FMaterial = src->FMaterial;
        return;
    }
    fmx::TCollectionItem::Assign(ASource);
}

void TVantrelLayeredMaterialCollection::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    if (AOperation != fmx::opRemove) return;
    // The layer stays in place without a source, so the indices of the others do not shift.
    for (int i = 0; i < Count(); ++i)
        if (Item(i)->GetMaterial() == AComponent) Item(i)->SetMaterial(nullptr);
}

// ---------------------------------------------------------------- material

TVantrelLayeredMaterial::TVantrelLayeredMaterial(TVantrelLayeredMaterialSource* ASource)
    : FSource(ASource), FSerial(NextSerial())
{ }

TVantrelLayeredMaterial::~TVantrelLayeredMaterial()
{
    // The programs are this object's: nothing registered under its name outlives it.
    try {
        // The program is released while its shaders are still registered, and only if there is a
        // context to release it from. Nothing may escape a destructor, as that would end the
        // process, hence the catch.
        if (TVantrelContext::IsContextAvailable()) TVantrelContext::ReleaseProgram(FVertexShader, FPixelShader);
    } catch (...) { }
    if (FVertexShader) fmx::TShaderManager::UnregisterShader(ProgramName() + ".fvs");
    if (FPixelShader) fmx::TShaderManager::UnregisterShader(ProgramName() + ".fps");
}

std::string TVantrelLayeredMaterial::ProgramName() const { return "Layered-" + std::to_string(FSerial); }

void TVantrelLayeredMaterial::DoInitialize()
{
    // The names come from the serial, for example "Layered-1.fvs", and the destructor rebuilds
    // them to unregister; both places must use the same suffixes.
    FVertexShader =
        fmx::TShaderManager::RegisterShaderFromData(ProgramName() + ".fvs", fmx::TContextShaderKind::VertexShader, "",
            {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, Ascii(LayeredVertex),
                {fmx::TContextShaderVariable("MVPMatrix", fmx::TContextShaderVariableKind::Matrix, 0, 4)})});
    FPixelShader =
        fmx::TShaderManager::RegisterShaderFromData(ProgramName() + ".fps", fmx::TContextShaderKind::PixelShader, "",
            {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, Ascii(LayeredFragment), {})});
}

// The name has to equal the variable registered in DoInitialize, or the projection would not reach
// the vertex shader.
std::string TVantrelLayeredMaterial::GetMaterialProperty(TProperty AProperty) const
{
    return AProperty == TProperty::ShapeloomProjection ? "MVPMatrix" : std::string();
}

void TVantrelLayeredMaterial::DoApply(fmx::TContext3D& AContext)
{
    fmx::TCustomMaterial::DoApply(AContext);
    // A context of another type is not told about the layers and gets only the base class's apply
    // step.
    if (auto* c = dynamic_cast<TVantrelContext*>(&AContext)) c->SetCurrentLayeredMaterial(this);
}

int32_t TVantrelLayeredMaterial::GetMaterialsCount() const
{
    return FSource && FSource->Materials() ? FSource->Materials()->Count() : 0;
}

// The count is 0 without a source or collection, so the range test also covers those cases before
// FSource is used. The context argument is ignored.
TVantrelLayeredMaterialItem* TVantrelLayeredMaterial::GetMaterialItem(fmx::TContext3D*, int32_t AIndex) const
{
    if (AIndex < 0 || AIndex >= GetMaterialsCount()) return nullptr;
    return FSource->Materials()->Item(AIndex);
}

// Null is a normal answer, for instance for an index out of range, and the caller has to skip such
// a layer.
fmx::TMaterial* TVantrelLayeredMaterial::GetLayerMaterial(int32_t AIndex)
{
    TVantrelLayeredMaterialItem* item = GetMaterialItem(nullptr, AIndex);
    return item ? fmx::TMaterialSource::ValidMaterial(item->GetMaterial()) : nullptr;
}

// ---------------------------------------------------------------- source

TVantrelLayeredMaterialSource::TVantrelLayeredMaterialSource(fmx::TComponent* AOwner)
    : fmx::TMaterialSource(AOwner), FMaterials(std::make_unique<TVantrelLayeredMaterialCollection>(this))
{ }

// reset() sets FMaterials to null before the collection's destructor runs, so a notice arriving
// meanwhile is stopped by the test in Notification.
TVantrelLayeredMaterialSource::~TVantrelLayeredMaterialSource() { FMaterials.reset(); }

std::unique_ptr<fmx::TMaterial> TVantrelLayeredMaterialSource::CreateMaterial()
{
    auto m = std::make_unique<TVantrelLayeredMaterial>(this);
    m->Initialize();
    return m;
}

void TVantrelLayeredMaterialSource::SetMaterials(const TVantrelLayeredMaterialCollection* AValue)
{
    if (AValue) FMaterials->Assign(AValue);
}

TVantrelLayeredMaterialItem* TVantrelLayeredMaterialSource::AddLayer(
    const std::string& AName, fmx::TMaterialSource* AMaterial)
{
    // The cast holds because the collection is constructed with TVantrelLayeredMaterialItem as its
    // item class.
    auto* item = static_cast<TVantrelLayeredMaterialItem*>(FMaterials->Add());
    item->SetDisplayName(AName);
    item->SetMaterial(AMaterial);
    // Asks for the removal notice that lets Notification clear the layer's pointer.
    if (AMaterial) AMaterial->FreeNotification(this);
    return item;
}

void TVantrelLayeredMaterialSource::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    fmx::TMaterialSource::Notification(AComponent, AOperation);
    if (FMaterials) FMaterials->Notification(AComponent, AOperation);
}

} // namespace vantrel
