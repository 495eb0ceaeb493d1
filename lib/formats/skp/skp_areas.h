#pragma once
// The SketchUp library's areas. Each class looks up, by exact export name, every entry point of
// its area in the loaded library: the ones the reader calls and the rest of the library's
// surface. Every look-up is optional: a name the library does not export stays null, the
// library is still taken, and only a call through a null entry point is refused (TSKP).

#include <span>
#include <string_view>

namespace vantrel {

// The names of one area and the addresses found for them, index for index.
struct TSKPAreaTable {
    const char* ClassName;
    std::span<const char* const> Names;
    std::span<void*> Addresses;

    // Looks every name up in the library whose handle AHandle is (dlopen); null AHandle clears.
    void Link(void* AHandle) const;
    // The address bound to AName; null when the library lacks it or the name is not this area's.
    void* Address(std::string_view AName) const;
};

class TSKPString
{
public:
    TSKPString() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPTypedValue
{
public:
    TSKPTypedValue() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPAttributeDictionary
{
public:
    TSKPAttributeDictionary() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPEntity
{
public:
    TSKPEntity() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPEntities
{
public:
    TSKPEntities() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPDrawingElement
{
public:
    TSKPDrawingElement() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPVertex
{
public:
    TSKPVertex() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPEdge
{
public:
    TSKPEdge() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPFace
{
public:
    TSKPFace() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPSchema
{
public:
    TSKPSchema() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPComponentDefinition
{
public:
    TSKPComponentDefinition() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPComponentInstance
{
public:
    TSKPComponentInstance() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPMeshHelper
{
public:
    TSKPMeshHelper() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPTexture
{
public:
    TSKPTexture() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPImage
{
public:
    TSKPImage() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPImageRep
{
public:
    TSKPImageRep() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPMaterial
{
public:
    TSKPMaterial() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPGroup
{
public:
    TSKPGroup() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPLayer
{
public:
    TSKPLayer() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPLayerFolder
{
public:
    TSKPLayerFolder() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPScene
{
public:
    TSKPScene() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};
class TSKPModelAPI
{
public:
    TSKPModelAPI() = delete;
    static void Link(void* AHandle);
    static const TSKPAreaTable& Table();
};

// The areas in the order in which TSKP::Initialize links them.
std::span<const TSKPAreaTable* const> SKPAreas();
// The address an area entry point is bound to, by name over all areas; null when unbound.
void* SKPAreaAddress(std::string_view AName);

} // namespace vantrel
