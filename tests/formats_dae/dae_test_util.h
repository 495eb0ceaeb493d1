#pragma once
// Fixture helpers of the COLLADA binding tests.

#include "lib/formats/dae/schema/dae_schema.h"

#include "framework/core/streams.h"

#include <memory>
#include <string>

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
inline std::shared_ptr<fmx::TXMLNode> Find(fmx::TXMLNode& n, const char* tag)
{
    return n.ChildNodes().FindNode(tag);
}

// The first effect of the first effects library.
inline std::shared_ptr<vantrel::IXMLEffect_type> FirstEffect(const std::shared_ptr<vantrel::IXMLCOLLADA>& root)
{
    return root->Get_library_effects()->Get_Item(0)->Get_effect()->Get_Item(0);
}

// The last child node of an element.
inline std::shared_ptr<fmx::TXMLNode> LastChild(fmx::TXMLNode& n)
{
    return n.ChildNodes()[n.ChildNodes().Count() - 1];
}

} // namespace dae_test
