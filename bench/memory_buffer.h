#pragma once
// A buffer object that keeps its data in memory, so that baking benchmarks measure the bake's
// own work without a GPU upload.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/buffers.h"

namespace bench_support {

class TMemoryBuffer : public vantrel::TBufferObject
{
public:
    using vantrel::TBufferObject::TBufferObject;
    intptr_t Bind() override { return 0; }
    void Unbind() override { }
    void Push(const void* data, int64_t size) override
    {
        const auto* p = static_cast<const uint8_t*>(data);
        FData.assign(p, p + size);
        FSize = size;
    }
    void* SynchronizedMap(vantrel::TBufferAccessMode) override { return FData.data(); }
    void SynchronizedUnmap() override { }
    void Clear() override { FData.clear(); }
    void LinkWithBindingPoint(vantrel::Cardinal, bool) override { }
    void LinkWithShaderProgram(vantrel::TShaderProgram*, const std::string&, const void*, int64_t, bool) override { }
    const std::vector<uint8_t>& Data() const { return FData; }

private:
    std::vector<uint8_t> FData;
};

} // namespace bench_support
