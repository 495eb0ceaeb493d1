#pragma once
// X3D shapes, transforms, appearances, materials and image textures, and the nodes that are
// kept but change nothing in the model (group, scene, navigation info, background, texture
// transform, head and meta).

#include "lib/defs/texture_def.h"
#include "lib/formats/x3d/x3d_node.h"

#include <atomic>

namespace vantrel {

class TMaterialDef;
class TMaterialRefDef;
class TMeshDef;
class TVantrelX3DAppearance;
class TVantrelX3DGeometry;

class TVantrelX3DGroup : public TVantrelX3DBounded
{
public:
    using TVantrelX3DBounded::TVantrelX3DBounded;
};

class TVantrelX3DTransform : public TVantrelX3DGroup
{
public:
    TVantrelX3DTransform(
        TQd_XmlDocument* ADocument, TQd_XmlNode* AParent, const std::string& ANamespace, const std::string& AName);

    const TPoint3D& Translation() const { return FTranslation; }
    const TPoint3D& Scale() const { return FScale; }
    // Axis and angle: (x, y, z, angle in radians).
    const TVector3D& Rotation() const { return FRotation; }
    const TPoint3D& Center() const { return FCenter; }
    virtual void SetTranslation(const TPoint3D& AValue);
    virtual void SetScale(const TPoint3D& AValue);
    virtual void SetRotation(const TVector3D& AValue);
    virtual void SetCenter(const TPoint3D& AValue);

    // Row vectors: p' = p x M with M = -C x S x R x C x T.
    const TMatrix3D& GetTransformation() const { return FTransformation; }
    void SetTransformation(const TMatrix3D& AMatrix);

    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;

protected:
    void UpdateTransformation();
    static TMatrix3D Product(
        const TPoint3D& ATranslation, const TPoint3D& AScale, const TVector3D& ARotation, const TPoint3D& ACenter);

    TPoint3D FTranslation{0, 0, 0};
    TPoint3D FScale{1, 1, 1};
    TVector3D FRotation{0, 0, 1, 0};
    TPoint3D FCenter{0, 0, 0};
    TMatrix3D FTransformation = TMatrix3D::Identity();
    // Whether FTransformation is what UpdateTransformation makes of the fields (a matrix set
    // whole need not be).
    bool FFromFields = false;
};

class TVantrelX3DShape : public TVantrelX3DBounded
{
public:
    using TVantrelX3DBounded::TVantrelX3DBounded;
    // Of the node itself; a shape with USE draws its target's.
    TVantrelX3DAppearance* Appearance() const;
    TVantrelX3DGeometry* Geometry() const;
    std::string QualifiedComponentName() const override;
    // The DEF, or a new "X3D_Mesh_<n>" that becomes its DEF.
    std::string MeshId();
    // The product of the transforms above, up to the scene, the nearest first.
    TMatrix3D SceneTransformation() const;
    // ADef: the model (a mesh), a skin or an armature of a humanoid.
    TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;

    // Numbers the meshes of shapes without DEF, across loads.
    static std::atomic<int32_t> MeshCounter;
};

class TVantrelX3DMaterial : public TVantrelX3DDefinition
{
public:
    using TVantrelX3DDefinition::TVantrelX3DDefinition;
    // The format's defaults until an attribute sets them.
    TAlphaColorF DiffuseColor{0.8f, 0.8f, 0.8f, 1};
    TAlphaColorF SpecularColor{0, 0, 0, 1};
    TAlphaColorF EmissiveColor{0, 0, 0, 1};
    Single AmbientIntensity = 0.2f;
    Single Shininess = 0.2f;
    Single Transparency = 0;
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;
};

class TVantrelX3DTexture : public TVantrelX3DDefinition
{
public:
    using TVantrelX3DDefinition::TVantrelX3DDefinition;
};

class TVantrelX3DImageTexture : public TVantrelX3DTexture
{
public:
    using TVantrelX3DTexture::TVantrelX3DTexture;
    // The first three entries of "url", and all of them.
    const std::string& Url() const { return FUrl; }
    const std::string& Filename() const { return FFilename; }
    const std::string& Path() const { return FPath; }
    const std::vector<std::string>& Urls() const { return FUrls; }
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;
    // The first entry that names a regular file (beside or below the model) as the diffuse
    // texture of the material ADef; null when none does.
    TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;
    // The same for the channel AChannel of AMaterial.
    TCustomDef* AddToMaterial(TX3DCache& ACache, TMaterialDef* AMaterial, TColorChannelDef AChannel);

private:
    std::string FUrl, FFilename, FPath;
    std::vector<std::string> FUrls;
};

class TVantrelX3DTextureTransform : public TVantrelX3DNode
{
public:
    using TVantrelX3DNode::TVantrelX3DNode;
    TPointF Translation{0, 0};
    TPointF Scale{1, 1};
    Single Rotation = 0;
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;
};

class TVantrelX3DAppearance : public TVantrelX3DNode
{
public:
    using TVantrelX3DNode::TVantrelX3DNode;
    // The first "Material" child, else the first "PhysicalMaterial" (X3D 4).
    TVantrelX3DMaterial* Material() const;
    TVantrelX3DImageTexture* ImageTexture() const;
    TVantrelX3DTextureTransform* TextureTransform() const;
    // The material reference of the mesh ADef (set on it and returned); null without material.
    TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;
};

class TVantrelX3DNavigationInfo : public TVantrelX3DNode
{
public:
    using TVantrelX3DNode::TVantrelX3DNode;
    bool Headlight = false;
    double VisibilityLimit = 0;
    std::string _Type;
    TPoint3D AvatarSize{0, 0, 0};
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;
};

class TVantrelX3DScene : public TVantrelX3DNode
{
public:
    using TVantrelX3DNode::TVantrelX3DNode;
    TVantrelX3DNavigationInfo* NavigationInfo() const;
};

class TVantrelX3DBackground : public TVantrelX3DDefinition
{
public:
    using TVantrelX3DDefinition::TVantrelX3DDefinition;
    TAlphaColorF GroundColor{0, 0, 0, 0};
    TAlphaColorF SkyColor{0, 0, 0, 0};
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;
};

class TVantrelX3DMetaData : public TVantrelX3DNode
{
public:
    using TVantrelX3DNode::TVantrelX3DNode;
    std::string Name, Content;
    void LoadFromAttribute(TQd_XmlAttribute* AAttr) override;
};

class TVantrelX3DHeader : public TVantrelX3DNode
{
public:
    using TVantrelX3DNode::TVantrelX3DNode;
    TVantrelX3DMetaData* AddMetaData(const std::string& AName, const std::string& AContent);
};

} // namespace vantrel
