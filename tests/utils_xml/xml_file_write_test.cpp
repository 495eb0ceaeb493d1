/*
 * Saving is checked from two sides, both working on a file in a temporary directory. In one, a
 * small document is stored and then a much larger save over the same path has to fail with
 * EQd_XmlStoringError and leave the first file in place. In the other, a document with a DOCTYPE
 * is loaded from a file and saved back over it, and the bytes must come out unchanged.
 */
#include "lib/utils/xml_document.h"
#include "tests/support/failed_write.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// A document of one element holding a text of n characters.
void SaveXmlDocument(const std::string& path, size_t n)
{
    TQd_XmlDocument doc;
    doc.loadFromString("<?xml version=\"1.0\"?><r>" + std::string(n, 'x') + "</r>");
    doc.saveToFile(path, false);
}

} // namespace

TEST(XmlFileWrite, AFailedSaveKeepsTheEarlierFile)
{
    test_support::TempDir dir("xml_save_faults");
    test_support::ExpectFailedWritesKeepTheFile(
        {{"xml_document", "doc.xml", [](const std::string& p) { SaveXmlDocument(p, 10); },
            [](const std::string& p) { SaveXmlDocument(p, 200000); }, test_support::IsA<EQd_XmlStoringError>}},
        dir.Path().string());
}

TEST(XmlFileWrite, ADocumentWithADocTypeSavedOverItsFileKeepsItsContent)
{
    test_support::TempDir dir("xml_doctype");
    const std::string path = dir / "scene.xml";
    // The comparison is exact, so details such as the space before "/>" must match what the writer
    // puts out.
    const std::string original = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                                 "<!DOCTYPE X3D PUBLIC \"ISO//Web3D//DTD X3D 3.0//EN\" [ <!ENTITY e \"v\"> ]>"
                                 "<X3D profile=\"Immersive\"><Scene><Shape DEF=\"a\" /></Scene></X3D>";
    {
        TQd_XmlDocument doc;
        doc.loadFromString(original);
        doc.saveToFile(path, false);
    }
    // A fresh document takes its content from the file alone, the same file it then overwrites.
    TQd_XmlDocument doc;
    doc.loadFromFile(path);
    doc.saveToFile(path, false);
    EXPECT_EQ(test_support::ReadWholeFile(path), original);
}
