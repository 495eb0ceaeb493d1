#pragma once
// The engine's XML document: parses text into the node tree and writes it back.
// Entities: the five predefined ones and character references are decoded in element text and
// attribute values; an "&" that starts none stays as it is. A document type is kept as a node
// but never followed: no external entity is fetched or expanded.

#include "framework/core/streams.h"
#include "framework/core/sysutils.h"
#include "lib/utils/xml_node.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace vantrel {

class TQd_StreamReader;
class TQd_StreamWriter;

class EQd_XmlParseError : public fmx::Exception
{
public:
    // The message followed by ["file name" at position].
    EQd_XmlParseError(const TQd_XmlDocument* pDocument, const TQd_StreamReader* pStream, const std::string& pMessage);
    static EQd_XmlParseError CreateFmt(const TQd_XmlDocument* pDocument, const TQd_StreamReader* pStream,
        const std::string& pMessage, std::initializer_list<fmx::TVarRec> pArgs);
};

class EQd_XmlStoringError : public fmx::Exception
{
public:
    EQd_XmlStoringError(const TQd_XmlDocument* pDocument, const TQd_StreamWriter* pStream, const std::string& pMessage);
    static EQd_XmlStoringError CreateFmt(const TQd_XmlDocument* pDocument, const TQd_StreamWriter* pStream,
        const std::string& pMessage, std::initializer_list<fmx::TVarRec> pArgs);
};

// Lets a reader make its own node classes. Leave pNode null to have the document make it.
// A node made with a parent element belongs to that element; one made without a parent (the
// root, or a node outside any element) belongs to the document from then on.
using TQd_OnCreateNode = std::function<void(TQd_XmlDocument* pSender, TQd_StreamReader* pStream, TQd_XmlNode* pCurrent,
    const std::string& pNamespace, const std::string& pName, TQd_XmlNodeKind pKind, TQd_XmlNode*& pNode)>;

// Makes the document's elements.
using TQd_XmlNodeClass = std::function<TQd_XmlElement*(
    TQd_XmlDocument* pDocument, TQd_XmlNode* pParent, const std::string& pNamespace, const std::string& pName)>;

class TQd_XmlDocument
{
public:
    TQd_XmlDocument();
    virtual ~TQd_XmlDocument();
    TQd_XmlDocument(const TQd_XmlDocument&) = delete;
    TQd_XmlDocument& operator=(const TQd_XmlDocument&) = delete;

    virtual void loadFromStream(fmx::TStream* pStream);
    virtual void loadFromString(const std::string& pData);
    virtual void loadFromBytes(const fmx::TBytes& pData);
    // Opened read-only.
    virtual void loadFromFile(const std::string& pFilename);
    virtual void saveToStream(fmx::TStream* pStream, bool pBeautify = true);
    virtual std::string saveToString(bool pBeautify = true);
    virtual fmx::TBytes saveToBytes(bool pBeautify = true);
    virtual void saveToFile(const std::string& pFilename, bool pBeautify = true);

    TQd_Value StringToValue(const std::string& pData) const { return QdStringToValue(pData, FFormat); }
    // Reads the optional "=" and quoted value of an attribute whose name was just read.
    void parseAttributeValue(TQd_StreamReader* pStream, TQd_XmlNode* pAttribute);
    // For a callback that makes a TQd_XmlAttribute and reads a long value itself, without the
    // copy parseAttributeValue makes: when the value ahead is "=" and a quoted text of at least
    // pMinLength plain ASCII characters without "&", the reader moves behind it as
    // parseAttributeValue would move it and pText is the text as written (valid while the
    // document loads). False otherwise, with nothing read.
    bool takeAttributeText(TQd_StreamReader* pStream, size_t pMinLength, std::string_view& pText);
    // For such a callback done with a text takeAttributeText gave, which nothing reads again: the
    // whole pages inside it, at least pMinBytes of them, go back to the system (they read as zeros
    // after) when the document read its file into a buffer of its own that lies in a mapping of
    // its own (see fmx::ReleaseTextPages). Only text the parse has passed goes.
    void releaseText(std::string_view pText, size_t pMinBytes) noexcept;

    // The XML declaration or stylesheet node; null before loading. The document owns it.
    TQd_XmlElement* root() const { return FRoot.get(); }
    void setRoot(std::unique_ptr<TQd_XmlElement> value) { FRoot = std::move(value); }
    // Hands the tree to the caller.
    std::unique_ptr<TQd_XmlElement> extractRoot() { return std::move(FRoot); }

    const TQd_FormatSettings& format() const { return FFormat; }
    void setFormat(const TQd_FormatSettings& value) { FFormat = value; }
    const std::string& filename() const { return FFilename; }
    int32_t node_count() const { return FNodeCount; }
    int32_t token_buffer_size() const { return FTokenBufferSize; }

    TQd_OnCreateNode onCreateNode;
    // Whether onCreateNode reads the position of the reader it is handed. A callback that only
    // hands that reader back (to parseAttributeValue, takeAttributeText) clears it: the position
    // is then worked out for messages alone, not for every node and attribute.
    bool callbackReadsPosition = true;
    // The class the document makes its elements of (TQd_XmlElement unless replaced).
    static TQd_XmlNodeClass& ElementClass();

private:
    class TParser;
    friend class TParser;
    // pBlock: the allocation data starts, when the document made it (its pages may go back).
    void load(const uint8_t* data, size_t size, const void* pBlock = nullptr);

    TParser* FActive = nullptr; // the parse under way, for parseAttributeValue from callbacks
    int32_t FTokenBufferSize = 16;
    TQd_FormatSettings FFormat;
    std::string FFilename;
    int32_t FNodeCount = 0;
    std::unique_ptr<TQd_XmlElement> FRoot;
};

} // namespace vantrel
