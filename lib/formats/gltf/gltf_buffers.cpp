// The binary layer: buffers, buffer views, accessors and their typed reads.
#include "lib/formats/gltf/gltf_model_util.h"

namespace vantrel {

using namespace gltf_detail;

// ------------------------------------------------------------------------------ types

TGLTFDataType GLTFDataTypeFromText(std::string_view AText)
{
    // Letters compared in either case, without an upper-cased copy: every accessor asks.
    const auto same = [&](std::string_view AUpper) {
        if (AText.size() != AUpper.size()) return false;
        for (size_t i = 0; i < AText.size(); ++i) {
            const char c = AText[i];
            if ((c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) != AUpper[i]) return false;
        }
        return true;
    };
    if (same("SCALAR")) return TGLTFDataType::dtScalar;
    if (same("VEC2")) return TGLTFDataType::dtVec2;
    if (same("VEC3")) return TGLTFDataType::dtVec3;
    if (same("VEC4")) return TGLTFDataType::dtVec4;
    if (same("MAT2")) return TGLTFDataType::dtMat2;
    if (same("MAT3")) return TGLTFDataType::dtMat3;
    if (same("MAT4")) return TGLTFDataType::dtMat4;
    return TGLTFDataType::dtUndefined;
}

TGLTFComponentType GLTFComponentTypeFromNumber(int64_t AValue)
{
    switch (AValue) {
    case 5120: return TGLTFComponentType::ctByte;
    case 5121: return TGLTFComponentType::ctUByte;
    case 5122: return TGLTFComponentType::ctShort;
    case 5123: return TGLTFComponentType::ctUShort;
    case 5125: return TGLTFComponentType::ctUInt;
    case 5126: return TGLTFComponentType::ctFloat;
    default: return TGLTFComponentType::ctUnknown;
    }
}

uint32_t GLTFComponentCount(TGLTFDataType AType)
{
    switch (AType) {
    case TGLTFDataType::dtScalar: return 1;
    case TGLTFDataType::dtVec2: return 2;
    case TGLTFDataType::dtVec3: return 3;
    case TGLTFDataType::dtVec4: return 4;
    case TGLTFDataType::dtMat2: return 4;
    case TGLTFDataType::dtMat3: return 9;
    case TGLTFDataType::dtMat4: return 16;
    default: return 0;
    }
}

uint32_t GLTFComponentSize(TGLTFComponentType AType)
{
    switch (AType) {
    case TGLTFComponentType::ctByte:
    case TGLTFComponentType::ctUByte: return 1;
    case TGLTFComponentType::ctShort:
    case TGLTFComponentType::ctUShort: return 2;
    case TGLTFComponentType::ctUInt:
    case TGLTFComponentType::ctFloat: return 4;
    default: return 0;
    }
}

uint32_t TGLTFAccessor::GetDataSizeWithStride() const
{
    return GetDataSize() + uint32_t(BufferView ? std::max<Integer>(BufferView->ByteStride, 0) : 0);
}

void TGLTFBuffer::LoadStreamFromBase64(std::string_view AData)
{
    URI.clear();
    // Decoded straight into the buffer's storage.
    Data.resize(fmx::TBase64Encoding::MaxDecodedSize(AData.size()));
    Data.resize(fmx::TBase64Encoding(0).DecodeStringToBytes(AData, Data.data()));
}

void TGLTFBuffer::LoadStreamFromBase64String(std::string_view AData)
{
    // Text and bytes are one here: the decoded UTF-8 is kept as it stands.
    LoadStreamFromBase64(AData);
}

template <class T> std::vector<T> TGLTFAccessor::Read() const
{
    static_assert(std::is_trivially_copyable_v<T>);
    const uint64_t e = GetDataSize();
    if (e > sizeof(T))
        Fail("accessor element of " + std::to_string(e) + " bytes does not fit the " + std::to_string(sizeof(T)) +
            " bytes of the value read");
    if (!BufferView || !BufferView->Buffer) Fail("accessor without buffer view");
    if (Count < 0 || ByteOffset < 0 || BufferView->ByteOffset < 0 || BufferView->ByteLength < 0 ||
        BufferView->ByteStride < 0)
        Fail("invalid buffer access - max. accessor size exceeded");
    std::vector<T> result;
    if (Count == 0) return result;
    const TGLTFBytes& data = BufferView->Buffer->Data;
    // An element of no bytes (a type of no known size) still takes a byte per element, so that
    // a count alone cannot ask for memory.
    const uint64_t stride = BufferView->ByteStride > 0 ? uint64_t(BufferView->ByteStride) : std::max<uint64_t>(e, 1);
    const uint64_t viewStart = uint64_t(BufferView->ByteOffset);
    const uint64_t viewEnd = BufferView->HasByteLength ? viewStart + uint64_t(BufferView->ByteLength) : data.size();
    const uint64_t start = viewStart + uint64_t(ByteOffset);
    // The last element's end, every size in 64 bits.
    const uint64_t extent = start + (uint64_t(Count) - 1) * stride + std::max<uint64_t>(e, 1);
    if (extent > viewEnd || extent > data.size() || viewEnd > data.size())
        Fail("invalid buffer access - max. accessor size exceeded");
    ReserveLarge(result, size_t(Count));
    const uint8_t* const first = data.data() + start;
    if (stride == sizeof(T) && e == sizeof(T) && reinterpret_cast<uintptr_t>(first) % alignof(T) == 0) {
        // Tightly packed whole elements: copied in, in one pass over the fresh list (a list made
        // to its size first is written twice).
        const auto* values = reinterpret_cast<const T*>(first);
        result.insert(result.end(), values, values + Count);
        return result;
    }
    result.resize(size_t(Count));
    if (stride == sizeof(T) && e == sizeof(T)) {
        std::memcpy(static_cast<void*>(result.data()), first, size_t(Count) * sizeof(T));
        return result;
    }
    for (uint64_t i = 0; i < uint64_t(Count); ++i) {
        auto* out = reinterpret_cast<uint8_t*>(&result[size_t(i)]);
        std::memset(out, 0, sizeof(T));
        std::memcpy(out, data.data() + start + i * stride, size_t(e));
    }
    return result;
}

template std::vector<uint8_t> TGLTFAccessor::Read<uint8_t>() const;
template std::vector<int16_t> TGLTFAccessor::Read<int16_t>() const;
template std::vector<TVector2I> TGLTFAccessor::Read<TVector2I>() const;
template std::vector<TVector4I> TGLTFAccessor::Read<TVector4I>() const;
template std::vector<TMat3> TGLTFAccessor::Read<TMat3>() const;
template std::vector<uint16_t> TGLTFAccessor::Read<uint16_t>() const;
template std::vector<uint32_t> TGLTFAccessor::Read<uint32_t>() const;
template std::vector<float> TGLTFAccessor::Read<float>() const;
template std::vector<TPointF> TGLTFAccessor::Read<TPointF>() const;
template std::vector<TPoint3D> TGLTFAccessor::Read<TPoint3D>() const;
template std::vector<TVector3D> TGLTFAccessor::Read<TVector3D>() const;
template std::vector<TVector4UB> TGLTFAccessor::Read<TVector4UB>() const;
template std::vector<TVector4US> TGLTFAccessor::Read<TVector4US>() const;
template std::vector<TQuaternion3D> TGLTFAccessor::Read<TQuaternion3D>() const;
template std::vector<TAlphaColorF> TGLTFAccessor::Read<TAlphaColorF>() const;
template std::vector<TMatrix3D> TGLTFAccessor::Read<TMatrix3D>() const;

namespace {

namespace fs = std::filesystem;

// Up to this declared length a side file is read without a look at its size.
constexpr int64_t kSmallSideFile = int64_t{64} << 10;

bool IsRegularFile(const std::string& APath)
{
    std::error_code ec;
    return !APath.empty() && fs::is_regular_file(fs::path(APath), ec);
}

// What ReadModelBytes reads, with its errors, straight into a buffer's storage.
TGLTFBytes ReadAllBytes(fmx::TStream& AStream)
{
    const int64_t size = AStream.Size();
    const int64_t pos = AStream.Position();
    if (size < 0 || pos < 0 || pos > size) ThrowReaderError("stream size unknown");
    const uint64_t n = uint64_t(size - pos);
    if (n > uint64_t(1) << 34) ThrowReaderError("file too large: " + std::to_string(n) + " bytes");
    TGLTFBytes bytes(static_cast<size_t>(n));
    if (n > 0 && AStream.Read(bytes.data(), int64_t(n)) != int64_t(n)) ThrowReaderError("stream read error");
    return bytes;
}

} // namespace

TGLTFBytes TGLTFModel::ReadSideFile(const std::string& APath, const char* AWhat, bool AFound, int64_t AMaxBytes) const
{
    // A small model's side file costs a few system calls: a file the resolver found is opened
    // once and asked what it is (O_NONBLOCK: should a pipe have taken its place since, the load
    // must not stall on it).
    const int fd = !AFound || APath.empty() ? -1 : ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        struct TCloser {
            int Fd;
            ~TCloser() { ::close(Fd); }
        } closer{fd};
        // A small declared length is read as it stands, up to the end of a shorter file: the
        // resolver found a regular file, and asking its size again costs a system call that a
        // small model's load notices. Past that the size bounds what is allocated: a 36-byte
        // file is not given the gigabytes a broken length declares.
        if (AMaxBytes >= 0 && AMaxBytes <= kSmallSideFile) {
            TGLTFBytes bytes(static_cast<size_t>(AMaxBytes));
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) ThrowReaderError("stream read error");
                if (got == 0) break;
                done += size_t(got);
            }
            bytes.resize(done);
            return bytes;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            Fail(std::string(AWhat) + " file \"" + APath + "\" not found");
        // Only what the model declares is read: a 36-byte buffer backed by a file of gigabytes
        // costs 36 bytes.
        uint64_t n = uint64_t(st.st_size);
        if (AMaxBytes >= 0) n = std::min(n, uint64_t(AMaxBytes));
        if (n > uint64_t(1) << 34) ThrowReaderError("file too large: " + std::to_string(n) + " bytes");
        TGLTFBytes bytes(static_cast<size_t>(n));
        size_t done = 0;
        while (done < n) {
            const ssize_t got = ::read(fd, bytes.data() + done, size_t(n - done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) ThrowReaderError("stream read error");
            done += size_t(got);
        }
        return bytes;
    }
    // Not found or not opened: the answers for a missing or unreadable file.
    if (!IsRegularFile(APath)) Fail(std::string(AWhat) + " file \"" + APath + "\" not found");
    fmx::TFileStream stream(APath, fmx::fmOpenRead | fmx::fmShareDenyNone);
    return ReadAllBytes(stream);
}

void TGLTFModel::ReadBuffers()
{
    FBuffers.clear();
    const TJSONArray* buffers = ArrayMember(*FJSON, "buffers");
    if (!buffers) Fail("buffers node not found");
    for (int i = 0; i < buffers->Count(); ++i) {
        const TJSONObject& entry = ObjectAt(*buffers, i);
        auto buffer = std::make_unique<TGLTFBuffer>();
        int64_t length = 0;
        const bool declared = IntMember(entry, "byteLength", length);
        if (declared) buffer->BufferLength = ToInteger(length);
        const TJSONValue* uriValue = entry.GetValue("uri");
        if (!uriValue) {
            fmx::TStream* bin = FOptions.GetStorage("BIN");
            if (!bin) Fail("missing \"uri\" property in \"buffer\" object");
            const int64_t size = bin->Size();
            const int64_t position = bin->Position();
            // The side file is handed in at its start; a second buffer finds it read.
            if (size - position < size) Fail("Stream read error");
            if (auto* chunk = dynamic_cast<TGLBChunkStream*>(bin); chunk && position == 0)
                buffer->Data = chunk->Take();
            else
                buffer->Data = ReadAllBytes(*bin);
            buffer->URI = "EMBEDDED";
        } else {
            // A view of the document's text: an embedded buffer's uri is most of the file.
            const std::string_view uri = fmx::JSONCast<TJSONString>(uriValue).Text();
            if (uri.starts_with("data:")) {
                // The parts between ":", ";" and ",", as views of the uri; the fourth is the data,
                // most of the uri, and the last part read.
                std::vector<std::string_view> parts;
                for (size_t from = 0; parts.size() < 4;) {
                    const size_t at = std::min({uri.find(':', from), uri.find(';', from), uri.find(',', from)});
                    parts.push_back(uri.substr(from, at == std::string::npos ? at : at - from));
                    if (at == std::string::npos) break;
                    from = at + 1;
                }
                if (parts.size() < 4) Fail("invalid embedded data container - missing information");
                const std::string media = fmx::LowerCase(parts[1]);
                if (media != "application/gltf-buffer" && media != "application/octet-stream")
                    Fail("invalid embedded data format - \"application/gltf-buffer\"|\"application/octet-stream\" "
                         "expected");
                if (fmx::LowerCase(parts[2]) != "base64")
                    Fail("invalid embedded data container format - currently only \"base64\" supported");
                buffer->LoadStreamFromBase64(parts[3]);
            } else {
                // A uri without an escape names the file as it stands: the decoder's copy of it
                // cost a small model's load more than the rest of its buffer's entry.
                const bool escaped = uri.find('%') != std::string_view::npos;
                const std::string decoded = escaped ? fmx::PercentDecode(uri) : std::string();
                const std::string name = fmx::SlashedPath(escaped ? std::string_view(decoded) : uri);
                fmx::TSideFile file = fmx::ResolveSideFile(FFolder, name, FOptions.SideFileRoot);
                const bool found = file.Found();
                if (!found && !file.Refused.empty()) Fail(file.RefusedMessage());
                std::string path = found ? std::move(file.Path) : FFolder + name;
                buffer->Data =
                    ReadSideFile(path, "buffer", found, declared ? std::max<int64_t>(buffer->BufferLength, 0) : -1);
                buffer->URI = std::move(path);
            }
        }
        FBuffers.push_back(std::move(buffer));
    }
}

void TGLTFModel::ReadBufferViews()
{
    FViews.clear();
    const TJSONArray* views = ArrayMember(*FJSON, "bufferViews");
    if (!views) Fail("bufferViews node not found");
    for (int i = 0; i < views->Count(); ++i) {
        const TJSONObject& entry = ObjectAt(*views, i);
        int64_t index = 0, v = 0;
        if (!IntMember(entry, "buffer", index)) Fail("\"buffer\" property not found or of invalid type");
        if (index < 0 || size_t(index) >= FBuffers.size())
            Fail("buffer index " + std::to_string(index) + " out of range (" + std::to_string(FBuffers.size()) +
                " buffers)");
        auto view = std::make_unique<TGLTFBufferView>();
        view->Buffer = FBuffers[size_t(index)].get();
        if (IntMember(entry, "byteOffset", v)) view->ByteOffset = ToInteger(v);
        if (IntMember(entry, "byteLength", v)) {
            view->ByteLength = ToInteger(v);
            view->HasByteLength = true;
        }
        if (IntMember(entry, "byteStride", v)) view->ByteStride = ToInteger(v);
        if (IntMember(entry, "target", v)) view->Target = ToInteger(v);
        FViews.push_back(std::move(view));
    }
}

void TGLTFModel::ReadAccessors()
{
    FAccessors.clear();
    const TJSONArray* accessors = ArrayMember(*FJSON, "accessors");
    if (!accessors) Fail("accessor node not found");
    for (int i = 0; i < accessors->Count(); ++i) {
        const TJSONObject& entry = ObjectAt(*accessors, i);
        int64_t index = 0, v = 0;
        if (!IntMember(entry, "bufferView", index)) Fail("\"bufferView\" property not found or of invalid type");
        if (index < 0 || size_t(index) >= FViews.size())
            Fail("buffer view index " + std::to_string(index) + " out of range (" + std::to_string(FViews.size()) +
                " views)");
        auto accessor = std::make_unique<TGLTFAccessor>();
        accessor->BufferView = FViews[size_t(index)].get();
        if (IntMember(entry, "byteOffset", v)) accessor->ByteOffset = ToInteger(v);
        if (const auto* type = As<TJSONString>(entry.GetValue("type")))
            accessor->_Type = GLTFDataTypeFromText(type->Text());
        if (IntMember(entry, "componentType", v)) accessor->Component = GLTFComponentTypeFromNumber(v);
        if (!IntMember(entry, "count", v)) Fail("accessor \"count\" property not found");
        accessor->Count = ToInteger(v);
        if (ObjectMember(entry, "sparse")) Fail("sparse accessor not supported");
        FAccessors.push_back(std::move(accessor));
    }
}

const TGLTFAccessor& TGLTFModel::GetAccessor(int64_t AIndex) const
{
    if (AIndex < 0 || size_t(AIndex) >= FAccessors.size())
        Fail("accessor index " + std::to_string(AIndex) + " out of range (" + std::to_string(FAccessors.size()) +
            " accessors)");
    return *FAccessors[size_t(AIndex)];
}

} // namespace vantrel
