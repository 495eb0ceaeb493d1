#pragma once
// Helpers for the model reader tests: loading bytes through a reader, counting what the mesh
// tree holds, the public sample corpus and mutated variants of a file.

#include "framework/core/streams.h"
#include "framework/core/sysutils.h"
#include "framework/scene3d/mesh_data.h"
#include "lib/assets/loader.h"
#include "lib/defs/mesh_def.h"
#include "lib/defs/model_def.h"
#include "tests/support/assets_environment.h"
#include "tests/support/corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace reader_test {

namespace fs = std::filesystem;

inline vantrel::TModelDefPtr Load(
    vantrel::TVantrelLoader& loader, const std::string& bytes, const std::string& path = "model.bin")
{
    fmx::TStringStream stream(bytes);
    auto options = vantrel::TVantrelLoadOptions::Create(path, nullptr, nullptr);
    return loader.LoadModelDefFromStream(&stream, options);
}

// Sub-mesh AIndex of AMesh; null when there is none.
inline vantrel::TMeshDef* Child(const vantrel::TMeshDef* AMesh, size_t AIndex)
{
    if (!AMesh->Meshes() || AIndex >= AMesh->Meshes()->size()) return nullptr;
    return dynamic_cast<vantrel::TMeshDef*>((*AMesh->Meshes())[AIndex].get());
}

// The positions of AMesh's triangles, corner by corner in index order.
inline std::vector<vantrel::TPoint3D> Corners(const vantrel::TMeshDef* AMesh)
{
    std::vector<vantrel::TPoint3D> out;
    for (int i = 0; i < AMesh->IndexSource()->GetLength(); ++i)
        out.push_back(AMesh->VertexSource()->GetVertex(int32_t(AMesh->IndexSource()->GetIndex(i))));
    return out;
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

struct MeshTotals {
    int64_t Vertices = 0;
    int64_t Indices = 0;
    int Meshes = 0; // meshes with vertices
};

inline void AddTotals(const vantrel::TMeshDef& mesh, MeshTotals& totals)
{
    if (const auto* v = mesh.VertexSource(); v && v->GetLength() > 0) {
        totals.Vertices += v->GetLength();
        ++totals.Meshes;
    }
    if (const auto* i = mesh.IndexSource()) totals.Indices += i->GetLength();
    if (const auto* children = mesh.Meshes())
        for (const auto& child : *children)
            if (const auto* m = dynamic_cast<const vantrel::TMeshDef*>(child.get())) AddTotals(*m, totals);
}

inline MeshTotals Totals(const vantrel::TMeshDef& mesh)
{
    MeshTotals t;
    AddTotals(mesh, t);
    return t;
}

using test_support::CorpusDir;

// Every file of the corpus with one of the (lower-case) extensions, sorted.
inline std::vector<fs::path> CorpusFiles(const std::vector<std::string>& exts)
{
    std::vector<fs::path> files;
    const fs::path dir = CorpusDir();
    if (dir.empty()) return files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (std::find(exts.begin(), exts.end(), ext) != exts.end()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

#define READER_SKIP_WITHOUT_CORPUS()                                                                                   \
    do {                                                                                                               \
        if (reader_test::CorpusDir().empty())                                                                          \
            GTEST_SKIP() << "assimp-testmodels not installed (/usr/share/assimp/models)";                              \
    } while (0)

// Truncations at a spread of lengths and single-byte flips at a spread of offsets: each
// variant either loads or raises an fmx::Exception; anything else fails. Returns how many
// variants raised.
inline int ExpectMutationsAreSafe(vantrel::TVantrelLoader& loader, const std::string& bytes, const std::string& path)
{
    int raised = 0;
    auto attempt = [&](const std::string& variant) {
        try {
            Load(loader, variant, path);
        } catch (const fmx::Exception&) {
            ++raised;
        }
    };
    const size_t n = bytes.size();
    for (size_t cut :
        {size_t(0), size_t(1), n / 7, n / 3, n / 2, n - std::min<size_t>(n, 3), n - std::min<size_t>(n, 1)})
        attempt(bytes.substr(0, std::min(cut, n)));
    const uint8_t flips[] = {0xFF, 0x00, 0x80, '\n', '-', '9'};
    for (int k = 0; k < 24 && n > 0; ++k) {
        std::string v = bytes;
        const size_t at = (size_t(k) * 2654435761u) % n;
        v[at] = char(flips[k % 6]);
        attempt(v);
    }
    return raised;
}

} // namespace reader_test
