#pragma once
// Materials: what a draw call applies to the context, and the sources that own them.

#include <functional>
#include <memory>
#include <string>

#include "framework/core/classes.h"
#include "framework/core/fmx_object.h"
#include "framework/scene3d/types3d.h"

namespace fmx {

class TContext3D;
class TContextShader;

class TMaterial
{
public:
    // Matrices the context hands to a material's shader variables, when the material names one.
    enum class TProperty : uint8_t { ShapeloomProjection, Shapeloom, ShapeloomInverseTranspose };

    TMaterial() = default;
    virtual ~TMaterial() = default;
    TMaterial(const TMaterial&) = delete;
    TMaterial& operator=(const TMaterial&) = delete;

    virtual std::string ClassName() const { return "TMaterial"; }

    // Initialises on first use (a constructor cannot reach the subclass), then DoApply.
    void Apply(TContext3D& context);
    void Reset(TContext3D& context);
    // Runs the initialisation now (once); owners call it right after construction.
    void Initialize();

    // The shader variable a matrix property goes to; empty when the material takes none.
    virtual std::string GetMaterialProperty(TProperty) const { return {}; }

    std::function<void(TMaterial*)> OnChange;
    // Tells the owner (the material source) that what the material draws has changed.
    void NotifyChanged();

protected:
    virtual void DoInitialize() { }
    virtual void DoApply(TContext3D&) { }
    virtual void DoReset(TContext3D&) { }
    virtual void DoChange() { }

private:
    bool FInitialized = false;
};

// A material built from a vertex and a pixel shader; applying it sets both on the context.
class TCustomMaterial : public TMaterial
{
public:
    std::string ClassName() const override { return "TCustomMaterial"; }
    TContextShader* GetVertexShader() const { return FVertexShader; }
    TContextShader* GetPixelShader() const { return FPixelShader; }

protected:
    void DoApply(TContext3D& context) override;

    // Not owned: shaders belong to the shader manager.
    TContextShader* FVertexShader = nullptr;
    TContextShader* FPixelShader = nullptr;
};

// One flat colour (its alpha times the draw's opacity), unlit; positions go through the
// context's model, camera and projection matrices.
class TColorMaterial : public TCustomMaterial
{
public:
    std::string ClassName() const override { return "TColorMaterial"; }
    TAlphaColor GetColor() const { return FColor; }
    void SetColor(TAlphaColor AValue);

protected:
    void DoInitialize() override;
    void DoApply(TContext3D& context) override;

private:
    TAlphaColor FColor = 0xFF000000;
};

// A component that owns one material; controls refer to the source, not to the material. As a
// framework object it may sit under a parent (which neither draws nor frees it).
class TMaterialSource : public TFmxObject
{
    FMX_CLASS_INFO(TMaterialSource, TFmxObject, "FMX.MaterialSources")
public:
    explicit TMaterialSource(TComponent* owner = nullptr) : TFmxObject(owner) { }
    ~TMaterialSource() override;

    // The owned material, created through CreateMaterial on first access.
    TMaterial* GetMaterial();
    static TMaterial* ValidMaterial(TMaterialSource* source) { return source ? source->GetMaterial() : nullptr; }

    // Called after the material reported a change; controls that use the source repaint.
    std::function<void(TMaterialSource*)> OnChange;

protected:
    virtual std::unique_ptr<TMaterial> CreateMaterial() { return nullptr; }
    virtual void DoMaterialChanged();

private:
    std::unique_ptr<TMaterial> FMaterial;
    bool FCreating = false;
};

class TColorMaterialSource : public TMaterialSource
{
    FMX_CLASS_INFO(TColorMaterialSource, TMaterialSource, "FMX.MaterialSources")
public:
    explicit TColorMaterialSource(TComponent* owner = nullptr) : TMaterialSource(owner) { }
    TAlphaColor GetColor() const { return FColor; }
    // Passed on to the material (which reports the change).
    void SetColor(TAlphaColor AValue);

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;

private:
    TAlphaColor FColor = 0xFF000000;
};

} // namespace fmx
