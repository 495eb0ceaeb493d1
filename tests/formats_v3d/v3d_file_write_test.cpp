/*
 * Checks that a V3D save which fails while writing leaves the earlier file as it was, for plain
 * JSON and for zipped BSON. Each form is handed to the shared helper as a pair of saves, a small
 * one and a large one, together with the expected exception type.
 */
#include "lib/defs/model_def.h"
#include "lib/formats/v3d/v3d_exporter.h"
#include "tests/support/failed_write.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// A model whose title is n letters that do not compress much.
void SaveV3D(const std::string& path, size_t n, TVantrelV3DFormat format, TVantrelV3DOptions options)
{
    TModelDef model(nullptr, nullptr);
    model.SetId("m");
    std::string title(n, 'a');
    // A fixed nonzero seed makes the title the same on every run; from zero the shifts and xors
    // would yield zeros forever.
    uint32_t x = 2463534242u;
    for (char& c : title) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[x % 62];
    }
    model.MetaData()->SetTitle(title);
    TVantrelV3DExporter::SaveModelDefToFile(&model, path, format, options);
}

} // namespace

TEST(V3DFileWrite, AFailedSaveKeepsTheEarlierFile)
{
    test_support::TempDir dir("v3d_save_faults");
    std::vector<test_support::TWriterCase> cases;
    const struct {
        const char* Name;
        TVantrelV3DFormat Format;
        TVantrelV3DOptions Options;
    } forms[] = {
        {"json", TVantrelV3DFormat::JSONFormat, {}},
        {"bson_zipped", TVantrelV3DFormat::BSONFormat, {TVantrelV3DOption::Zipped}},
    };
    // The large title keeps its bulk even when zipped.
    for (const auto& f : forms)
        cases.push_back(
            {f.Name, std::string(f.Name) + ".v3d", [f](const std::string& p) { SaveV3D(p, 10, f.Format, f.Options); },
                [f](const std::string& p) { SaveV3D(p, 300000, f.Format, f.Options); },
                test_support::IsA<fmx::EWriteError>});
    test_support::ExpectFailedWritesKeepTheFile(cases, dir.Path().string());
}
