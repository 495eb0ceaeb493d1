// COLLADA load and bind: a document either binds or raises the XML library's errors; anything
// else (a crash, a sanitizer report, another exception) is a finding.

#include "framework/core/streams.h"
#include "framework/xml/xmldoc.h"
#include "lib/formats/dae/schema/dae_schema.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        fmx::TBytesStream stream(fmx::TBytes(data, data + size));
        auto root = vantrel::LoadColladaDocumentFromStream(stream);
        auto geometries = root->Get_library_geometries();
        for (int i = 0; i < geometries->Count(); ++i) {
            auto list = geometries->Get_Item(i)->Get_geometry();
            for (int k = 0; k < list->Count(); ++k) {
                auto mesh = list->Get_Item(k)->Get_mesh();
                for (int t = 0; t < mesh->Get_triangles()->Count(); ++t)
                    (void)mesh->Get_triangles()->Items(t)->Get_P()->Text();
            }
        }
        (void)root->Get_asset()->Get_up_axis();
    } catch (const fmx::EDOMParseError&) {
    } catch (const fmx::EXMLDocError&) {
    } catch (const fmx::EIntfCastError&) {
    } catch (const fmx::EVariantTypeCastError&) { }
    return 0;
}
