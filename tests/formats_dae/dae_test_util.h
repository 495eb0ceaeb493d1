#pragma once
// Fixture helpers of the COLLADA binding tests.

#include "lib/formats/dae/schema/dae_schema.h"

#include "framework/core/streams.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dae_test {

inline std::shared_ptr<vantrel::IXMLCOLLADA> Load(const std::string& xml)
{
    fmx::TStringStream s(xml);
    return vantrel::LoadColladaDocumentFromStream(s);
}

// A COLLADA 1.5 document in the schema's namespace around the given body.
inline std::string Doc(const std::string& body)
{
    return "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2008/03/COLLADASchema\" version=\"1.5.0\">" +
        body + "</COLLADA>";
}

// The element wrapped for the first child with that tag, without creating it.
inline std::shared_ptr<fmx::TXMLNode> Find(fmx::TXMLNode& n, const char* tag) { return n.ChildNodes().FindNode(tag); }

// The first effect of the first effects library.
inline std::shared_ptr<vantrel::IXMLEffect_type> FirstEffect(const std::shared_ptr<vantrel::IXMLCOLLADA>& root)
{
    return root->Get_library_effects()->Get_Item(0)->Get_effect()->Get_Item(0);
}

// The last child node of an element.
inline std::shared_ptr<fmx::TXMLNode> LastChild(fmx::TXMLNode& n) { return n.ChildNodes()[n.ChildNodes().Count() - 1]; }

// What tools/dae/corpus_expectations.py recorded beside these tests from the public corpus: the
// lines of each file, by its path under the corpus folder. Empty when the record is missing.
inline std::map<std::string, std::vector<std::string>> CorpusRecord(const char* AName)
{
    std::map<std::string, std::vector<std::string>> record;
    std::ifstream in(std::filesystem::path(SHAPELOOM_TEST_SOURCE_DIR) / AName);
    std::vector<std::string>* file = nullptr;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("== ", 0) == 0)
            file = &record[line.substr(3)];
        else if (file && !line.empty() && line[0] != '#')
            file->push_back(line);
    }
    return record;
}

} // namespace dae_test
