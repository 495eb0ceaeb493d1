#pragma once
// The implementation classes behind the render context's abstract objects: every factory of
// the context units makes its objects through the installed record. The OpenGL unit installs
// its record once at start-up (InitializeOpenGLContextUnits) and an empty one at shut-down.
// The installed classes are one process-wide set, used from the main thread only.

#include "lib/context/buffers.h"
#include "lib/context/shader.h"
#include "lib/context/texturing.h"

namespace vantrel {

// Null members are classes not installed; asking such a factory is an internal error.
struct TContextBackend {
    const TShaderProgramClass* ShaderProgramClass = nullptr;
    TBufferObjectFactory BufferObjectClass = nullptr;
    TFrameBufferObjectFactory FrameBufferObjectClass = nullptr;
    TFBOTextureMapFactory FBOTextureMapClass = nullptr;
    TExtensionsFactory ExtensionsClass = nullptr;
    const TVantrelMemoryPlatform* MemoryManagerClass = nullptr;
    const TPixelFormatExPlatform* PixelFormatHelperClass = nullptr;
    const TTextureWrapPlatform* TextureWrapHelperClass = nullptr;
    const TTextureDataTypePlatform* TextureDataTypeHelperClass = nullptr;
    TTextureFactory TextureClass = nullptr;
    TTextureBitmapFactory TextureBitmapClass = nullptr;
};

// The installed record; all members null before anything is installed.
const TContextBackend& ContextBackend();
void InstallContextBackend(const TContextBackend& ABackend);

// Installs a record for its lifetime and puts back the one it replaced (tests and benchmarks
// that stand in for a class of the OpenGL unit).
class TContextBackendScope
{
public:
    explicit TContextBackendScope(const TContextBackend& ABackend);
    ~TContextBackendScope();
    TContextBackendScope(const TContextBackendScope&) = delete;
    TContextBackendScope& operator=(const TContextBackendScope&) = delete;

private:
    TContextBackend FSaved;
};

} // namespace vantrel
