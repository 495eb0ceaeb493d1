// Reads a valid file of every checked format cut at every length and requires a failure
// wherever the format lets a reader see that bytes are missing. Prints one line per format;
// exits 1 when a cut file loaded as if it were whole. With a folder argument it also writes each
// whole file as <folder>/<format>/seed, the starting corpus of the fuzz targets.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/streams.h"
#include "framework/graphics/bitmap.h"
#include "framework/json/bson.h"
#include "framework/json/json.h"
#include "framework/xml/xmldoc.h"
#include "lib/assets/loader.h"
#include "lib/formats/babylon/babylon_loader.h"
#include "lib/formats/dae/dae_loader.h"
#include "lib/formats/fbx/fbx_loader.h"
#include "lib/image/imaging.h"
#include "lib/image/imaging_dds.h"
#include "lib/image/imaging_tga.h"
#include "lib/formats/x3d/x3d_loader.h"
#include "lib/utils/xml_document.h"
#include "lib/utils/zip_file.h"
#include "fuzz/truncation_sweep.h"
#include "lib/viewport/engine_startup.h"
#include "tests/formats_fbx/fbx_writer.h"

namespace {

using namespace truncation;

template <class TFormat> Loader ImageLoader()
{
    return [](const Bytes& b) {
        TFormat format;
        vantrel::TDynImageDataArray images;
        bool failed;
        try {
            failed = !format.LoadFromMemory(b.data(), static_cast<int64_t>(b.size()), images) || images.empty();
        } catch (const vantrel::EImagingError&) {
            failed = true;
        }
        vantrel::ReleaseImageArray(images);
        return failed;
    };
}

template <class TFormat> Bytes SavedImage()
{
    vantrel::TDynImageDataArray images(1);
    vantrel::AllocateImage(5, 3, vantrel::TImageFormat::A8R8G8B8, images[0]);
    auto* p = static_cast<uint8_t*>(images[0].Bits);
    for (int32_t i = 0; i < images[0].Size; ++i) p[i] = static_cast<uint8_t>(i * 37 + 11);
    fmx::TMemoryStream stream;
    TFormat format;
    format.SaveToStream(stream, images);
    vantrel::ReleaseImageArray(images);
    const auto* m = static_cast<const uint8_t*>(stream.Memory());
    return Bytes(m, m + stream.Size());
}

// Where the pixel data of a saved TGA ends: its optional footer and extension area may go
// missing unnoticed.
size_t TgaDataEnd(const Bytes& b)
{
    static const char kSignature[] = "TRUEVISION-XFILE.";
    if (b.size() < 26 || std::memcmp(&b[b.size() - 18], kSignature, sizeof kSignature) != 0) return b.size();
    uint32_t ext, dev;
    std::memcpy(&ext, &b[b.size() - 26], 4);
    std::memcpy(&dev, &b[b.size() - 22], 4);
    size_t end = b.size() - 26;
    if (ext && ext < end) end = ext;
    if (dev && dev < end) end = dev;
    return end;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) GSeedFolder = argv[1];
    // The readers run as in the viewer: asset classes registered, loaders installed.
    vantrel::InitializeEngine();
    int failures = 0;

    const Bytes json = Text(R"({"Id":"m","Meshes":[{"V":[1,2.5,-3e2],"N":null,"B":true},"x\u00e4"],"E":{}})");
    failures += Sweep("json", json, json.size(), [](const Bytes& b) {
        try {
            return fmx::TJSONObject::ParseJSONValue(b.data(), b.size(), true, true) == nullptr;
        } catch (const fmx::EJSONException&) {
            return true;
        }
    });

    fmx::TBsonWriter bson;
    bson.WriteStartObject();
    bson.WritePropertyName("Id");
    bson.WriteString("m");
    bson.WritePropertyName("V");
    bson.WriteStartArray();
    bson.WriteDouble(1.5);
    bson.WriteBoolean(true);
    bson.WriteNull();
    bson.WriteEndArray();
    bson.WriteEndObject();
    failures += Sweep("bson", bson.Bytes(), bson.Bytes().size(), [](const Bytes& b) {
        try {
            return fmx::BSONToJSONObject(b.data(), b.size()) == nullptr;
        } catch (const fmx::EJSONException&) {
            return true;
        }
    });

    // Everything up to the root's end tag is needed; what follows it is not.
    const std::string xmlText = R"(<?xml version="1.0"?><a x="1"><b>text</b><c y='2'/></a>)";
    failures += Sweep("xml", Text(xmlText), xmlText.size(), [](const Bytes& b) {
        try {
            vantrel::TQd_XmlDocument doc;
            doc.loadFromBytes(b);
            return doc.root() == nullptr;
        } catch (const vantrel::EQd_XmlParseError&) {
            return true;
        }
    });

    // The platform's XML document: the same rule.
    failures += Sweep("xmldoc", Text(xmlText), xmlText.size(), [](const Bytes& b) {
        try {
            fmx::TXMLDocument::Create()->LoadFromBytes(b.data(), b.size());
            return false;
        } catch (const fmx::EDOMParseError&) {
            return true;
        }
    });
    // A PNG only seeds its fuzz target: where a cut stops being visible depends on the decoder.
    {
        fmx::TBitmap bitmap(7, 5);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 7; ++x)
                bitmap.SetPixel(x, y, fmx::TAlphaColor(0x80000000u | uint32_t(x * 0x2F1357 + y * 0x11)));
        fmx::TBytesStream png;
        bitmap.SaveToStream(png);
        const fmx::TBytes bytes = png.GetBytes();
        WriteSeed("png", Bytes(bytes.begin(), bytes.end()));
    }

    Bytes zipBytes;
    {
        fmx::TMemoryStream stream;
        vantrel::TVantrelZipFile zip;
        zip.Open(&stream, vantrel::zmWrite);
        zip.Add(Text("stored entry"), "a.txt", vantrel::zcStored);
        zip.Add(Text(std::string(200, 'z') + "deflated entry"), "b/c.txt", vantrel::zcDeflate);
        zip.Close();
        const auto* m = static_cast<const uint8_t*>(stream.Memory());
        zipBytes.assign(m, m + stream.Size());
    }
    failures += Sweep("zip", zipBytes, zipBytes.size(), [](const Bytes& b) {
        try {
            fmx::TBytesStream stream(b);
            vantrel::TVantrelZipFile zip;
            zip.Open(&stream, vantrel::zmRead);
            if (zip.FileCount() != 2) return true;
            return zip.Read(0).size() != 12 || zip.Read(1).size() != 214;
        } catch (const vantrel::EZipException&) {
            return true;
        }
    });

    // A COLLADA document with a mesh, a node and an animation: everything up to the root's end
    // tag is needed.
    const std::string daeText =
        R"(<?xml version="1.0"?><COLLADA version="1.4.1"><library_geometries><geometry id="G"><mesh>)"
        R"(<source id="p"><float_array id="a" count="9">0 0 0 1 0 0 0 1 0</float_array></source>)"
        R"(<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>)"
        R"(<triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>)"
        R"(</mesh></geometry></library_geometries><library_visual_scenes><visual_scene id="S">)"
        R"(<node id="N"><translate>1 2 3</translate><instance_geometry url="#G"/></node>)"
        R"(</visual_scene></library_visual_scenes></COLLADA>)";
    failures += Sweep("dae_reader", Text(daeText), daeText.size(), [](const Bytes& b) {
        static vantrel::TVantrelLoaderDAE loader;
        try {
            fmx::TBytesStream stream(b);
            auto model = loader.LoadModelDefFromStream(
                &stream, vantrel::TVantrelLoadOptions::Create("/nonexistent/sweep.dae", nullptr, nullptr));
            return model == nullptr;
        } catch (const vantrel::EVantrelLoaderException&) {
            return true;
        }
    });

    // A binary FBX with one triangle mesh under the root. Every record is needed; the null
    // record that closes the top-level list may be missing, as the end of the file ends it too.
    Bytes fbx;
    {
        using namespace fbx_test;
        Scene s;
        s.Model(100, "Tri", "Mesh");
        s.Objects.push_back(N("Geometry", {L(200), S(ObjName("Tri", "Geometry")), S("Mesh")},
            {N("Vertices", {ArrD({0, 0, 0, 1, 0, 0, 0, 1, 0})}), N("PolygonVertexIndex", {ArrI({0, 1, -3})})}));
        s.OO(200, 100);
        s.OO(100, 0);
        fbx = Text(s.Bytes());
    }
    failures += Sweep("fbx", fbx, fbx.size() - 13, ModelLoader<vantrel::TVantrelLoaderFBX>("/nonexistent/sweep.fbx"));

    // An X3D scene with one indexed face set: everything up to the root's end tag is needed.
    const std::string x3dText =
        R"(<?xml version="1.0"?><X3D version="3.3"><Scene><Transform translation="1 2 3"><Shape>)"
        R"(<IndexedFaceSet coordIndex="0 1 2 -1"><Coordinate point="0 0 0 1 0 0 0 1 0"/></IndexedFaceSet>)"
        R"(</Shape></Transform></Scene></X3D>)";
    failures +=
        Sweep("x3d", Text(x3dText), x3dText.size(), ModelLoader<vantrel::TVantrelLoaderX3D>("/nonexistent/sweep.x3d"));

    // A Babylon scene with a material and a mesh: a JSON document, complete only at its end.
    const std::string babylonText =
        R"({"materials":[{"id":"M","diffuse":[1,0,0]}],"meshes":[{"id":"T","materialId":"M",)"
        R"("position":[1,2,3],"positions":[0,0,0,1,0,0,0,1,0],"normals":[0,0,1,0,0,1,0,0,1],"indices":[0,1,2]}]})";
    failures += Sweep("babylon", Text(babylonText), babylonText.size(),
        ModelLoader<vantrel::TVantrelLoaderBabylon>("/nonexistent/sweep.babylon"));

    const Bytes dds = SavedImage<vantrel::TDDSFileFormat>();
    failures += Sweep("dds", dds, dds.size(), ImageLoader<vantrel::TDDSFileFormat>());
    const Bytes tga = SavedImage<vantrel::TTargaFileFormat>();
    failures += Sweep("tga", tga, TgaDataEnd(tga), ImageLoader<vantrel::TTargaFileFormat>());

    return failures ? 1 : 0;
}
