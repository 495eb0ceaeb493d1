#pragma once
// The form stream's side of the data a component keeps outside its published properties
// (TPersistent::DefineProperties): the filer names each such property with its read and write
// steps. A writer runs the write step of every property that has data; a reader runs the read
// step of every property it holds, in the order the component defines them. How a concrete
// reader or writer encodes what it carries is its own business.

#include <functional>
#include <string>

namespace fmx {

class TCollection;
class TComponent;
class TPersistent;
class TReader;
class TStream;
class TWriter;

class TFiler
{
public:
    using TReaderProc = std::function<void(TReader&)>;
    using TWriterProc = std::function<void(TWriter&)>;
    using TStreamProc = std::function<void(TStream&)>;

    virtual ~TFiler() = default;
    virtual void DefineProperty(
        const std::string& AName, const TReaderProc& AReadData, const TWriterProc& AWriteData, bool AHasData) = 0;
    // The data as bytes: the write step fills the stream, the read step gets the stored bytes
    // from position 0.
    virtual void DefineBinaryProperty(
        const std::string& AName, const TStreamProc& AReadData, const TStreamProc& AWriteData, bool AHasData) = 0;
};

class TReader : public TFiler
{
public:
    virtual void ReadCollection(TCollection& ACollection) = 0;
    // The value of a property that holds a floating-point number.
    virtual double ReadFloat() = 0;
    // Reads AInstance: while APublished reads its published properties and then its defined
    // properties are read, the component is in the loading and reading states; Loaded runs
    // last (also when reading fails, so that the component is left in a usable state).
    void ReadComponent(TComponent& AInstance, const std::function<void()>& APublished);
};

class TWriter : public TFiler
{
public:
    virtual void WriteCollection(const TCollection& ACollection) = 0;
    // The defined properties of AInstance (its published ones are the caller's).
    void WriteProperties(TPersistent& AInstance);
};

} // namespace fmx
