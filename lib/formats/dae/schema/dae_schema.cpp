/*
 * Loads COLLADA XML from a file, a stream or memory and returns its typed root element. Each
 * loader first fills an XML document, then hands it to BindRoot, so the root is bound alike for
 * every source.
 */
#include "lib/formats/dae/schema/dae_schema.h"

#include "framework/core/streams.h"

namespace vantrel {

namespace {
std::shared_ptr<IXMLCOLLADA> BindRoot(const std::shared_ptr<fmx::TXMLDocument>& doc)
{
    return fmx::TXMLNode::CastNode<TXMLCOLLADA>(doc->GetDocBinding("COLLADA", &TXMLCOLLADA::ClassInfo));
}
} // namespace

std::shared_ptr<IXMLCOLLADA> LoadColladaDocument(const std::string& FileName)
{
    return BindRoot(fmx::LoadXMLDocument(FileName));
}

std::shared_ptr<IXMLCOLLADA> LoadColladaDocumentFromStream(fmx::TStream& Stream)
{
    auto doc = fmx::TXMLDocument::Create();
    // A string stream already holds its text, so that is parsed directly; for other streams the
    // cast gives null and the document reads the stream itself.
    if (auto* text = dynamic_cast<fmx::TStringStream*>(&Stream)) doc->LoadFromXML(text->DataString());
    else doc->LoadFromStream(Stream);
    return BindRoot(doc);
}

std::shared_ptr<IXMLCOLLADA> LoadColladaDocumentFromBytes(const void* Data, std::size_t Size)
{
    auto doc = fmx::TXMLDocument::Create();
    doc->LoadFromBytes(Data, Size);
    return BindRoot(doc);
}

std::shared_ptr<IXMLCOLLADA> LoadColladaDocumentFromBytes(std::string&& Bytes)
{
    auto doc = fmx::TXMLDocument::Create();
    // A named rvalue reference is an lvalue, so without std::move the caller's string would not be
    // passed on as an rvalue.
    doc->LoadFromBytes(std::move(Bytes));
    return BindRoot(doc);
}

std::shared_ptr<IXMLCOLLADA> LoadColladaDocumentFromBuffer(fmx::TByteBuffer&& Buffer, std::size_t Size)
{
    auto doc = fmx::TXMLDocument::Create();
    doc->LoadFromBuffer(std::move(Buffer), Size);
    return BindRoot(doc);
}

} // namespace vantrel
