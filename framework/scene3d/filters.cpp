/*
 * Runs an image filter as a chain of shader passes on the GPU. Apply turns the input bitmap into a
 * texture, draws one full-target quad per pass into one of two alternating render targets, feeds
 * each result to the next pass, and reads the last target back into the output bitmap. Parameters
 * are named, typed records that SetupPass hands to shader variables before the draw. The current
 * context and the input textures exist only while Apply runs, so the binding helpers do nothing
 * outside it. A process-wide list, kept in registration order, finds filter classes and creates
 * filters by name.
 */
#include "framework/scene3d/filters.h"

#include <algorithm>

#include "framework/scene3d/context3d.h"
#include "framework/scene3d/shaders.h"
#include "framework/scene3d/textures.h"

namespace fmx {

namespace {

constexpr const char* FilterVertexShaderName = "filter.fvs";

// Positions pass through unchanged, so the quad must already be in clip space (-1 to 1); no matrix
// is involved.
constexpr const char* FilterVertexShaderText = R"(#version 330
in vec3 a_Position;
in vec2 a_TexCoord0;
out vec2 TEX0;
void main()
{
    TEX0 = a_TexCoord0;
    gl_Position = vec4(a_Position, 1.0);
}
)";

const char* TypeName(TFilterValueType AType)
{
    switch (AType) {
    case TFilterValueType::Float: return "Float";
    case TFilterValueType::Point: return "Point";
    case TFilterValueType::Color: return "Color";
    case TFilterValueType::Bitmap: return "Bitmap";
    }
    // Reached only by a value outside the enumerators; the result goes into error text.
    return "?";
}

bool SameVariables(const TContextShaderVariables& a, const TContextShaderVariables& b)
{
    // The four-iterator form also compares lengths, so a list that is a prefix of the other is
    // unequal. Order counts: the same variables listed differently do not match.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.Name == y.Name && x.Kind == y.Kind && x.Index == y.Index && x.Size == y.Size;
    });
}

bool SameSources(const std::vector<TContextShaderSource>& a, const std::vector<TContextShaderSource>& b)
{
    // Code is compared byte for byte, including the terminating zero that ShaderSource appends, so
    // both sides must have been built the same way to match.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.Arch == y.Arch && x.Code == y.Code && SameVariables(x.Variables, y.Variables);
    });
}

struct TRegisteredFilter {
    std::string Category;
    // Not owned: the class record must outlive its entry. Records from FilterClassOf are static
    // and meet this.
    const TFilterClass* Class;
};

std::vector<TRegisteredFilter>& FilterRegistry()
{
    // Constructed on the first call, so a registration made during another file's static
    // initialisation still finds a live list.
    static std::vector<TRegisteredFilter> registry;
    return registry;
}

#pragma pack(push, 1)
// Five 4-byte floats without padding: the position takes bytes 0 to 11 and U starts at 12, the
// offset that the vertex declaration in Apply gives for TexCoord0.
struct TQuadVertex {
    float X, Y, Z, U, V;
};
#pragma pack(pop)
static_assert(sizeof(TQuadVertex) == 20);

} // namespace

// ---------------------------------------------------------------- values

TFilterValueRec TFilterValueRec::Float(std::string AName, std::string ADesc, Single ADefault, Single AMin, Single AMax)
{
    TFilterValueRec r;
    r.Name = std::move(AName);
    r.Desc = std::move(ADesc);
    r.ValueType = TFilterValueType::Float;
    // The current value starts equal to the default; later setters change only Value, so Default
    // remains available for a reset.
    r.Value.Float = r.Default.Float = ADefault;
    r.Min.Float = AMin;
    r.Max.Float = AMax;
    return r;
}

TFilterValueRec TFilterValueRec::Point(
    std::string AName, std::string ADesc, TPointF ADefault, TPointF AMin, TPointF AMax)
{
    TFilterValueRec r;
    r.Name = std::move(AName);
    r.Desc = std::move(ADesc);
    r.ValueType = TFilterValueType::Point;
    r.Value.Point = r.Default.Point = ADefault;
    r.Min.Point = AMin;
    r.Max.Point = AMax;
    return r;
}

TFilterValueRec TFilterValueRec::Color(std::string AName, std::string ADesc, TAlphaColor ADefault)
{
    TFilterValueRec r;
    r.Name = std::move(AName);
    r.Desc = std::move(ADesc);
    r.ValueType = TFilterValueType::Color;
    // Min and Max stay at their zero initial values; a colour has no range here.
    r.Value.Color = r.Default.Color = ADefault;
    return r;
}

TFilterValueRec TFilterValueRec::Bitmap(std::string AName, std::string ADesc)
{
    TFilterValueRec r;
    r.Name = std::move(AName);
    r.Desc = std::move(ADesc);
    r.ValueType = TFilterValueType::Bitmap;
    return r;
}

// ---------------------------------------------------------------- filter

// One render target: the texture and the context that draws into it (freed first).
struct TFilter::TRenderTarget {
    std::unique_ptr<TTexture> Texture;
    std::unique_ptr<TContext3D> Context;
    // Reverse member destruction would also free the context first; the explicit reset keeps that
    // order even if the members are rearranged.
    ~TRenderTarget() { Context.reset(); }
};

TFilter::TFilter(TFilterRec AAttr) : FAttr(std::move(AAttr)) { }

// Defined here because the unique_ptr members need the complete TTexture and TRenderTarget types,
// which the header only declares.
TFilter::~TFilter() = default;

TContextShader* TFilter::PassShader(int32_t APass) const
{
    // The sign is tested before the cast, since -1 would otherwise become a huge index. A pass
    // with no entry in FShaders gives null.
    return APass >= 0 && static_cast<size_t>(APass) < FShaders.size() ? FShaders[static_cast<size_t>(APass)] : nullptr;
}

TFilterValueRec& TFilter::Find(const std::string& AName, TFilterValueType AType)
{
    // Casting const away is valid because this overload is called on a non-const filter, whose
    // values are themselves non-const.
    return const_cast<TFilterValueRec&>(static_cast<const TFilter*>(this)->Find(AName, AType));
}

const TFilterValueRec& TFilter::Find(const std::string& AName, TFilterValueType AType) const
{
    for (const TFilterValueRec& v : FAttr.Values) {
        if (v.Name != AName) continue;
        // The first record with the name decides: a type mismatch throws at once instead of
        // searching on for a later record of the same name.
        if (v.ValueType != AType)
            throw EFilterException(Format("filter value \"%s\" of %s is a %s value, not a %s value",
                {AName, FAttr.Name, TypeName(v.ValueType), TypeName(AType)}));
        return v;
    }
    throw EFilterException(Format("filter %s has no value \"%s\"", {FAttr.Name, AName}));
}

Single TFilter::ValuesAsFloat(const std::string& AName) const
{
    return Find(AName, TFilterValueType::Float).Value.Float;
}
void TFilter::SetValuesAsFloat(const std::string& AName, Single AValue)
{
    // Stored as given: Min and Max are not applied here, so a caller that wants the range kept
    // must clamp first.
    Find(AName, TFilterValueType::Float).Value.Float = AValue;
}
TPointF TFilter::ValuesAsPoint(const std::string& AName) const
{
    return Find(AName, TFilterValueType::Point).Value.Point;
}
void TFilter::SetValuesAsPoint(const std::string& AName, TPointF AValue)
{
    Find(AName, TFilterValueType::Point).Value.Point = AValue;
}
TAlphaColor TFilter::ValuesAsColor(const std::string& AName) const
{
    return Find(AName, TFilterValueType::Color).Value.Color;
}
void TFilter::SetValuesAsColor(const std::string& AName, TAlphaColor AValue)
{
    Find(AName, TFilterValueType::Color).Value.Color = AValue;
}
TBitmap* TFilter::ValuesAsBitmap(const std::string& AName) const
{
    return Find(AName, TFilterValueType::Bitmap).Value.Bitmap;
}
void TFilter::SetValuesAsBitmap(const std::string& AName, TBitmap* AValue)
{
    // Only the pointer is stored; the pixels are read when Apply builds the value textures, so
    // changes made to the bitmap before then are seen.
    Find(AName, TFilterValueType::Bitmap).Value.Bitmap = AValue;
}

TContextShader* TFilter::FilterVertexShader()
{
    // The shader manager is asked on each call, so the shader is registered again only if the
    // manager no longer has it.
    if (TContextShader* s = TShaderManager::GetShader(FilterVertexShaderName)) return s;
    std::vector<TContextShaderSource> sources;
    sources.push_back(ShaderSource(TContextShaderArch::GLSL, FilterVertexShaderText, {}));
    return TShaderManager::RegisterShaderFromData(
        FilterVertexShaderName, TContextShaderKind::VertexShader, "", std::move(sources));
}

TContextShaderSource TFilter::ShaderSource(
    TContextShaderArch AArch, const std::string& AText, TContextShaderVariables AVariables)
{
    // The text "abc" becomes four bytes: its three characters and the zero.
    std::vector<uint8_t> code(AText.begin(), AText.end());
    code.push_back(0);
    return TContextShaderSource(AArch, std::move(code), std::move(AVariables));
}

TContextShader* TFilter::RegisterPixelShader(const std::string& AName, std::vector<TContextShaderSource> ASources)
{
    TContextShader* known = TShaderManager::GetShader(AName);
    // Name, kind and sources must all agree to reuse the shader; a changed source or another kind
    // under the same name is registered anew.
    if (known && known->GetKind() == TContextShaderKind::PixelShader && SameSources(known->GetSources(), ASources))
        return known;
    return TShaderManager::RegisterShaderFromData(AName, TContextShaderKind::PixelShader, "", std::move(ASources));
}

void TFilter::OutputSizeFor(int32_t AInputWidth, int32_t AInputHeight, int32_t& AWidth, int32_t& AHeight)
{
    // The input size is remembered as well as used, because SetupPass divides points by it. Apply
    // calls this again with the real input, so an earlier size query does not affect a run.
    FInputWidth = AInputWidth;
    FInputHeight = AInputHeight;
    // The outputs are preset to the input size, so a hook that changes one dimension, or neither,
    // still leaves a complete size.
    AWidth = AInputWidth;
    AHeight = AInputHeight;
    ComputeOutputSize(AWidth, AHeight);
}

void TFilter::ComputeOutputSize(int32_t&, int32_t&) { }

void TFilter::BindPassShaders(int32_t APass)
{
    if (FContext) FContext->SetShaders(FilterVertexShader(), PassShader(APass));
}

void TFilter::SetShaderVariable(const std::string& AName, Single AX, Single AY, Single AZ, Single AW)
{
    if (!FContext) return;
    // The four numbers travel as one vector, hence the count of 1.
    const TVector3D v(AX, AY, AZ, AW);
    FContext->SetShaderVariable(AName, &v, 1);
}

void TFilter::SetShaderVariable(const std::string& AName, TTexture* ATexture)
{
    if (FContext && ATexture) FContext->SetShaderVariable(AName, ATexture);
}

void TFilter::SetupPass(int32_t APass)
{
    // Binding comes first because the variable calls name no shader: they address whichever pair
    // is bound on the context.
    BindPassShaders(APass);
    // A size of 0 is replaced by 1 so that the point division stays defined.
    const Single w = FInputWidth > 0 ? static_cast<Single>(FInputWidth) : 1.0f;
    const Single h = FInputHeight > 0 ? static_cast<Single>(FInputHeight) : 1.0f;
    for (const TFilterValueRec& v : FAttr.Values) {
        switch (v.ValueType) {
        case TFilterValueType::Float:
            SetShaderVariable(v.Name, v.Value.Float, v.Value.Float, v.Value.Float, v.Value.Float);
            break;
        // With a 200x100 input, the point (50, 25) becomes (0.25, 0.25, 0, 0). Its y still counts
        // from the top, while TEX0 counts from the bottom, so a shader comparing the two must
        // invert one of them.
        case TFilterValueType::Point: SetShaderVariable(v.Name, v.Value.Point.X / w, v.Value.Point.Y / h); break;
        case TFilterValueType::Color: {
            const TAlphaColorRec c(v.Value.Color);
            // Red, green, blue and alpha go to x, y, z and w; a channel of 128 becomes about
            // 0.502. Colour is not multiplied by alpha here.
            SetShaderVariable(v.Name, c.R / 255.0f, c.G / 255.0f, c.B / 255.0f, c.A / 255.0f);
            break;
        }
        case TFilterValueType::Bitmap:
            // Apply made one texture for each bitmap parameter, stored under the parameter's name.
            for (auto& [name, texture] : FValueTextures)
                if (name == v.Name) SetShaderVariable(v.Name, texture.get());
            break;
        }
    }
}

std::unique_ptr<TTexture> TFilter::MakeTexture(const TBitmap* ABitmap) const
{
    // A missing or empty image samples as one transparent black pixel.
    TBitmap image(1, 1);
    if (ABitmap && !ABitmap->IsEmpty()) image = *ABitmap;
    // Bitmaps keep their top row first; textures here keep the bottom row first.
    image.FlipVertical();
    auto texture = std::make_unique<TTexture>();
    texture->SetSize(image.Width(), image.Height());
    texture->SetPixelFormat(TPixelFormat::BGRA);
    const TTextureFilter filter = FAntiAlise ? TTextureFilter::Linear : TTextureFilter::Nearest;
    texture->SetMinFilter(filter);
    texture->SetMagFilter(filter);
    texture->Initialize();
    TBitmapData data;
    // The pitch goes along because rows may be longer than their pixels. Unmapping follows the
    // upload, which reads the mapped memory; if mapping fails, the texture is returned without an
    // upload.
    if (image.Map(TMapAccess::Read, data)) {
        texture->UpdateTexture(data.Data, data.Pitch);
        image.Unmap(data);
    }
    return texture;
}

TFilter::TRenderTarget& TFilter::Target(int32_t AIndex, int32_t AWidth, int32_t AHeight)
{
    std::unique_ptr<TRenderTarget>& slot = FTargets[AIndex];
    // A target of the right size is kept across passes and across Apply calls, which saves
    // creating a texture and context each time.
    if (slot && slot->Texture->GetWidth() == AWidth && slot->Texture->GetHeight() == AHeight) return *slot;
    // The old target is released before its replacement is made, so the two never coexist, and a
    // failure below leaves the slot empty rather than holding a wrong size.
    slot.reset();
    auto target = std::make_unique<TRenderTarget>();
    target->Texture = std::make_unique<TTexture>();
    target->Texture->SetSize(AWidth, AHeight);
    target->Texture->SetPixelFormat(TPixelFormat::BGRA);
    target->Texture->SetStyle({TTextureStyle::RenderTarget});
    // A later pass samples this target as its input.
    const TTextureFilter filter = FAntiAlise ? TTextureFilter::Linear : TTextureFilter::Nearest;
    target->Texture->SetMinFilter(filter);
    target->Texture->SetMagFilter(filter);
    target->Context = TContextManager::CreateFromTexture(target->Texture.get(), TMultisample::None, false);
    if (!target->Context) throw EFilterException(Format("filter %s cannot make its render target", {FAttr.Name}));
    slot = std::move(target);
    return *slot;
}

void TFilter::Apply()
{
    // Emptied first, so an early return or an exception leaves no result from a previous run.
    FOutput.SetSize(0, 0);
    if (!FInput || FInput->IsEmpty()) return;
    const TContext3DClass* cls = TContextManager::DefaultContextClass();
    if (!cls || !cls->Valid())
        throw EFilterException(Format("filter %s cannot run without a valid 3D context class", {FAttr.Name}));

    int32_t width = 0, height = 0;
    OutputSizeFor(FInput->Width(), FInput->Height(), width, height);
    if (width <= 0 || height <= 0) return;
    const int32_t maxSize = cls->MaxTextureSize();
    // A reported maximum of 0 sets no limit. With a maximum of 4096, a 5000x100 output throws even
    // though only its width is too large.
    if (maxSize > 0 && (width > maxSize || height > maxSize))
        throw EFilterException(Format(
            "filter %s output size %dx%d exceeds the maximum texture size %d", {FAttr.Name, width, height, maxSize}));

    // Cleans up on every exit, exceptions included. It is declared before the textures are made so
    // that a failure while making them is covered too; the render targets are kept for the next
    // run.
    struct TScope {
        TFilter* F;
        ~TScope()
        {
            F->FContext = nullptr;
            F->FInputTexture.reset();
            F->FValueTextures.clear();
        }
    } scope{this};
    FInputTexture = MakeTexture(FInput);
    // Unset bitmaps get a texture as well, so their samplers are still given an image. All passes
    // share these textures.
    for (const TFilterValueRec& v : FAttr.Values)
        if (v.ValueType == TFilterValueType::Bitmap) FValueTextures.emplace_back(v.Name, MakeTexture(v.Value.Bitmap));

    // Corners run counter-clockwise from the bottom left, each with x, y, z and then u, v;
    // clip-space -1 to 1 maps to texture 0 to 1.
    static const TQuadVertex quad[4] = {{-1, -1, 0, 0, 0}, {1, -1, 0, 1, 0}, {1, 1, 0, 1, 1}, {-1, 1, 0, 0, 1}};
    // Two triangles that share the diagonal from corner 0 to corner 2.
    static const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    static const TVertexDeclaration declaration = {{TVertexFormat::Vertex, 0}, {TVertexFormat::TexCoord0, 12}};

    TTexture* passInput = FInputTexture.get();
    TContext3D* last = nullptr;
    for (int32_t pass = 0; pass < FPassCount; ++pass) {
        // Even passes draw into target 0 and odd ones into target 1, so a pass never samples the
        // texture it is drawing into. With three passes the order is 0, 1, 0; a single-pass filter
        // creates only target 0.
        TRenderTarget& target = Target(pass % 2, width, height);
        TContext3D& context = *target.Context;
        if (!context.BeginScene())
            throw EFilterException(Format("filter %s cannot begin drawing pass %d", {FAttr.Name, pass}));
        // Declared only after a successful begin, so a failed one is not matched by an end. It
        // runs at the end of each iteration, closing this scene before the next pass samples its
        // texture, and also when SetupPass throws.
        struct TSceneEnd {
            TContext3D& C;
            TFilter* F;
            ~TSceneEnd()
            {
                F->FContext = nullptr;
                C.EndScene();
            }
        } sceneEnd{context, this};
        // The context may be reused from an earlier run, so the states are set for each pass. With
        // blending off, the shader's colour and alpha replace the target's pixels instead of
        // mixing with them.
        for (TContextState s : {TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csAlphaBlendOff,
                 TContextState::csStencilOff, TContextState::csScissorOff, TContextState::csAllFace,
                 TContextState::csColorWriteOn})
            context.SetContextState(s);
        context.Clear({TClearTarget::Color}, TAlphaColors::Null, 1.0f, 0);
        // Must precede SetupPass, whose binding and variable helpers do nothing while the context
        // is null.
        FContext = &context;
        SetupPass(pass);
        // Set after SetupPass so that it wins over anything assigned to this name there. From the
        // second pass on it is the previous pass's result, while InputTexture still returns the
        // original image.
        SetShaderVariable("Input", passInput);
        // No material is passed; the shaders are those SetupPass has bound.
        context.DrawPrimitives(TPrimitivesKind::Triangles, quad, indices, declaration, sizeof(TQuadVertex), 4,
            sizeof(uint16_t), 6, nullptr, 1.0f);
        passInput = target.Texture.get();
        last = &context;
    }
    // With a pass count of 0 nothing was drawn and the output stays empty.
    if (!last) return;
    FOutput.SetSize(width, height);
    // The read-back delivers rows top first, which undoes the bottom-first order used for
    // textures, so the output is upright like the input.
    last->CopyToBitmap(FOutput, TRectF(0, 0, static_cast<Single>(width), static_cast<Single>(height)));
}

// ---------------------------------------------------------------- manager

void TFilterManager::RegisterFilter(const std::string& ACategory, const TFilterClass* AFilter)
{
    // Null is ignored. Registering a class twice lists it twice.
    if (AFilter) FilterRegistry().push_back({ACategory, AFilter});
}

void TFilterManager::UnInitialize() { FilterRegistry().clear(); }

std::vector<std::string> TFilterManager::Categories()
{
    std::vector<std::string> result;
    // Categories appear in order of first registration: entries in A, B, A give A, B.
    for (const TRegisteredFilter& r : FilterRegistry())
        if (std::find(result.begin(), result.end(), r.Category) == result.end()) result.push_back(r.Category);
    return result;
}

std::vector<const TFilterClass*> TFilterManager::FiltersInCategory(const std::string& ACategory)
{
    std::vector<const TFilterClass*> result;
    for (const TRegisteredFilter& r : FilterRegistry())
        if (r.Category == ACategory) result.push_back(r.Class);
    return result;
}

const TFilterClass* TFilterManager::FilterClassByName(const std::string& AName)
{
    // Matches the name in the filter's attributes, not ClassName. The attribute record is built
    // anew for each entry tested, and entries without an attribute function are skipped.
    for (const TRegisteredFilter& r : FilterRegistry())
        if (r.Class->FilterAttr && r.Class->FilterAttr().Name == AName) return r.Class;
    return nullptr;
}

std::unique_ptr<TFilter> TFilterManager::FilterByName(const std::string& AName)
{
    const TFilterClass* cls = FilterClassByName(AName);
    // A class registered without a creation function also gives null, so callers must check the
    // result even for a name that is registered.
    return cls && cls->Create ? cls->Create() : nullptr;
}

} // namespace fmx
