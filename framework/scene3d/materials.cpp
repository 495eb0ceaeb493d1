/*
 * Takes a material from creation to the draw call. A source builds its material on the first
 * GetMaterial; the material fetches its shaders on the first Apply; every Apply then sets the
 * shader pair and, for the colour material, uploads the matrix rows and the colour. Changes travel
 * the other way: a colour setter calls NotifyChanged, whose OnChange the source has pointed at its
 * own DoMaterialChanged, and that raises the source's OnChange. Shaders are looked up by name in
 * the shader manager, so colour materials share one pair.
 */
#include "framework/scene3d/materials.h"

#include "framework/scene3d/context3d.h"
#include "framework/scene3d/shaders.h"

namespace fmx {

void TMaterial::Initialize()
{
    if (!FInitialized) {
        // Raised before DoInitialize, so that an Initialize or Apply reached from inside it does
        // not start a second one.
        FInitialized = true;
        DoInitialize();
    }
}

void TMaterial::Apply(TContext3D& context)
{
    Initialize();
    DoApply(context);
}

void TMaterial::Reset(TContext3D& context) { DoReset(context); }

void TMaterial::NotifyChanged()
{
    DoChange();
    if (OnChange) OnChange(this);
}

void TCustomMaterial::DoApply(TContext3D& context) { context.SetShaders(FVertexShader, FPixelShader); }

TMaterialSource::~TMaterialSource() = default;

TMaterial* TMaterialSource::GetMaterial()
{
    // FCreating makes a GetMaterial called from within CreateMaterial return null instead of
    // recursing. When CreateMaterial returns null, as the base one does, the next call tries
    // again.
    if (!FMaterial && !FCreating) {
        FCreating = true;
        try {
            FMaterial = CreateMaterial();
        } catch (...) {
            FCreating = false;
            throw;
        }
        FCreating = false;
        // Connected after creation, so setters that CreateMaterial calls on the new material do
        // not reach the source's OnChange.
        if (FMaterial) FMaterial->OnChange = [this](TMaterial*) { DoMaterialChanged(); };
    }
    return FMaterial.get();
}

void TMaterialSource::DoMaterialChanged()
{
    if (OnChange) OnChange(this);
}

} // namespace fmx

// ---------------------------------------------------------------- colour material

namespace fmx {

namespace {

// The rows of the model-view-projection matrix go over as four vectors, so that the row-vector
// product is the same on every context, whatever it does with a matrix variable.
constexpr const char* ColorVertexText = "#version 430\n"
                                        "in vec3 a_Position;\n"
                                        "uniform vec4 _MVPRows[4];\n"
                                        "void main() {\n"
                                        "  gl_Position = a_Position.x * _MVPRows[0] + a_Position.y * _MVPRows[1] +\n"
                                        "                a_Position.z * _MVPRows[2] + _MVPRows[3];\n"
                                        "}\n";
constexpr const char* ColorPixelText = "#version 430\n"
                                       "uniform vec4 _Color;\n"
                                       "layout (location = 0) out vec4 o_Color;\n"
                                       "void main() { o_Color = _Color; }\n";

TContextShader* ColorShader(
    const char* AName, TContextShaderKind AKind, const char* AText, TContextShaderVariables AVariables)
{
    // A name that is already registered wins; the text and variables passed here are then ignored.
    if (TContextShader* known = TShaderManager::GetShader(AName)) return known;
    const std::string text(AText);
    std::vector<uint8_t> code(text.begin(), text.end());
    // The closing zero lets the bytes be read as a C string.
    code.push_back(0);
    std::vector<TContextShaderSource> sources;
    sources.emplace_back(TContextShaderArch::GLSL, std::move(code), std::move(AVariables));
    return TShaderManager::RegisterShaderFromData(AName, AKind, "", std::move(sources));
}

} // namespace

void TColorMaterial::SetColor(TAlphaColor AValue)
{
    if (AValue == FColor) return;
    FColor = AValue;
    NotifyChanged();
}

void TColorMaterial::DoInitialize()
{
    using K = TContextShaderVariableKind;
    // Registered without the underscore that the GLSL uniform carries; DoApply has to use this
    // same name. The 4 matches the four rows of the uniform array.
    FVertexShader = ColorShader("ColorMaterial.fvs", TContextShaderKind::VertexShader, ColorVertexText,
        {TContextShaderVariable("MVPRows", K::Vector, 0, 4)});
    FPixelShader = ColorShader("ColorMaterial.fps", TContextShaderKind::PixelShader, ColorPixelText,
        {TContextShaderVariable("Color", K::Vector, 0, 1)});
}

void TColorMaterial::DoApply(TContext3D& context)
{
    TCustomMaterial::DoApply(context);
    const TMatrix3D m = context.GetCurrentModelViewProjectionMatrix();
    const TVector3D rows[4] = {{m.m11, m.m12, m.m13, m.m14}, {m.m21, m.m22, m.m23, m.m24}, {m.m31, m.m32, m.m33, m.m34},
        {m.m41, m.m42, m.m43, m.m44}};
    context.SetShaderVariable("MVPRows", rows, 4);
    const TAlphaColorF c = TAlphaColorF::Create(FColor);
    // Opacity scales alpha alone: alpha 0.5 drawn at opacity 0.5 goes over as 0.25.
    const TVector3D color(c.R, c.G, c.B, c.A * context.GetCurrentOpacity());
    context.SetShaderVariable("Color", &color, 1);
}

void TColorMaterialSource::SetColor(TAlphaColor AValue)
{
    // Stored first, because GetMaterial may create the material on the next line and
    // CreateMaterial copies FColor into it.
    FColor = AValue;
    if (auto* m = dynamic_cast<TColorMaterial*>(GetMaterial())) m->SetColor(AValue);
}

std::unique_ptr<TMaterial> TColorMaterialSource::CreateMaterial()
{
    auto m = std::make_unique<TColorMaterial>();
    m->SetColor(FColor);
    return m;
}

} // namespace fmx
