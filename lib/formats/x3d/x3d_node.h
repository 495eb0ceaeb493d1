#pragma once
// The X3D reader's node framework: every recognised X3D element of the engine's XML tree is an
// object of a node class that takes its own attributes while the file is parsed and later adds
// what it stands for to a model definition. Also the reader's vertex cache and the text forms
// of X3D field values.

#include "framework/core/checked_reader.h"
#include "framework/core/large_block.h"
#include "lib/defs/def_utils.h"
#include "lib/defs/vertex_cache.h"
#include "lib/utils/xml_node.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantrel {

class TCustomDef;
class TControllerDef;
class TMaterialDef;
class TVantrelAssetsPackage;
class TVantrelX3DDocument;

// The vertex cache of one conversion. Besides the sources and lists of the shape at work it
// carries the package, the humanoid's controller and the guard against runaway nesting.
class TX3DCache : public TVertexCache
{
public:
    explicit TX3DCache(Cardinal ADefaultCapacity);

    // Empties vertices, indices, maps and every source; package and controller stay.
    void Clear();

    TVantrelAssetsPackage* Package() const { return FPackage; }
    void SetPackage(TVantrelAssetsPackage* AValue) { FPackage = AValue; }
    TControllerDef* Controller() const { return FController; }
    void SetController(TControllerDef* AValue) { FController = AValue; }
    Integer VertIdxOfs() const { return FVertIdxOfs; }

    // One level of the conversion walk; fails beyond the limit.
    fmx::TCheckedReader& Nesting() { return FNesting; }

    // The material made for a material node, so that nodes shared through USE make one.
    std::unordered_map<const void*, TMaterialDef*>& MaterialsByNode() { return FMaterialsByNode; }

private:
    TVantrelAssetsPackage* FPackage = nullptr; // not owned
    TControllerDef* FController = nullptr;     // not owned
    Integer FVertIdxOfs = 0;
    fmx::TCheckedReader FNesting;
    std::unordered_map<const void*, TMaterialDef*> FMaterialsByNode; // not owned
};

// An attribute's name as the nodes match it, without regard to case: compared with a
// lower-case literal where it lies, with no lower-case copy for every attribute and override.
class TX3DName
{
public:
    explicit TX3DName(std::string_view AName) : FName(AName) { }
    explicit TX3DName(const TQd_XmlNode* AAttr) : FName(AAttr->name()) { }
    // ALower: in lower case.
    bool operator==(std::string_view ALower) const
    {
        if (FName.size() != ALower.size()) return false;
        for (size_t i = 0; i < ALower.size(); ++i) {
            const char c = FName[i];
            if ((c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c) != ALower[i]) return false;
        }
        return true;
    }

private:
    std::string_view FName;
};

class TVantrelX3DNode : public TQd_XmlElement
{
public:
    TVantrelX3DNode(
        TQd_XmlDocument* ADocument, TQd_XmlNode* AParent, const std::string& ANamespace, const std::string& AName);

    std::string DEF() const { return attribute_raw("DEF"); }
    void SetDEF(const std::string& AValue) { setAttribute_raw("DEF", AValue); }
    std::string Use() const { return attribute_raw("USE"); }
    void SetUse(const std::string& AValue) { setAttribute_raw("USE", AValue); }
    // Whether the node has a USE that is not empty (what Use().empty() tells, without a copy).
    bool HasUse() const;
    // The node this one re-uses: found while parsing, else looked up now; null without USE.
    TVantrelX3DNode* UseNode() const;
    // The node whose content this one stands for: the end of its USE chain, itself without
    // USE (or when the target is missing). A chain that comes back to a node raises.
    TVantrelX3DNode* Target() const;
    virtual std::string QualifiedComponentName() const;
    Integer IncInstanceCounter() { return ++FInstanceCounter; }

    // Takes one attribute while the file is parsed. Overrides call the inherited one first.
    virtual void LoadFromAttribute(TQd_XmlAttribute* AAttr);
    // Adds what the node stands for to ADef; the base hands the walk on to the X3D children.
    virtual TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef);

    TVantrelX3DDocument* X3DDocument() const;
    // Whether the node reads the attribute of that name as a number list of its geometry (a
    // long one straight from the file's text).
    virtual bool TakesNumberList(const TX3DName& AName) const;

    // The mark every X3D node carries.
    static constexpr uint8_t ClassMark = 0x3D;

protected:
    // The base walk over the X3D children with ADef.
    void ChildrenToDefinition(TX3DCache& ACache, TCustomDef* ADef);
    // The first direct child of that exact element name and class, or null.
    template <class T> T* FindChild(const char* AName) const { return dynamic_cast<T*>(find(AName)); }

private:
    friend class TVantrelX3DDocument;
    Integer FInstanceCounter = 0;
    TVantrelX3DNode* FUseNode = nullptr; // not owned
    // The document's instancing walk: the walk that has the node on its path, the walk that
    // counted its elements, and that count.
    struct {
        uint32_t PathPass = 0;
        uint32_t DonePass = 0;
        uint64_t Total = 0;
    } FCheck;
};

// The node as an X3D node, or null: what a dynamic_cast gives, without walking the deep class
// tree of every node of a scene.
inline TVantrelX3DNode* X3DNodeOf(TQd_XmlNode* ANode)
{
    return ANode && ANode->classMark() == TVantrelX3DNode::ClassMark ? static_cast<TVantrelX3DNode*>(ANode) : nullptr;
}

// Nodes that may be named by DEF and re-used.
class TVantrelX3DDefinition : public TVantrelX3DNode
{
public:
    using TVantrelX3DNode::TVantrelX3DNode;
    std::string _Name() const { return attribute_raw("name"); }
    void Set_Name(const std::string& AValue) { setAttribute_raw("name", AValue); }
};

class TVantrelX3DChild : public TVantrelX3DDefinition
{
public:
    using TVantrelX3DDefinition::TVantrelX3DDefinition;
};

class TVantrelX3DBounded : public TVantrelX3DChild
{
public:
    using TVantrelX3DChild::TVantrelX3DChild;
};

// ---- field values. Lists split at blanks and commas; a comma is never a value.

// A list's room, once large, asked to come in huge pages: the lists of a big scene run to
// hundreds of megabytes, and a fresh process would fault once per 4 KiB as they fill.
template <class V> void AdviseRoom(V& AList)
{
    const size_t bytes = AList.capacity() * sizeof(typename V::value_type);
    if (bytes >= fmx::LargeBlockThreshold) fmx::AdviseHugePages(AList.data(), bytes);
}

// The text of an attribute as a node reads it while the file is parsed: its raw value, or the
// text of a long number list that the tree does not keep (the node holds its numbers).
std::string_view X3DText(const TQd_XmlAttribute* AAttr);
// For that long list's text, which nothing reads again: its document, to which the list readers
// below give it back as they read it; null for any other text.
TQd_XmlDocument* X3DTextRelease(const TQd_XmlAttribute* AAttr);
// The attribute's name in lower case: nodes match attribute names without regard to case.
std::string X3DLowerName(const TQd_XmlNode* AAttr);
std::string X3DLower(std::string_view AText);
// Numbers that do not read as numbers read as 0.
TSingleArray X3DFloats(std::string_view AText);
// Index lists: a token that is no integer raises the reader's error.
TIntegerArray X3DInts(std::string_view AText, std::string_view AField, TQd_XmlDocument* ARelease = nullptr);
TPoint3D X3DPoint3D(std::string_view AText, const TPoint3D& ADefault = {});
TPointF X3DPointF(std::string_view AText, const TPointF& ADefault = {});
TPoint X3DPoint(std::string_view AText, const TPoint& ADefault = {});
// Red, green, blue in that order (alpha 1, or a fourth value when given).
TAlphaColorF X3DColor(std::string_view AText, const TAlphaColorF& ADefault = {});
TPoint3DArray X3DPoint3DArray(std::string_view AText, TQd_XmlDocument* ARelease = nullptr);
TPointFArray X3DPointFArray(std::string_view AText, TQd_XmlDocument* ARelease = nullptr);
TAlphaColorFArray X3DColorArray(std::string_view AText, TQd_XmlDocument* ARelease = nullptr);
// One floating-point or Boolean value; anything else raises the reader's error naming AField.
double X3DDouble(std::string_view AText, std::string_view AField);
bool X3DBool(std::string_view AText, std::string_view AField);
// Faces of an index list: with ATriangles consecutive triples (a short rest is dropped),
// otherwise runs up to each -1. A face longer than a face index holds is split into fans
// around its first corner, which triangulate to the same triangles.
TFaceIndexArray X3DFaces(const TIntegerArray& AIndices, bool ATriangles);

// The faces X3DFaces makes, held as their corners one after another and their corner counts:
// a face index takes fifty-two bytes whatever its corners, and a big scene has millions.
struct TX3DFaceList {
    TIntegerArray Corners;
    std::vector<uint8_t> Counts; // at most TFaceIndex::MaxIndices each
    size_t size() const { return Counts.size(); }
    bool empty() const { return Counts.empty(); }
    // The faces as X3DFaces gives them.
    TFaceIndexArray Faces() const;
};
// X3DFaces' faces of the list, which becomes the corners where it can.
TX3DFaceList X3DFaceList(TIntegerArray AIndices, bool ATriangles);
// The strings of an MFString value: quoted strings (with \" and \\ escapes), or the words of
// a value written without quotes.
std::vector<std::string> X3DStrings(std::string_view AText);

} // namespace vantrel
