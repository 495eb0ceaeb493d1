/*
 * Builds damaged, oversized or odd model and package files for load tests. Cases() only describes
 * them: nothing touches the disk until a case's Make is called with a folder, after which Target
 * is loaded from that same folder. The builders return whole files or fragments as byte strings
 * and nest into each other, for example DeflatedZeros inside Gzip or ZipArchive, and WriteFile or
 * WriteSparse puts the result on disk. Lengths, counts and checksums are mostly arguments of their
 * own, so a header can disagree with the data it describes.
 */
#pragma once
// The generator of the hostile corpus: each case makes its files in a folder and names the file
// to load, the exception class the load must end with and a part of its message.

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hostile {

namespace fs = std::filesystem;

enum class TTargetKind { Model, Package };

// The entries in Cases() are brace lists in member order, so a member moved or inserted here
// shifts the meaning of every one of them.
struct THostileCase {
    std::string Name;
    TTargetKind Kind = TTargetKind::Model;
    std::string Target; // the file to load, in the case's folder
    std::function<void(const fs::path&)> Make;
    // Holds "ok", with an empty ExpectedMessage, for a case whose load is to succeed; otherwise
    // the qualified name of the exception class.
    std::string ExpectedClass;
    std::string ExpectedMessage;
};

inline void WriteFile(const fs::path& APath, const std::string& ABytes)
{
    std::ofstream out(APath, std::ios::binary);
    out.write(ABytes.data(), std::streamsize(ABytes.size()));
    if (!out) throw std::runtime_error("cannot write " + APath.string());
}

// A file of ASize bytes that takes no room: a hole, reading as zeros.
inline void WriteSparse(const fs::path& APath, const std::string& AHead, int64_t ASize)
{
    // The head has to be written first: truncate then lengthens the file past it. An ASize below
    // the head's length would cut the head instead.
    WriteFile(APath, AHead);
    if (::truncate(APath.c_str(), off_t(ASize)) != 0) throw std::runtime_error("cannot extend " + APath.string());
}

// Opening a FIFO for reading normally blocks until a writer appears, and no case supplies one, so
// a loader that simply opened the path would hang rather than fail. An existing file of that name
// makes mkfifo fail and this throw.
inline void MakeFifo(const fs::path& APath)
{
    if (::mkfifo(APath.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + APath.string());
}

// Appends the low 16 bits, low byte first, whatever the host's byte order; higher bits are
// dropped. Put32 builds on it, so 0x04034B50 comes out as 50 4B 03 04, the "PK" mark of a zip
// entry.
inline void Put16(std::string& s, uint32_t v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Raw deflate data of AMegabytes MiB of zeros without the final block: one MiB compressed once
// with a full flush (which resets the dictionary, so every further MiB is the same bytes) and
// repeated. About a kilobyte per MiB.
inline std::string DeflatedZeros(int AMegabytes, bool AFinish = true)
{
    z_stream z{};
    // Negative window bits ask zlib for raw deflate with no header or trailer, so that Gzip, Zlib
    // and ZipArchive can each put their own wrapping around the same data.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> zeros(size_t(1) << 20, 0), out(size_t(64) << 10);
    z.next_in = zeros.data();
    z.avail_in = uInt(zeros.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // Besides resetting the dictionary, the flush ends the output on a byte boundary; without that
    // the copies could not be joined as plain bytes. The 64 KiB output buffer is ample for the
    // kilobyte or so that one MiB of zeros gives.
    deflate(&z, Z_FULL_FLUSH);
    const std::string chunk(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    deflateEnd(&z);
    std::string r;
    r.reserve(chunk.size() * size_t(AMegabytes) + 2);
    for (int i = 0; i < AMegabytes; ++i) r += chunk;
    // The explicit length 2 keeps the zero byte, at which a plain C string would end. The block's
    // 10 bits (final flag, two type bits, seven-bit end code) fill these two bytes.
    if (AFinish) r += std::string("\x03\x00", 2); // an empty final block with fixed codes
    return r;
}

// Puts the fixed 10-byte header before raw deflate data and eight zero bytes where the CRC and
// length belong. Neither is computed, so a reader that reaches the trailer and checks it finds a
// mismatch; cases built on this expect the load to end before that.
inline std::string Gzip(const std::string& ARaw)
{
    return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + ARaw + std::string(8, '\0');
}
// The four zero bytes stand where the Adler-32 belongs and never match a run of zeros: that sum's
// low half starts at 1 and stays there, giving 0x00F00001 for one MiB.
inline std::string Zlib(const std::string& ARaw) { return std::string("\x78\xda", 2) + ARaw + std::string(4, '\0'); }

// Declared and Crc are written as given, never checked against Data, which is how an entry lies.
// Data must already be in the form Method names: raw deflate for 8, the plain bytes for 0.
struct TZipEntry {
    std::string Name;
    std::string Data;      // as stored
    uint16_t Method = 8;   // deflate
    uint32_t Declared = 0; // uncompressed size the headers claim
    uint32_t Crc = 0;
};

// Writes each local header with its name and data into body while collecting the matching central
// record in directory, then joins body, directory and end record. The stored size always comes
// from Data, so entries stay findable even when Declared is false. Entry count and name lengths
// are cut to 16 bits and sizes to 32, so at most 65,535 entries can be described.
inline std::string ZipArchive(const std::vector<TZipEntry>& AEntries)
{
    std::string body, directory;
    for (const TZipEntry& e : AEntries) {
        // Taken before body grows: the central record must point at the start of this entry's
        // local header. It equals the file offset because body opens the archive.
        const uint32_t offset = uint32_t(body.size());
        std::string local;
        Put32(local, 0x04034B50);
        Put16(local, 20);
        Put16(local, 0);
        Put16(local, e.Method);
        Put32(local, 0);
        Put32(local, e.Crc);
        Put32(local, uint32_t(e.Data.size()));
        Put32(local, e.Declared);
        Put16(local, uint16_t(e.Name.size()));
        Put16(local, 0);
        body += local + e.Name + e.Data;
        std::string central;
        Put32(central, 0x02014B50);
        Put16(central, 20);
        Put16(central, 20);
        Put16(central, 0);
        Put16(central, e.Method);
        Put32(central, 0);
        Put32(central, e.Crc);
        Put32(central, uint32_t(e.Data.size()));
        Put32(central, e.Declared);
        Put16(central, uint16_t(e.Name.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0);
        Put32(central, offset);
        directory += central + e.Name;
    }
    std::string end;
    Put32(end, 0x06054B50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, uint16_t(AEntries.size()));
    Put16(end, uint16_t(AEntries.size()));
    Put32(end, uint32_t(directory.size()));
    // The directory follows body directly, so the length of body is also the directory's offset.
    Put32(end, uint32_t(body.size()));
    Put16(end, 0);
    return body + directory + end;
}

// A zip CRC covers the uncompressed content, so this fits an entry's Data only when the entry is
// stored with method 0.
inline uint32_t Crc(const std::string& AData)
{
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(AData.data()), uInt(AData.size())));
}

// The ids matter to callers: nodes instance the geometry as "#g". The dae_counts_claim_1e9 case
// also searches this text for count="9" and count="3", so those attributes must keep their exact
// spelling.
inline const char* TriangleGeometry()
{
    return "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"9\">"
           "0 0 0 1 0 0 0 1 0</float_array><technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\">"
           "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>"
           "</accessor></technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/>"
           "</vertices><triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p>"
           "</triangles></mesh></geometry></library_geometries>";
}

// The three arguments are pasted in as raw XML, unescaped. Only what AScene holds or instances
// belongs to the visual scene; nodes passed in ANodes are definitions until something refers to
// them.
inline std::string Collada(const std::string& AGeometries, const std::string& ANodes, const std::string& AScene)
{
    return "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
           "version=\"1.4.1\">" +
        AGeometries + "<library_nodes>" + ANodes + "</library_nodes><library_visual_scenes><visual_scene id=\"s\">" +
        AScene + "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>";
}

// A chain of ALinks nodes, each instancing the one before twice, the first with a triangle.
inline std::string DoublingCollada(int ALinks)
{
    std::string nodes = "<node id=\"n0\"><instance_geometry url=\"#g\"/></node>";
    for (int i = 1; i <= ALinks; ++i) {
        const std::string prev = "#n" + std::to_string(i - 1);
        nodes += "<node id=\"n" + std::to_string(i) + "\"><instance_node url=\"" + prev + "\"/><instance_node url=\"" +
            prev + "\"/></node>";
    }
    return Collada(TriangleGeometry(), nodes,
        "<node id=\"root\"><instance_node url=\"#n" + std::to_string(ALinks) + "\"/></node>");
}

// Doubles as DoublingCollada does, but by DEF and USE. Here every group is also a direct child of
// the scene, so the triangles add up over all links: 1 + 2 + 4 for two links, 2^(ALinks + 1) - 1
// in general. Each DEF is written before the USE that names it.
inline std::string DoublingX3D(int ALinks)
{
    std::string s = "<?xml version=\"1.0\"?><X3D version=\"3.3\"><Scene><Group DEF=\"G0\"><Shape><IndexedFaceSet "
                    "coordIndex=\"0 1 2 -1\"><Coordinate point=\"0 0 0 1 0 0 0 1 0\"/></IndexedFaceSet></Shape>"
                    "</Group>";
    for (int i = 1; i <= ALinks; ++i) {
        const std::string prev = "G" + std::to_string(i - 1);
        s += "<Group DEF=\"G" + std::to_string(i) + "\"><Group USE=\"" + prev + "\"/><Group USE=\"" + prev +
            "\"/></Group>";
    }
    return s + "</Scene></X3D>";
}

// ANodes and ASceneNodes are comma-separated lists without brackets, while AAccessors follows
// accessor 0 and so must begin with its own comma. Mesh 0 reads three VEC3 floats, 3 * 12 = 36
// bytes, the size given to buffer and view. ABuffer is the buffer's URI: the default carries the
// data inside the text, a plain name points to a file beside it.
inline std::string TriangleGltf(const std::string& ANodes, const std::string& ASceneNodes,
    const std::string& AAccessors = {},
    const std::string& ABuffer = "data:application/octet-stream;base64,"
                                 "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA")
{
    return "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[" + ASceneNodes + "]}],\"nodes\":[" +
        ANodes +
        "],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}],\"buffers\":[{\"byteLength\":36,"
        "\"uri\":\"" +
        ABuffer +
        "\"}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],\"accessors\":[{\"bufferView\":0,"
        "\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"max\":[1,1,0],\"min\":[0,0,0]}" +
        AAccessors + "]}";
}

// A binary FBX (version 7400) of one mesh: Objects > Geometry with a triangle's Vertices and the
// polygon-index array AIndexArray (a property record as it stands in the file).
inline std::string FbxProperty(char ACode, const std::string& APayload) { return std::string(1, ACode) + APayload; }
// ALength is the claimed element count and is independent of AData, whose true byte size goes in
// the third field. Encoding 0 means plain elements, 1 a zlib stream.
inline std::string FbxArray(char ACode, uint32_t ALength, uint32_t AEncoding, const std::string& AData)
{
    std::string s(1, ACode);
    Put32(s, ALength);
    Put32(s, AEncoding);
    Put32(s, uint32_t(AData.size()));
    return s + AData;
}
// AAt is the record's absolute offset in the file, needed because the record stores where it ends,
// not how long it is. Children arrive as finished bytes, so they must have been built for the
// place they take here: AAt, plus this record's head, plus the earlier siblings. The name's length
// is one byte, which limits it to 255 characters.
inline std::string FbxNode(size_t AAt, const std::string& AName, const std::vector<std::string>& AProperties,
    const std::vector<std::string>& AChildren)
{
    std::string props;
    for (const std::string& p : AProperties) props += p;
    // 13 is three 32-bit fields (end offset, property count, property bytes) and the one-byte name
    // length. This 32-bit layout goes with version 7400; versions from 7500 on use 64-bit fields.
    const size_t head = 13 + AName.size() + props.size();
    std::string nested;
    for (const std::string& c : AChildren) nested += c; // each placed by the caller at its offset
    // A list of children ends with a record of 13 zero bytes; a node without children gets none.
    if (!AChildren.empty()) nested += std::string(13, '\0');
    std::string s;
    Put32(s, uint32_t(AAt + head + nested.size()));
    Put32(s, uint32_t(AProperties.size()));
    Put32(s, uint32_t(props.size()));
    s += char(AName.size());
    return s + AName + props + nested;
}
inline std::string FbxString(const std::string& AText)
{
    std::string s(1, 'S');
    Put32(s, uint32_t(AText.size()));
    return s + AText;
}
inline std::string FbxMesh(const std::string& AIndexArray)
{
    std::string file = std::string("Kaydara FBX Binary  \0\x1a\0", 23);
    Put32(file, 7400);
    std::string vertices;
    for (double v : {0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0})
        vertices.append(reinterpret_cast<const char*>(&v), sizeof v);
    std::string id(1, 'L');
    const int64_t geometryId = 1000;
    id.append(reinterpret_cast<const char*>(&geometryId), 8);
    const std::vector<std::string> geometryProps = {
        id, FbxString(std::string("Geometry::\0\x01Mesh", 16)), FbxString("Mesh")};
    // Offsets are absolute: lay the nodes out from the inside once their sizes are known.
    const size_t objectsAt = file.size();
    // Must repeat the head FbxNode will compute: 13 plus the 7 letters of "Objects". The file
    // header is 23 + 4 = 27 bytes, so Geometry starts at 27 + 20 = 47. Its own head is 13 + 8 + 39
    // bytes of properties = 60, which puts Vertices at 107. A changed name or property must be
    // matched here, or the stored end offsets point astray.
    const size_t objectsHead = 13 + 7;
    const size_t geometryAt = objectsAt + objectsHead;
    size_t geometryHead = 13 + 8;
    for (const std::string& p : geometryProps) geometryHead += p.size();
    const std::string verticesNode =
        FbxNode(geometryAt + geometryHead, "Vertices", {FbxArray('d', 9, 0, vertices)}, {});
    const std::string indexNode =
        FbxNode(geometryAt + geometryHead + verticesNode.size(), "PolygonVertexIndex", {AIndexArray}, {});
    const std::string geometry = FbxNode(geometryAt, "Geometry", geometryProps, {verticesNode, indexNode});
    const std::string objects = FbxNode(objectsAt, "Objects", {}, {geometry});
    const std::string connections = FbxNode(objectsAt + objects.size(), "Connections", {}, {});
    // The 13 zero bytes end the list of top-level nodes.
    return file + objects + connections + std::string(13, '\0');
}
inline std::string Int32s(std::initializer_list<int32_t> AValues)
{
    std::string s;
    for (int32_t v : AValues) s.append(reinterpret_cast<const char*>(&v), 4);
    return s;
}

// Each case wants a fresh folder of its own: names such as p.zip and m.obj recur, mkfifo and
// create_symlink fail on an existing name, and WriteFile would write through a symlink left
// behind. The Make functions outlive this call, so they capture by value only.
inline std::vector<THostileCase> Cases()
{
    const std::string loaderError = "vantrel::EVantrelLoaderException";
    const std::string openError = "fmx::EFOpenError";
    std::vector<THostileCase> c;

    // Decompression bombs: 1 GiB of zeros in 1 MB, and zip entries that claim 4 GB or lie.
    c.push_back({"x3dz_gzip_bomb", TTargetKind::Model, "bomb.x3dz",
        [](const fs::path& d) { WriteFile(d / "bomb.x3dz", Gzip(DeflatedZeros(1024))); }, loaderError,
        "inflate limit"});
    c.push_back({"x3dvz_zlib_bomb", TTargetKind::Model, "bomb.x3dvz",
        [](const fs::path& d) { WriteFile(d / "bomb.x3dvz", Zlib(DeflatedZeros(1024))); }, loaderError,
        "inflate limit"});
    c.push_back({"zae_entry_claims_4gb", TTargetKind::Model, "bomb.zae",
        [](const fs::path& d) {
            // The data really inflates to 4 MiB; only the claim is huge, and it still fits the
            // 32-bit size field, whose top is 4,294,967,295.
            WriteFile(d / "bomb.zae", ZipArchive({{"model.dae", DeflatedZeros(4), 8, 4'000'000'000u, 0}}));
        },
        loaderError, "inflate limit"});
    c.push_back({"zae_entry_longer_than_declared", TTargetKind::Model, "long.zae",
        [](const fs::path& d) {
            // The opposite lie: 1000 bytes declared, 4,194,304 delivered.
            WriteFile(d / "long.zae", ZipArchive({{"model.dae", DeflatedZeros(4), 8, 1000, 0}}));
        },
        loaderError, "declared size"});
    c.push_back({"package_entry_claims_4gb", TTargetKind::Package, "bomb.zip",
        [](const fs::path& d) {
            const std::string group =
                "{\"Id\":0,\"Descr\":\"MODEL\",\"AssetClass\":\"Vantrel.AssetsManager.TVantrelModelAsset\"}";
            WriteFile(d / "bomb.zip",
                ZipArchive({{"MODEL/group.json", DeflatedZeros(4), 8, 4'000'000'000u, 0},
                    {"MODEL/x/asset.json", group, 0, uint32_t(group.size()), Crc(group)}}));
        },
        "vantrel::EVantrelAssetsException", "inflate limit"});

    // A damaged description ends the reading with the entry's name, not a package short of assets.
    auto stored = [](const std::string& AName, const std::string& AData) {
        return TZipEntry{AName, AData, 0, uint32_t(AData.size()), Crc(AData)};
    };
    const std::string modelGroup =
        "{\"Id\":0,\"Descr\":\"MODEL\",\"AssetClass\":\"Vantrel.AssetsManager.TVantrelModelAsset\"}";
    c.push_back({"package_group_json_damaged", TTargetKind::Package, "g.zip",
        [stored](const fs::path& d) {
            // The group text is 16 characters long and stops after a colon, so offset 16 in the
            // expected message is the end of the text, where a value is missing.
            WriteFile(d / "g.zip",
                ZipArchive({stored("MODEL/group.json", "{\"Id\":0,\"Descr\":"), stored("MODEL/x/asset.json", "{}"),
                    stored("MODEL/x/m.v3d", "x")}));
        },
        "vantrel::EVantrelAssetsException", "\"MODEL/group.json\" - JSON parse error at offset 16"});
    c.push_back({"package_asset_json_not_an_object", TTargetKind::Package, "a.zip",
        [stored, modelGroup](const fs::path& d) {
            WriteFile(d / "a.zip",
                ZipArchive({stored("MODEL/group.json", modelGroup), stored("MODEL/x/asset.json", "[1,2]"),
                    stored("MODEL/x/m.v3d", "x")}));
        },
        "vantrel::EVantrelAssetsException", "\"MODEL/x/asset.json\" - not a JSON object"});

    // What is not a regular file is refused before it is read.
    for (const char* ext : {"obj", "glb", "stl"})
        c.push_back({std::string("fifo_") + ext, TTargetKind::Model, std::string("model.") + ext,
            [ext](const fs::path& d) { MakeFifo(d / (std::string("model.") + ext)); }, openError, "a FIFO"});
    // The link itself is not a device, so the expected message requires the type of what the link
    // leads to. Reading /dev/zero would never reach an end.
    c.push_back({"link_to_dev_zero", TTargetKind::Model, "zero.stl",
        [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "zero.stl"); }, openError, "a device"});
    c.push_back({"package_fifo", TTargetKind::Package, "p.zip", [](const fs::path& d) { MakeFifo(d / "p.zip"); },
        "vantrel::EVantrelAssetsException", "a FIFO"});
    c.push_back({"package_dev_zero", TTargetKind::Package, "p.zip",
        [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "p.zip"); }, "vantrel::EVantrelAssetsException",
        "a device"});
    c.push_back({"obj_mtllib_fifo", TTargetKind::Model, "m.obj",
        [](const fs::path& d) {
            // Unlike the glTF case below, this load is to succeed: the geometry is complete
            // without the material file, whereas m.bin would hold the positions themselves.
            WriteFile(d / "m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
            MakeFifo(d / "m.mtl");
        },
        "ok", ""});
    c.push_back({"gltf_buffer_fifo", TTargetKind::Model, "m.gltf",
        [](const fs::path& d) {
            WriteFile(d / "m.gltf", TriangleGltf("{\"mesh\":0}", "0", "", "m.bin"));
            MakeFifo(d / "m.bin");
        },
        loaderError, "m.bin\" not found"});

    // Exponential instancing.
    c.push_back({"dae_instance_node_doubling", TTargetKind::Model, "d.dae",
        [](const fs::path& d) { WriteFile(d / "d.dae", DoublingCollada(40)); }, loaderError, "MaxInstances"});

    c.push_back({"x3d_use_doubling", TTargetKind::Model, "d.x3d",
        [](const fs::path& d) { WriteFile(d / "d.x3d", DoublingX3D(40)); }, loaderError, "MaxInstances"});
    c.push_back({"x3d_use_of_ancestor", TTargetKind::Model, "a.x3d",
        [](const fs::path& d) {
            // The extra Group in between makes A a grandparent of the USE, so comparing a USE with
            // its direct parent alone would not find the cycle.
            WriteFile(d / "a.x3d",
                "<?xml version=\"1.0\"?><X3D><Scene><Group DEF=\"A\"><Group><Group USE=\"A\"/></Group></Group>"
                "</Scene></X3D>");
        },
        loaderError, "names its own ancestor"});

    // Other runaways.
    c.push_back({"gltf_node_200k_children", TTargetKind::Model, "c.gltf",
        [](const fs::path& d) {
            // Node 0 lists nodes 1 to 200000 as children, and the empty objects added below are
            // those nodes. Their number must equal the highest index, or the list would name nodes
            // that do not exist.
            std::string children, nodes = "{\"children\":[";
            for (int i = 1; i <= 200000; ++i) children += (i > 1 ? "," : "") + std::to_string(i);
            nodes += children + "]}";
            for (int i = 1; i <= 200000; ++i) nodes += ",{}";
            WriteFile(d / "c.gltf", TriangleGltf(nodes, "0"));
        },
        "ok", ""});
    // Every node naming the one mesh: a mesh definition per node, 200,000 times.
    c.push_back({"gltf_200k_mesh_nodes", TTargetKind::Model, "m.gltf",
        [](const fs::path& d) {
            std::string nodes, scene;
            for (int i = 0; i < 200000; ++i) {
                nodes += (i ? ",{\"mesh\":0}" : "{\"mesh\":0}");
                scene += (i ? "," : "") + std::to_string(i);
            }
            WriteFile(d / "m.gltf", TriangleGltf(nodes, scene));
        },
        "ok", ""});
    // A sparse accessor over the whole of its view, claiming 250 million positions (3 GB).
    c.push_back({"gltf_sparse_claims_3gb", TTargetKind::Model, "s.gltf",
        [](const fs::path& d) {
            // The added accessor becomes index 1, and the replacement below points POSITION at it;
            // otherwise the mesh would go on using the sound accessor 0. The claim is 250,000,000
            // * 12 bytes = 3 GB over a view of 36 bytes.
            std::string text = TriangleGltf("{\"mesh\":0}", "0",
                ",{\"bufferView\":0,\"componentType\":5126,\"count\":250000000,\"type\":\"VEC3\",\"sparse\":"
                "{\"count\":1,\"indices\":{\"bufferView\":0,\"componentType\":5125},\"values\":{\"bufferView\":0}}}");
            text.replace(text.find("\"POSITION\":0"), 12, "\"POSITION\":1");
            WriteFile(d / "s.gltf", text);
        },
        loaderError, "sparse accessor"});
    c.push_back({"gltf_accessor_claims_3gb", TTargetKind::Model, "a.gltf",
        [](const fs::path& d) {
            std::string text = TriangleGltf("{\"mesh\":0}", "0");
            // Accessor 0 holds the only "count" in this text, so the first match is the right one;
            // 9 is the length of the text replaced.
            text.replace(text.find("\"count\":3"), 9, "\"count\":250000000");
            WriteFile(d / "a.gltf", text);
        },
        loaderError, "max. accessor size exceeded"});
    c.push_back({"gltf_json_error_keeps_its_place", TTargetKind::Model, "j.gltf",
        [](const fs::path& d) { WriteFile(d / "j.gltf", "{\"asset\":{\"version\":\"2.0\"},,}"); }, loaderError,
        "JSON parse error at offset 27"});
    c.push_back({"gltf_3gb_side_file", TTargetKind::Model, "b.gltf",
        [](const fs::path& d) {
            WriteFile(d / "b.gltf", TriangleGltf("{\"mesh\":0}", "0", "", "b.bin"));
            // The JSON still declares 36 bytes, all of them in the written head, so the load is to
            // succeed despite the file's 3 GiB. Widening 3 to 64 bits before the shift avoids
            // overflowing int.
            WriteSparse(d / "b.bin", std::string(36, '\0'), int64_t(3) << 30);
        },
        "ok", ""});

    // FBX arrays whose declared lengths ask for gigabytes: only what the file stores is read.
    c.push_back({"fbx_index_array_claims_16gb", TTargetKind::Model, "a.fbx",
        [](const fs::path& d) {
            // The claim is 4,294,967,295 elements of 4 bytes, about 16 GiB, against 12 bytes
            // stored. The last index of an FBX polygon is stored inverted: -3 is ~2, so the values
            // read as the triangle 0, 1, 2.
            WriteFile(d / "a.fbx", FbxMesh(FbxArray('i', 0xFFFFFFFFu, 0, Int32s({0, 1, -3}))));
        },
        loaderError, "property"});
    c.push_back({"fbx_deflated_array_claims_16gb", TTargetKind::Model, "z.fbx",
        [](const fs::path& d) {
            // The stream is real but inflates to 1 MiB, which is 262,144 indices, far below the
            // number claimed.
            WriteFile(d / "z.fbx", FbxMesh(FbxArray('i', 0xFFFFFFFFu, 1, Zlib(DeflatedZeros(1)))));
        },
        loaderError, "compressed array"});
    c.push_back({"fbx_unknown_encoding_claims_16gb", TTargetKind::Model, "u.fbx",
        [](const fs::path& d) {
            // Encoding 7 is neither plain nor deflated, and this load is expected to succeed
            // despite the claimed length.
            WriteFile(d / "u.fbx", FbxMesh(FbxArray('i', 0xFFFFFFFFu, 7, Int32s({0, 1, -3}))));
        },
        "ok", ""});
    c.push_back({"fbx_sound_triangle", TTargetKind::Model, "t.fbx",
        [](const fs::path& d) {
            // The control for the cases above: the same mesh with a true length of 3. If it fails,
            // the fault lies in FbxMesh or the loader's ordinary path, not in the handling of
            // false lengths.
            WriteFile(d / "t.fbx", FbxMesh(FbxArray('i', 3, 0, Int32s({0, 1, -3}))));
        },
        "ok", ""});

    // Wrong acceptances, decided.
    c.push_back({"obj_mtllib_3gb_sparse", TTargetKind::Model, "m.obj",
        [](const fs::path& d) {
            WriteFile(d / "m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
            // A material file that is a FIFO leaves the load "ok", but a regular one that is too
            // large is to end it with an error.
            WriteSparse(d / "m.mtl", "newmtl a\n", int64_t(3) << 30);
        },
        loaderError, "exceeds the limit"});
    c.push_back({"obj_64mb_face_line", TTargetKind::Model, "f.obj",
        [](const fs::path& d) {
            // One face line grown to 64 MiB: each round adds 6 bytes and 3 corners, about 33.5
            // million corners in all, each a valid index, so only their number can be refused.
            std::string s = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf";
            while (s.size() < (size_t(64) << 20)) s += " 1 2 3";
            WriteFile(d / "f.obj", s + "\n");
        },
        loaderError, "the most a face may have"});
    c.push_back({"obj_index_2pow31", TTargetKind::Model, "i.obj",
        [](const fs::path& d) { WriteFile(d / "i.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 2147483648\n"); }, loaderError,
        "invalid index for vertex position coordinate: 2147483648 "});
    // A texture index outside its channel gives (0, 0), whatever its size.
    c.push_back({"obj_texcoord_index_2pow31", TTargetKind::Model, "t.obj",
        [](const fs::path& d) {
            WriteFile(d / "t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/2147483648 2/1 3/1\n");
        },
        "ok", ""});
    // Geometry takes the values its text holds: counts that claim a billion ask for nothing.
    c.push_back({"dae_counts_claim_1e9", TTargetKind::Model, "c.dae",
        [](const fs::path& d) {
            std::string geometry = TriangleGeometry();
            // The first replacement hits the float array and the second the accessor; the triangle
            // count stays 1. Both searched texts are 9 characters long, hence the 9.
            geometry.replace(geometry.find("count=\"9\""), 9, "count=\"1000000000\"");
            geometry.replace(geometry.find("count=\"3\""), 9, "count=\"1000000000\"");
            WriteFile(d / "c.dae", Collada(geometry, "", "<node id=\"n\"><instance_geometry url=\"#g\"/></node>"));
        },
        "ok", ""});
    // A file of no lines reads to an empty model, as one of comments only does.
    c.push_back(
        {"obj_empty", TTargetKind::Model, "e.obj", [](const fs::path& d) { WriteFile(d / "e.obj", ""); }, "ok", ""});
    c.push_back({"package_empty_file", TTargetKind::Package, "p.zip",
        [](const fs::path& d) { WriteFile(d / "p.zip", ""); }, "ok", ""});
    return c;
}

} // namespace hostile
