/*
 * Pairs each material variant with a source component that creates it. The source hands a factory
 * to its base constructor, which keeps object creation in the base while the variant chooses the
 * material type. A material then shapes itself through virtual hooks: start values in
 * DoInitialize, defines in the node or build methods. The protected constructors that take a
 * factory let a further derived source reuse the chain with its own material, as the bump-map
 * source does with the normal-map source.
 */
#pragma once
// Ready-made configurations of the default material: vertex colour, Lambert, Phong, Blinn-Phong,
// normal map and bump map. They add no shader code: each fixes start values and defines, and the
// normal-map and bump-map sources add texture slots and properties.

#include <memory>
#include <string>

#include "lib/materials/default_material.h"

namespace vantrel {

// Colours come from the vertices, so texturing is switched off. It is the one variant here that
// works through the build methods, because it also has to remove defines and not just add them.
class TVantrelVertexColorMaterial : public TVantrelDefaultMaterial
{
public:
    using TVantrelDefaultMaterial::TVantrelDefaultMaterial;
    std::string ClassName() const override { return "TVantrelVertexColorMaterial"; }

protected:
    void DoInitialize() override;
    // The defines change after each build, so they show in the next generation.
    void BuildVertexShaderSource() override;
    void BuildFragmentShaderSource() override;
};

// Diffuse lighting with texture and without a specular part; start values are all that differ from
// the default material.
class TVantrelLambertMaterial : public TVantrelDefaultMaterial
{
public:
    using TVantrelDefaultMaterial::TVantrelDefaultMaterial;
    std::string ClassName() const override { return "TVantrelLambertMaterial"; }

protected:
    void DoInitialize() override;
};

// Starts with shading model 1, a specular part and a shininess of 50.
class TVantrelPhongMaterial : public TVantrelDefaultMaterial
{
public:
    using TVantrelDefaultMaterial::TVantrelDefaultMaterial;
    std::string ClassName() const override { return "TVantrelPhongMaterial"; }

protected:
    void DoInitialize() override;
};

// Has the same start values as the Phong variant, except for shading model 2.
class TVantrelBlinnMaterial : public TVantrelDefaultMaterial
{
public:
    using TVantrelDefaultMaterial::TVantrelDefaultMaterial;
    std::string ClassName() const override { return "TVantrelBlinnMaterial"; }

protected:
    void DoInitialize() override;
};

// Adds its defines when the shader nodes are created, so they are present before any source is
// built from those nodes.
class TVantrelNormalMapMaterial : public TVantrelDefaultMaterial
{
public:
    using TVantrelDefaultMaterial::TVantrelDefaultMaterial;
    std::string ClassName() const override { return "TVantrelNormalMapMaterial"; }

protected:
    void DoInitialize() override;
    void CreateVertexShaderNode() override;
    void CreateFragmentShaderNode() override;
    // Called once for the vertex node and once for the fragment node. An override should call the
    // base version, or the normal-map defines are lost, and must suit both shader stages.
    virtual void AddFixedDefines(TVantrelNodeBuilder& ABuilder);
};

class TVantrelBumpMapMaterial : public TVantrelNormalMapMaterial
{
public:
    using TVantrelNormalMapMaterial::TVantrelNormalMapMaterial;
    std::string ClassName() const override { return "TVantrelBumpMapMaterial"; }

protected:
    void AddFixedDefines(TVantrelNodeBuilder& ABuilder) override;
};

// ---------------------------------------------------------------- sources

template <class M> TVantrelDefaultMaterialSource::TMaterialFactory MaterialFactoryOf()
{
    // The lambda captures nothing, so it can be stored and called later without keeping other
    // objects alive. It passes the source to the material's constructor, and ownership of the new
    // material goes to the caller through the unique_ptr.
    return [](TVantrelDefaultMaterialSource* ASource) { return std::make_unique<M>(ASource); };
}

// Generates a source class that differs from its base only in the material it creates. The public
// constructor fixes the factory; the protected one passes on a factory chosen by a derived class.
// The macro already ends with a semicolon, so its uses need none.
#define VANTREL_VARIANT_SOURCE(Name, Material, Base)                                                                   \
    class Name : public Base /* NOLINT(bugprone-macro-parentheses): type names */                                      \
    {                                                                                                                  \
        FMX_CLASS_INFO(Name, Base, "Vantrel.Material")                                                                 \
    public:                                                                                                            \
        explicit Name(fmx::TComponent* AOwner = nullptr) : Base(AOwner, MaterialFactoryOf<Material>()) { }             \
                                                                                                                       \
    protected:                                                                                                         \
        Name(fmx::TComponent* AOwner, TMaterialFactory AFactory) : Base(AOwner, std::move(AFactory)) { }               \
    };

VANTREL_VARIANT_SOURCE(TVantrelVertexColorMaterialSource, TVantrelVertexColorMaterial, TVantrelDefaultMaterialSource)
VANTREL_VARIANT_SOURCE(TVantrelLambertMaterialSource, TVantrelLambertMaterial, TVantrelDefaultMaterialSource)
VANTREL_VARIANT_SOURCE(TVantrelPhongMaterialSource, TVantrelPhongMaterial, TVantrelDefaultMaterialSource)
VANTREL_VARIANT_SOURCE(TVantrelBlinnMaterialSource, TVantrelBlinnMaterial, TVantrelDefaultMaterialSource)
#undef VANTREL_VARIANT_SOURCE

class TVantrelNormalMapMaterialSource : public TVantrelDefaultMaterialSource
{
    FMX_CLASS_INFO(TVantrelNormalMapMaterialSource, TVantrelDefaultMaterialSource, "Vantrel.Material")
public:
    // Delegates to the protected constructor, so a plain normal-map source and a derived one are
    // built along the same path.
    explicit TVantrelNormalMapMaterialSource(fmx::TComponent* AOwner = nullptr)
        : TVantrelNormalMapMaterialSource(AOwner, MaterialFactoryOf<TVantrelNormalMapMaterial>())
    { }

    // The four properties share one pair of component accessors and differ only in the index: 0, 1
    // and 2 for X, Y and Z, and 3 for Dir. The getters are not const, so they cannot be called on
    // a const source.
    float GetDisplacementX() { return GetDisplacementComponent(0); }
    void SetDisplacementX(float AValue) { SetDisplacementComponent(0, AValue); }
    float GetDisplacementY() { return GetDisplacementComponent(1); }
    void SetDisplacementY(float AValue) { SetDisplacementComponent(1, AValue); }
    float GetDisplacementZ() { return GetDisplacementComponent(2); }
    void SetDisplacementZ(float AValue) { SetDisplacementComponent(2, AValue); }
    float GetDisplacementDir() { return GetDisplacementComponent(3); }
    void SetDisplacementDir(float AValue) { SetDisplacementComponent(3, AValue); }

protected:
    TVantrelNormalMapMaterialSource(fmx::TComponent* AOwner, TMaterialFactory AFactory)
        : TVantrelDefaultMaterialSource(AOwner, std::move(AFactory))
    { }
};

// Replaces the normal-map material by the bump-map one and adds a slot for the specular map.
class TVantrelBumpMapMaterialSource : public TVantrelNormalMapMaterialSource
{
    FMX_CLASS_INFO(TVantrelBumpMapMaterialSource, TVantrelNormalMapMaterialSource, "Vantrel.Material")
public:
    // There is no constructor taking a factory here, so a class derived from this one gets the
    // bump-map material.
    explicit TVantrelBumpMapMaterialSource(fmx::TComponent* AOwner = nullptr);

    // The bitmap stays the property of its pool entry; the caller must not delete it.
    TVantrelTextureBitmap* GetSpecularMap();
    void SetSpecularMap(const fmx::TBitmap* AValue);
    void RegisterDefaultBitmaps() override;
};

// Registers the variant source classes for form streaming (start-up) and removes them.
void RegisterMaterialVariantClasses();
// Both functions also cover the default material source, though it is declared in another header.
void UnregisterMaterialVariantClasses();

} // namespace vantrel
