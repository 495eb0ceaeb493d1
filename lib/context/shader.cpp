/*
 * Creates linked shader programs through the installed backend class and manages the uniform
 * buffers that feed them. A registered block keeps a pointer to caller memory; PushUniformBuffers
 * reads that memory again on each call, so it must stay valid until the block is unregistered. The
 * list position of a block is its binding point, and FUniformBuffersModified records that
 * positions may have changed since the last push. Subclasses supply linking, activation and
 * release, which is why teardown runs through Done.
 */
#include "lib/context/shader.h"

#include "framework/scene3d/shaders.h"
#include "lib/context/backend.h"
#include "lib/context/context.h"

namespace vantrel {

std::unique_ptr<TShaderProgram> TShaderProgram::Create(
    const fmx::TContext3DClass* contextClass, fmx::TContextShader* vs, fmx::TContextShader* ps)
{
    return Create(contextClass, vs, nullptr, nullptr, nullptr, ps);
}

std::unique_ptr<TShaderProgram> TShaderProgram::Create(const fmx::TContext3DClass* contextClass,
    fmx::TContextShader* vs, fmx::TContextShader* gs, fmx::TContextShader* tse, fmx::TContextShader* tsc,
    fmx::TContextShader* ps)
{
    if (!ContextBackend().ShaderProgramClass) fmx::InternalError("no shader program class installed");
    std::unique_ptr<TShaderProgram> program = ContextBackend().ShaderProgramClass->CreateProgram(contextClass);
    program->LinkProgram(vs, gs, tse, tsc, ps);
    return program;
}

// Has to run from the subclass destructor: Available, Use and ReleaseUniformBuffer are pure
// virtual here, and their overrides are gone once the base destructor starts. FDone makes a second
// call harmless. The program is made current, if available, before its buffers are released.
void TShaderProgram::Done()
{
    if (FDone) return;
    FDone = true;
    if (Available()) Use();
    ClearUniformBuffers();
    FVariables.clear();
}

TShaderProgram::~TShaderProgram()
{
    // Without Done (a subclass that forgot it) the buffers are only freed, not released.
    FUniformBuffers.reset();
}

TUniformBufferStruct* TShaderProgram::RegisterUniformBuffer(const std::string& name, const void* data, int64_t size)
{
    if (TUniformBufferStruct* existing = GetUniformBufferByName(name)) return existing;
    if (!FUniformBuffers) FUniformBuffers = std::make_unique<std::vector<std::unique_ptr<TUniformBufferStruct>>>();
    const int64_t count = static_cast<int64_t>(FUniformBuffers->size());

    const int32_t vertexLimit = TVantrelContext::MaxVertexShaderUniformBlocks();
    // A limit of 0 or 1 means null rather than an exception, so callers must test the result.
    // Above that the list may grow up to the limit: with 12 blocks allowed, the twelfth registers
    // at count 11 and the next one throws.
    if (vertexLimit <= 1) return nullptr;
    if (count >= vertexLimit)
        throw fmx::Exception("failed to register uniform buffer - maximum number of vertex uniform blocks exceeded");
    const int32_t fragmentLimit = TVantrelContext::MaxFragmentShaderUniformBlocks();
    if (fragmentLimit <= 1) return nullptr;
    if (count >= fragmentLimit)
        throw fmx::Exception("failed to register uniform buffer - maximum number of fragment uniform blocks exceeded");
    if (TVantrelContext::MaxUniformBlockSize() < size)
        throw fmx::Exception("failed to register uniform buffer - maximum uniform block size exceeded");

    auto entry = std::make_unique<TUniformBufferStruct>();
    entry->Name = name;
    entry->Binding = -1;
    entry->Data = data;
    entry->Size = size;
    entry->Buffer = CreateBufferObject(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform, nullptr);

    std::scoped_lock lock(FUniformBuffersLock);
    TUniformBufferStruct* result = entry.get();
    // The list holds pointers to separately allocated entries, so growing the vector moves the
    // pointers and leaves the address returned here unchanged.
    FUniformBuffers->push_back(std::move(entry));
    result->Binding = static_cast<int32_t>(FUniformBuffers->size() - 1);
    FUniformBuffersModified = true;
    TBufferObject* buffer = result->Buffer.get();
    buffer->Bind();
    try {
        buffer->Push(data, size);
    } catch (...) {
        buffer->Unbind();
        throw;
    }
    buffer->Unbind();
    return result;
}

void TShaderProgram::UnregisterUniformBufferByName(const std::string& name)
{
    std::scoped_lock lock(FUniformBuffersLock);
    if (!FUniformBuffers) return;
    // The recursive mutex is locked a second time inside this call. An unknown name arrives there
    // as index -1 and is ignored.
    UnregisterUniformBufferByIdx(IndexOfUniformBuffer(name));
}

void TShaderProgram::UnregisterUniformBufferByIdx(int32_t index)
{
    std::scoped_lock lock(FUniformBuffersLock);
    if (!FUniformBuffers || index < 0 || index >= static_cast<int32_t>(FUniformBuffers->size())) return;
    std::unique_ptr<TUniformBufferStruct> entry = std::move((*FUniformBuffers)[static_cast<size_t>(index)]);
    // Later entries move down one place while their Binding field keeps its old value. With A, B
    // and C at 0, 1 and 2, removing A puts B at 0 and C at 1; the flag set below makes the next
    // push unlink them and bind them at the new positions.
    FUniformBuffers->erase(FUniformBuffers->begin() + index);
    FUniformBuffersModified = true;
    ReleaseUniformBuffer(*entry);
}

void TShaderProgram::ClearUniformBuffers()
{
    {
        std::scoped_lock lock(FUniformBuffersLock);
        if (FUniformBuffers) {
            for (auto& entry : *FUniformBuffers) ReleaseUniformBuffer(*entry);
            FUniformBuffers->clear();
        }
    }
    FUniformBuffers.reset();
    FUniformBuffersModified = true;
}

int32_t TShaderProgram::IndexOfUniformBuffer(const std::string& name) const
{
    if (!FUniformBuffers) return -1;
    for (size_t i = 0; i < FUniformBuffers->size(); ++i)
        if ((*FUniformBuffers)[i]->Name == name) return static_cast<int32_t>(i);
    return -1;
}

TUniformBufferStruct* TShaderProgram::GetUniformBufferByName(const std::string& name) const
{
    const int32_t i = IndexOfUniformBuffer(name);
    return i < 0 ? nullptr : (*FUniformBuffers)[static_cast<size_t>(i)].get();
}

TUniformBufferStruct* TShaderProgram::GetUniformBuffer(int32_t index) const
{
    if (!FUniformBuffers || index < 0 || index >= static_cast<int32_t>(FUniformBuffers->size())) return nullptr;
    return (*FUniformBuffers)[static_cast<size_t>(index)].get();
}

void TShaderProgram::PushUniformBuffers()
{
    std::scoped_lock lock(FUniformBuffersLock);
    if (!FUniformBuffers) return;
    for (size_t i = 0; i < FUniformBuffers->size(); ++i) {
        TUniformBufferStruct& entry = *(*FUniformBuffers)[i];
        TBufferObject* buffer = entry.Buffer.get();
        if (!buffer) continue;
        // Old links are dropped only after the list has changed; otherwise linking again at the
        // same position is enough.
        if (FUniformBuffersModified) buffer->Unlink();
        buffer->LinkWithBindingPoint(static_cast<Cardinal>(i), false);
        buffer->LinkWithShaderProgram(this, entry.Name, nullptr, 0, false);
        buffer->Bind();
        try {
            buffer->Push(entry.Data, entry.Size);
        } catch (...) {
            buffer->Unbind();
            throw;
        }
        buffer->Unbind();
    }
    // Reached only when every block was pushed. An exception leaves the flag set, so the next call
    // unlinks and links all blocks again.
    FUniformBuffersModified = false;
}

void TShaderProgram::AddShaderVariables(
    fmx::TContextShaderSource& source, const std::vector<fmx::TContextShaderVariable>& variables)
{
    source.Variables.insert(source.Variables.end(), variables.begin(), variables.end());
}

} // namespace vantrel
