/*
 * Keeps a material source's bitmap pool, render pass inputs, shader text and behaviours in step
 * with the material it creates. The material decides which texture slots it allows;
 * RegisterDefaultBitmaps adds or drops pool entries to match, RebuildTexturePool copies the pool
 * into the material's texture list and marks it dirty, and UploadBitmaps sends the pixels once a
 * context is available. The switches for texture 0 and shadows reach the material before the slots
 * are worked out again. Passes are held as plain pointers in FInputs, so Notification has to clear
 * them when one is removed.
 */
#include "framework/graphics/bitmap.h"
#include "framework/ui/messaging.h"
#include "lib/context/context.h"
#include "lib/materials/default_material.h"
#include "lib/scene/model_link.h"

namespace vantrel {

namespace {

// A pool of 15 entries takes one more; at 16 AddBitmap throws. The default slots alone can need
// 15, seven fixed ones and eight shadow maps, so a new default slot has to be weighed against this
// limit.
constexpr int MaxPoolBitmaps = 16;

} // namespace

// Reaches the sources through the subscription each makes in its constructor, which answers with
// DoContextReset.
void BroadcastContextReset()
{
    fmx::TMessageManager::DefaultManager().SendMessage(nullptr, fmx::TContextResetMessage());
}

// Delegates with a factory for the plain TVantrelDefaultMaterial; the other constructor lets a
// caller have a derived material built instead.
TVantrelDefaultMaterialSource::TVantrelDefaultMaterialSource(fmx::TComponent* AOwner)
    : TVantrelDefaultMaterialSource(AOwner,
          [](TVantrelDefaultMaterialSource* ASource) { return std::make_unique<TVantrelDefaultMaterial>(ASource); })
{ }

TVantrelDefaultMaterialSource::TVantrelDefaultMaterialSource(fmx::TComponent* AOwner, TMaterialFactory AFactory)
    : fmx::TMaterialSource(AOwner), FFactory(std::move(AFactory))
{
    CreateBitmapPool();
    // During loading the properties are not final yet, so the slots wait for Loaded().
    if (!HasState(fmx::csLoading)) RefreshDefaultBitmaps();
    // The handler captures this, so the id is kept for the destructor to unsubscribe with.
    FContextResetOvrId = fmx::TMessageManager::DefaultManager().SubscribeToMessage<fmx::TContextResetMessage>(
        [this](const fmx::TObject*, const fmx::TMessageBase&) { DoContextReset(); });
}

// FDestroying goes first so that GetBehaviours answers null from here on. Unsubscribing comes
// before the pool is released, or a reset message could run the handler on a half-dismantled
// source.
TVantrelDefaultMaterialSource::~TVantrelDefaultMaterialSource()
{
    FDestroying = true;
    fmx::TMessageManager::DefaultManager().Unsubscribe(FContextResetOvrId);
    FContextResetOvrId = -1;
    FBitmaps.reset();
    FInputs.clear();
}

// The factory's result is used without a test, so it must not be null. Initialize runs here,
// before the material is handed out.
std::unique_ptr<fmx::TMaterial> TVantrelDefaultMaterialSource::CreateMaterial()
{
    std::unique_ptr<TVantrelDefaultMaterial> m = FFactory(this);
    m->Initialize();
    return m;
}

// The unchecked cast relies on CreateMaterial building only TVantrelDefaultMaterial or a type
// derived from it. Code that may meet a missing material uses dynamic_cast and a null test
// instead.
TVantrelDefaultMaterial* TVantrelDefaultMaterialSource::Material()
{
    return static_cast<TVantrelDefaultMaterial*>(GetMaterial());
}

// 0, 1 and 2 select X, Y and Z; any other index, negative ones included, reads W.
float TVantrelDefaultMaterialSource::GetDisplacementComponent(int AIndex)
{
    const fmx::TVector3D d = GetDisplacement();
    switch (AIndex) {
    case 0: return d.X;
    case 1: return d.Y;
    case 2: return d.Z;
    default: return d.W;
    }
}

void TVantrelDefaultMaterialSource::SetDisplacementComponent(int AIndex, float AValue)
{
    fmx::TVector3D d = GetDisplacement();
    switch (AIndex) {
    case 0: d.X = AValue; break;
    case 1: d.Y = AValue; break;
    case 2: d.Z = AValue; break;
    default: d.W = AValue; break;
    }
    SetDisplacement(d);
}

// Makes up for the slot refresh the constructor skips while loading, now that the base class has
// finished its own Loaded step.
void TVantrelDefaultMaterialSource::Loaded()
{
    fmx::TMaterialSource::Loaded();
    RefreshDefaultBitmaps();
}

void TVantrelDefaultMaterialSource::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    fmx::TMaterialSource::Notification(AComponent, AOperation);
    if (AOperation != fmx::opRemove) return;
    // This forwarding is how a behaviour item learns that its behaviour is going away. The cast
    // also yields null when there is no material, so that case falls through.
    if (auto* m = dynamic_cast<TVantrelDefaultMaterial*>(GetMaterial()); m && m->Behaviours())
        m->Behaviours()->Notification(AComponent, AOperation);
    // The cast depends on the component's dynamic type, so the removal notice has to arrive before
    // the derived part of the pass is destroyed. One pass may serve several inputs, hence separate
    // tests rather than an else chain.
    auto* pass = dynamic_cast<IVantrelRenderPassController*>(AComponent);
    if (!pass) return;
    if (GetDepthPass() == pass) SetDepthPass(nullptr);
    if (GetReflectionPass() == pass) SetReflectionPass(nullptr);
    if (GetRefractionPass() == pass) SetRefractionPass(nullptr);
    if (GetEnvironmentPass() == pass) SetEnvironmentPass(nullptr);
    if (GetShadowMapPass(0) == pass) SetShadowMapPass(0, nullptr);
}

// ---------------------------------------------------------------- forwarding with side effects

void TVantrelDefaultMaterialSource::SetUseTexture0(bool AValue)
{
    // The material has to hold the new value before UpdateDefaultBitmaps runs; the same order
    // applies in the two setters below.
    Material()->SetUseTexture0(AValue);
    UpdateDefaultBitmaps();
}

void TVantrelDefaultMaterialSource::SetShadows(bool AValue)
{
    Material()->SetShadows(AValue);
    UpdateDefaultBitmaps();
}

void TVantrelDefaultMaterialSource::SetShadowMethod(TVantrelShadowMethod AValue)
{
    Material()->SetShadowMethod(AValue);
    UpdateDefaultBitmaps();
}

// ---------------------------------------------------------------- inputs

IVantrelRenderPassController* TVantrelDefaultMaterialSource::GetInput(const std::string& AKey) const
{
    // A key that was never set and a key set to null both give null, so callers cannot tell them
    // apart.
    const auto it = FInputs.find(AKey);
    return it == FInputs.end() ? nullptr : it->second;
}

void TVantrelDefaultMaterialSource::SetInput(const std::string& AKey, IVantrelRenderPassController* APass)
{
    FInputs[AKey] = APass;
}

// Besides storing the pass, this switches the material's depth mapping on or off, so clearing a
// removed pass in Notification also turns depth mapping off.
void TVantrelDefaultMaterialSource::SetDepthPass(IVantrelRenderPassController* APass)
{
    SetInput("DepthTexture", APass);
    Material()->SetDepthMapping(APass != nullptr);
}

// The index becomes part of the key: 2 looks up "ShadowMapTexture2", the same name
// RegisterDefaultBitmaps gives the pool entry.
IVantrelRenderPassController* TVantrelDefaultMaterialSource::GetShadowMapPass(int AIndex) const
{
    return GetInput("ShadowMapTexture" + std::to_string(AIndex));
}

void TVantrelDefaultMaterialSource::SetShadowMapPass(int AIndex, IVantrelRenderPassController* APass)
{
    SetInput("ShadowMapTexture" + std::to_string(AIndex), APass);
}

// ---------------------------------------------------------------- bitmaps

void TVantrelDefaultMaterialSource::CreateBitmapPool()
{
    // Returning early keeps the existing entries and makes the call repeatable, which SetBitmaps
    // and AddBitmap rely on. The callback may capture this because the source owns the pool.
    if (FBitmaps) return;
    FBitmaps = std::make_unique<TVantrelBitmapPool>(this);
    FBitmaps->OnUpdate = [this](TVantrelBitmapPoolEntry*) { RebuildTexturePool(); };
}

// Null leaves the current pool as it is; it does not empty it.
void TVantrelDefaultMaterialSource::SetBitmaps(const TVantrelBitmapPool* AValue)
{
    CreateBitmapPool();
    if (AValue) FBitmaps->Assign(AValue);
}

TVantrelBitmapPoolEntry* TVantrelDefaultMaterialSource::FindBitmapEntryByName(const std::string& AName) const
{
    if (FBitmaps)
        for (int i = 0; i < FBitmaps->Count(); ++i)
            if (FBitmaps->Entry(i)->GetName() == AName) return FBitmaps->Entry(i);
    return nullptr;
}

TVantrelTextureBitmap* TVantrelDefaultMaterialSource::FindBitmapByName(const std::string& AName) const
{
    TVantrelBitmapPoolEntry* e = FindBitmapEntryByName(AName);
    return e ? e->GetBitmap() : nullptr;
}

// A missing bitmap throws at run time but gives null in the designer, so callers still have to
// handle null.
TVantrelTextureBitmap* TVantrelDefaultMaterialSource::BitmapOrFail(const std::string& AName)
{
    if (TVantrelTextureBitmap* b = FindBitmapByName(AName)) return b;
    if (Designing()) return nullptr;
    throw EVantrelMaterialException(AName + " not activated in material");
}

// A missing slot is created on demand, but only for a non-null bitmap. The allowance is updated
// first because RegisterDefaultBitmaps reads it; if the material still does not allow Texture0, no
// entry appears and the bitmap is ignored.
void TVantrelDefaultMaterialSource::SetTexture(const fmx::TBitmap* AValue)
{
    TVantrelBitmapPoolEntry* e = FindBitmapEntryByName("Texture0");
    if (!e && AValue) {
        Material()->UpdateTextureAllowance();
        RegisterDefaultBitmaps();
        e = FindBitmapEntryByName("Texture0");
    }
    if (e) e->SetBitmap(AValue);
}

// Unlike SetTexture, this does not create the slot: without an entry the call has no effect.
// SetDisplacementMap behaves the same way.
void TVantrelDefaultMaterialSource::SetNormalMap(const fmx::TBitmap* AValue)
{
    if (TVantrelBitmapPoolEntry* e = FindBitmapEntryByName("NormalMapTexture")) e->SetBitmap(AValue);
}

void TVantrelDefaultMaterialSource::SetDisplacementMap(const fmx::TBitmap* AValue)
{
    if (TVantrelBitmapPoolEntry* e = FindBitmapEntryByName("DisplacementMapTexture")) e->SetBitmap(AValue);
}

// AIndex is a position in the pool and must lie between 0 and Count() - 1; the pool must exist.
fmx::TPointF TVantrelDefaultMaterialSource::GetTextureTiling(int AIndex) const
{
    return FBitmaps->Entry(AIndex)->GetTiling();
}

void TVantrelDefaultMaterialSource::SetTextureTiling(int AIndex, const fmx::TPointF& AValue)
{
    FBitmaps->Entry(AIndex)->SetTiling(AValue);
    RebuildTexturePool();
}

// Adds an entry or reconfigures the one of that name. An entry of the same name and kind is
// reused, so pointers to it stay valid and only its settings are overwritten; one of another kind,
// say a 2D texture where a cube map is wanted, is removed and built anew. An empty name is refused
// because lookups go by name.
TVantrelBitmapPoolEntry* TVantrelDefaultMaterialSource::AddBitmap(const std::string& AName,
    TPixelFormatEx AInternalFormat, TPixelFormatEx AFormat, TVantrelTextureDataType ADataType, bool AIsDynamic,
    bool AIgnoreInArray, bool AProtectFormatSettings, fmx::TContextShaderKind AShaderKind,
    TVantrelTextureKind ATextureKind)
{
    CreateBitmapPool();
    if (FBitmaps->Count() >= MaxPoolBitmaps)
        throw EVantrelMaterialException(fmx::Format(
            "failed to add bitmap to pool - maximum number of textures in pool reached = %d", {MaxPoolBitmaps}));
    if (AName.empty()) throw EVantrelMaterialException("failed to add bitmap to pool - no entry name supplied!");
    TVantrelBitmapPoolEntry* e = FindBitmapEntryByName(AName);
    if (e && e->GetTextureKind() != ATextureKind) {
        RemoveBitmap(AName);
        // RemoveBitmap has deleted the entry, so the old pointer must not reach the code below.
        e = nullptr;
    }
    if (!e) {
        FBitmaps->BeginUpdate();
        e = FBitmaps->AddEntry();
        FBitmaps->EndUpdate();
        e->SetName(AName);
    }
    e->SetIsDynamic(AIsDynamic);
    e->SetIgnoreInArray(AIgnoreInArray);
    e->SetShaderKind(AShaderKind);
    e->SetPixelFormat(ATextureKind, AInternalFormat, AFormat, ADataType, AProtectFormatSettings);
    return e;
}

// Unknown names are ignored, which lets RegisterDefaultBitmaps call this for any slot that is not
// wanted.
void TVantrelDefaultMaterialSource::RemoveBitmap(const std::string& AName)
{
    TVantrelBitmapPoolEntry* e = FindBitmapEntryByName(AName);
    if (!e) return;
    // The material's texture goes first because it is found through the entry's bitmap; after the
    // pool deletes the entry, e is no longer usable.
    if (auto* m = dynamic_cast<TVantrelDefaultMaterial*>(GetMaterial()); m && m->Textures()) {
        const int i = m->Textures()->IndexOfTexture(e->GetBitmap() ? e->GetBitmap()->GetTexture() : nullptr);
        if (i >= 0) m->Textures()->Delete(i);
    }
    FBitmaps->Delete(e->Index());
}

// Brings the pool into line with what the material allows right now, so it can be run repeatedly.
// It reads the allowances but does not work them out, so UpdateTextureAllowance has to come first
// when settings have changed.
void TVantrelDefaultMaterialSource::RegisterDefaultBitmaps()
{
    auto* m = dynamic_cast<TVantrelDefaultMaterial*>(GetMaterial());
    if (!m) return;
    using F = TPixelFormatEx;
    using K = TVantrelTextureKind;
    using S = fmx::TContextShaderKind;
    const auto D = TVantrelTextureDataType::dtUnsignedByte;
    struct TSlot {
        const char* Name;
        bool Present;
        F Format;
        bool Dynamic, IgnoreInArray, Protect;
        S Stage;
        K Kind;
    };
    // The dynamic slots are those UploadBitmaps skips. Only the displacement map is bound to the
    // vertex stage, and only the environment is a cube map.
    const TSlot slots[] = {
        {"Texture0", m->AllowTexture0(), F::BGRA, false, true, false, S::PixelShader, K::Texture2D},
        // A bitmap's bytes are BGRA, for the normal map too: read as RGBA its X and Z swap.
        {"NormalMapTexture", m->AllowNormalMapTexture(), F::BGRA, false, true, true, S::PixelShader, K::Texture2D},
        {"DisplacementMapTexture", m->AllowDisplacementMapTexture(), F::RGBA, false, true, true, S::VertexShader,
            K::Texture2D},
        {"DepthTexture", m->AllowDepthTexture(), F::BGRA, true, false, true, S::PixelShader, K::Texture2D},
        {"ReflectionTexture", m->AllowReflectionTexture(), F::RGBA, true, false, true, S::PixelShader, K::Texture2D},
        {"RefractionTexture", m->AllowRefractionTexture(), F::RGBA, true, false, true, S::PixelShader, K::Texture2D},
        {"EnvironmentTexture", m->AllowEnvironmentTexture(), F::RGBA, true, false, true, S::PixelShader, K::CubeMap},
    };
    for (const TSlot& s : slots) {
        if (s.Present)
            AddBitmap(s.Name, F::RGBA8, s.Format, D, s.Dynamic, s.IgnoreInArray, s.Protect, s.Stage, s.Kind);
        else
            RemoveBitmap(s.Name);
    }
    // All eight names are visited even if fewer are in use, so a lowered count drops the surplus:
    // with ShadowMapSlotCount() at 3, maps 0 to 2 are added and 3 to 7 removed.
    for (int i = 0; i < 8; ++i) {
        const std::string name = "ShadowMapTexture" + std::to_string(i);
        if (m->AllowShadowMapTexture() && i < ShadowMapSlotCount())
            AddBitmap(name, F::RGBA8, F::RGBA, D, true, false, true, S::PixelShader, K::Texture2D);
        else
            RemoveBitmap(name);
    }
    RebuildTexturePool();
}

void TVantrelDefaultMaterialSource::RefreshDefaultBitmaps()
{
    if (auto* m = dynamic_cast<TVantrelDefaultMaterial*>(GetMaterial())) m->UpdateTextureAllowance();
    RegisterDefaultBitmaps();
}

// Rebuilds the material's texture list from nothing, in pool order, instead of patching it.
// Without a material or texture list it returns before setting the dirty flag.
void TVantrelDefaultMaterialSource::RebuildTexturePool()
{
    auto* m = dynamic_cast<TVantrelDefaultMaterial*>(GetMaterial());
    if (!m || !m->Textures()) return;
    m->Textures()->Clear();
    FBitmapsDirty = true;
    if (FBitmaps)
        for (int i = 0; i < FBitmaps->Count(); ++i) {
            TVantrelBitmapPoolEntry* e = FBitmaps->Entry(i);
            if (e->GetBitmap()) e->GetBitmap()->UnsetTextureReference();
            m->Textures()->AddEntry()->Assign(e);
        }
    m->NotifyChanged();
}

// Without a context the dirty flag stays set, so a later call does the work; otherwise a clean
// pool costs only the first test.
void TVantrelDefaultMaterialSource::UploadBitmaps()
{
    if (!FBitmapsDirty || !FBitmaps || !TVantrelContext::IsContextAvailable()) return;
    // Cleared before the loop, so that a rebuild during the uploads would set it again for the
    // next call.
    FBitmapsDirty = false;
    for (int i = 0; i < FBitmaps->Count(); ++i) {
        TVantrelBitmapPoolEntry* e = FBitmaps->Entry(i);
        TVantrelTextureBitmap* b = e->GetBitmap();
        // Only static, non-empty 2D bitmaps have pixels to send from here.
        if (e->GetIsDynamic() || !b || b->IsEmpty() || b->GetKind() != TVantrelTextureKind::Texture2D) continue;
        fmx::TTexture* t = b->GetTexture();
        t->SetMinFilter(e->GetMinMagFilter().Min);
        t->SetMagFilter(e->GetMinMagFilter().Mag);
        if (auto* vt = dynamic_cast<TVantrelTexture*>(t)) {
            vt->WrapS = e->GetWrapping().S;
            vt->WrapT = e->GetWrapping().T;
        }
        // A size change needs new storage: if a live 256 x 256 texture meets a 512 x 512 bitmap,
        // it is finalized, resized, and then initialized by the handle test below. An unchanged
        // size keeps the texture and only replaces its pixels.
        if (t->GetWidth() != b->Width() || t->GetHeight() != b->Height()) {
            if (t->GetHandle() != 0) t->Finalize();
            t->SetSize(b->Width(), b->Height());
        }
        if (t->GetHandle() == 0) t->Initialize();
        // The pitch is in bytes at four bytes a pixel, so a row of 256 pixels takes 1024.
        t->UpdateTexture(b->Bits(), b->Width() * 4);
    }
}

// ---------------------------------------------------------------- shader functions

std::vector<std::string> TVantrelDefaultMaterialSource::GetVertexShader()
{
    // The text lives in a function node among the vertex shader's globals. Without the shader or
    // that node the result is an empty list, not an error.
    TVantrelGLSLVertexShader* b = Material()->VertexShaderNode();
    auto* node = b ? b->Globals()->Functions()->FindNode<TVantrelVertexShaderFuncNode>() : nullptr;
    return node ? node->SourceCode : std::vector<std::string>{};
}

// If the node is missing the lines are dropped, yet the material is still told that it changed.
void TVantrelDefaultMaterialSource::SetVertexShader(const std::vector<std::string>& ALines)
{
    TVantrelGLSLVertexShader* b = Material()->VertexShaderNode();
    if (auto* node = b ? b->Globals()->Functions()->FindNode<TVantrelVertexShaderFuncNode>() : nullptr)
        node->SourceCode = ALines;
    Material()->NotifyChanged();
}

std::vector<std::string> TVantrelDefaultMaterialSource::GetSurfaceShader()
{
    TVantrelGLSLFragmentShader* b = Material()->FragmentShaderNode();
    auto* node = b ? b->Globals()->Functions()->FindNode<TVantrelSurfaceShaderFuncNode>() : nullptr;
    return node ? node->SourceCode : std::vector<std::string>{};
}

void TVantrelDefaultMaterialSource::SetSurfaceShader(const std::vector<std::string>& ALines)
{
    TVantrelGLSLFragmentShader* b = Material()->FragmentShaderNode();
    if (auto* node = b ? b->Globals()->Functions()->FindNode<TVantrelSurfaceShaderFuncNode>() : nullptr)
        node->SourceCode = ALines;
    Material()->NotifyChanged();
}

// ---------------------------------------------------------------- behaviours

TVantrelMaterialBehaviourCollection* TVantrelDefaultMaterialSource::GetBehaviours()
{
    // The flag is tested first so that the material is not touched during destruction. Callers
    // have to accept null.
    return FDestroying ? nullptr : Material()->Behaviours();
}

void TVantrelDefaultMaterialSource::SetBehaviours(const TVantrelMaterialBehaviourCollection* AValue)
{
    if (TVantrelMaterialBehaviourCollection* c = GetBehaviours(); c && AValue) c->Assign(AValue);
}

// Compares pointers, not names or ids, and gives -1 when nothing matches or the collection is
// unavailable.
int TVantrelDefaultMaterialSource::IndexOfMaterialBehaviour(TVantrelMaterialBehaviour* ABehaviour)
{
    TVantrelMaterialBehaviourCollection* c = GetBehaviours();
    if (!c) return -1;
    for (int i = 0; i < c->Count(); ++i)
        if (c->Item(i)->GetBehaviour() == ABehaviour) return i;
    return -1;
}

bool TVantrelDefaultMaterialSource::MaterialBehaviourAttached(TVantrelMaterialBehaviour* ABehaviour)
{
    return IndexOfMaterialBehaviour(ABehaviour) >= 0;
}

// Null and already attached behaviours are ignored, so attaching twice leaves one item. The item
// is added to the collection before SetBehaviour, which finds the material through that
// collection. Source "Mat" and behaviour "Glow" give the display name "Mat_Glow".
void TVantrelDefaultMaterialSource::AttachMaterialBehaviour(TVantrelMaterialBehaviour* ABehaviour)
{
    TVantrelMaterialBehaviourCollection* c = GetBehaviours();
    if (!c || !ABehaviour || MaterialBehaviourAttached(ABehaviour)) return;
    TVantrelMaterialBehaviourItem* item = c->AddItem();
    item->SetDisplayName(Name() + "_" + ABehaviour->Name());
    item->SetBehaviour(ABehaviour);
    // The item forgets a behaviour that is freed before the source.
    ABehaviour->FreeNotification(this);
}

void TVantrelDefaultMaterialSource::DetachMaterialBehaviour(TVantrelMaterialBehaviour* ABehaviour)
{
    const int i = IndexOfMaterialBehaviour(ABehaviour);
    if (i < 0) return;
    GetBehaviours()->Delete(i);
    // The item's block went with it: the program that had it registered must not be used again.
    Material()->UpdateShaderProgram();
}

void TVantrelDefaultMaterialSource::ClearMaterialsBehaviours()
{
    // An empty collection is left alone, which spares a needless program update.
    if (TVantrelMaterialBehaviourCollection* c = GetBehaviours(); c && c->Count() > 0) {
        c->Clear();
        Material()->UpdateShaderProgram();
    }
}

// ---------------------------------------------------------------- definitions and model

fmx::TComponent* TVantrelDefaultMaterialSource::FindModel() const
{
    // Starts at the owner, not at the source itself, and returns the nearest model up the chain.
    for (fmx::TComponent* c = Owner(); c; c = c->Owner())
        if (dynamic_cast<IVantrelSceneModel*>(c)) return c;
    return nullptr;
}

// The type is checked before anything is created, so a definition of another kind gives null and
// leaves no half-built source with the owner.
TVantrelDefaultMaterialSource* TVantrelDefaultMaterialSource::CreateFromDefinition(
    fmx::TComponent* AOwner, TCustomDef* ADef)
{
    if (!dynamic_cast<TMaterialDef*>(ADef)) return nullptr;
    auto* source = new TVantrelDefaultMaterialSource(AOwner);
    source->LoadFromDefinition(ADef);
    return source;
}

} // namespace vantrel
