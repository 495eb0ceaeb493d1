#pragma once
// Image filters: a filter runs one or more pixel-shader passes over an input bitmap on
// off-screen render targets of the default context class; the filter manager keeps the filter
// classes by category and makes filters by name.
//
// Coordinates: a pass's texture coordinate TEX0 and every sampled texture have v = 0 at the
// image's bottom row (the GL's own orientation); point parameters are in pixels of the input
// with y = 0 at the top row, as a user sees the image.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/sysutils.h"
#include "framework/graphics/bitmap.h"
#include "framework/math/colors.h"
#include "framework/math/math3d.h"
#include "framework/scene3d/types3d.h"

namespace fmx {

class TContext3D;
class TContextShader;
class TTexture;

class EFilterException : public Exception
{
public:
    using Exception::Exception;
};

enum class TFilterValueType : uint8_t { Float, Point, Color, Bitmap };

// A parameter value; the member of the parameter's type is the one that counts.
struct TFilterValue {
    Single Float = 0;
    TPointF Point;
    TAlphaColor Color = 0;
    TBitmap* Bitmap = nullptr; // not owned; the caller keeps it alive while the filter runs
};

struct TFilterValueRec {
    std::string Name;
    std::string Desc;
    TFilterValueType ValueType = TFilterValueType::Float;
    TFilterValue Value;
    TFilterValue Min;
    TFilterValue Max;
    TFilterValue Default;

    static TFilterValueRec Float(std::string AName, std::string ADesc, Single ADefault, Single AMin, Single AMax);
    static TFilterValueRec Point(std::string AName, std::string ADesc, TPointF ADefault, TPointF AMin, TPointF AMax);
    static TFilterValueRec Color(std::string AName, std::string ADesc, TAlphaColor ADefault);
    static TFilterValueRec Bitmap(std::string AName, std::string ADesc);
};

struct TFilterRec {
    std::string Name;
    std::string Desc;
    std::vector<TFilterValueRec> Values;
};

class TFilter
{
public:
    virtual ~TFilter();
    TFilter(const TFilter&) = delete;
    TFilter& operator=(const TFilter&) = delete;

    const TFilterRec& Attr() const { return FAttr; }
    const std::string& Name() const { return FAttr.Name; }
    int32_t PassCount() const { return FPassCount; }
    TContextShader* PassShader(int32_t APass) const;

    // Parameters by name; an unknown name or one of another type raises EFilterException.
    Single ValuesAsFloat(const std::string& AName) const;
    void SetValuesAsFloat(const std::string& AName, Single AValue);
    TPointF ValuesAsPoint(const std::string& AName) const;
    void SetValuesAsPoint(const std::string& AName, TPointF AValue);
    TAlphaColor ValuesAsColor(const std::string& AName) const;
    void SetValuesAsColor(const std::string& AName, TAlphaColor AValue);
    TBitmap* ValuesAsBitmap(const std::string& AName) const;
    void SetValuesAsBitmap(const std::string& AName, TBitmap* AValue);

    // The image to filter (not owned; read at Apply).
    TBitmap* Input() const { return FInput; }
    void SetInput(TBitmap* ABitmap) { FInput = ABitmap; }

    // Runs the passes into Output. Without input, or with an output size of 0 in either
    // direction, Output is empty and nothing is drawn.
    void Apply();
    const TBitmap& Output() const { return FOutput; }

    // The output size the filter gives for an input size (its output-size hook).
    void OutputSizeFor(int32_t AInputWidth, int32_t AInputHeight, int32_t& AWidth, int32_t& AHeight);

    // The vertex stage of every pass: a full-target quad whose TEX0 runs from (0, 0) at the
    // bottom left to (1, 1) at the top right.
    static TContextShader* FilterVertexShader();
    // One pixel-shader source; the code gets the terminating zero the contexts expect.
    static TContextShaderSource ShaderSource(
        TContextShaderArch AArch, const std::string& AText, TContextShaderVariables AVariables);
    // Registers a pixel shader with the shader manager; sources equal to those already
    // registered under the name keep the compiled shader, so that making a filter again does
    // not compile and link its programs again.
    static TContextShader* RegisterPixelShader(const std::string& AName, std::vector<TContextShaderSource> ASources);

protected:
    explicit TFilter(TFilterRec AAttr);

    // Output-size hook: called with the input size, leaves the output size. The default keeps
    // the input size.
    virtual void ComputeOutputSize(int32_t& AWidth, int32_t& AHeight);
    // Pass hook, before each pass's draw: binds the pass's shaders and sets its variables. The
    // default binds them and hands every parameter to the variable of its name: a Float as
    // (v, v, v, v), a Point divided by the input size, a Color as its channels / 255, a
    // Bitmap as a texture (transparent black while none is set).
    virtual void SetupPass(int32_t APass);

    // Binds the filter vertex shader and the pass's pixel shader on the filter context.
    void BindPassShaders(int32_t APass);
    // The context of the pass being drawn (null outside Apply).
    TContext3D* FilterContext() const { return FContext; }
    // The texture made from the input bitmap (null outside Apply).
    TTexture* InputTexture() const { return FInputTexture.get(); }
    int32_t InputWidth() const { return FInputWidth; }
    int32_t InputHeight() const { return FInputHeight; }

    void SetShaderVariable(const std::string& AName, Single AX, Single AY = 0, Single AZ = 0, Single AW = 0);
    void SetShaderVariable(const std::string& AName, TTexture* ATexture);

    std::vector<TContextShader*> FShaders; // per pass; owned by the shader manager
    int32_t FPassCount = 1;
    // Sample the input with linear filtering (nearest otherwise).
    bool FAntiAlise = false;
    // The bitmap value that a transition takes from a second input; empty for none.
    std::string FNeedInternalSecondTex;

private:
    struct TRenderTarget;

    TFilterValueRec& Find(const std::string& AName, TFilterValueType AType);
    const TFilterValueRec& Find(const std::string& AName, TFilterValueType AType) const;
    std::unique_ptr<TTexture> MakeTexture(const TBitmap* ABitmap) const;
    TRenderTarget& Target(int32_t AIndex, int32_t AWidth, int32_t AHeight);

    TFilterRec FAttr;
    TBitmap* FInput = nullptr;
    TBitmap FOutput;
    int32_t FInputWidth = 0;
    int32_t FInputHeight = 0;
    TContext3D* FContext = nullptr;
    std::unique_ptr<TTexture> FInputTexture;
    std::vector<std::pair<std::string, std::unique_ptr<TTexture>>> FValueTextures;
    std::unique_ptr<TRenderTarget> FTargets[2];
};

// What the registry keeps of a filter class.
struct TFilterClass {
    std::string ClassName;
    TFilterRec (*FilterAttr)() = nullptr;
    std::unique_ptr<TFilter> (*Create)() = nullptr;
};

// The class record of a filter class T with static ClassName() and FilterAttr().
template <class T> const TFilterClass& FilterClassOf()
{
    static const TFilterClass cls{
        T::ClassName(), &T::FilterAttr, []() -> std::unique_ptr<TFilter> { return std::make_unique<T>(); }};
    return cls;
}

class TFilterManager
{
public:
    // Appends the class to the category (made on first use); categories keep their order.
    static void RegisterFilter(const std::string& ACategory, const TFilterClass* AFilter);
    // Empties the registry.
    static void UnInitialize();
    static std::vector<std::string> Categories();
    static std::vector<const TFilterClass*> FiltersInCategory(const std::string& ACategory);
    // The first registered class whose filter name is AName; null when none.
    static const TFilterClass* FilterClassByName(const std::string& AName);
    // A new filter of that class; null when none is registered.
    static std::unique_ptr<TFilter> FilterByName(const std::string& AName);
};

} // namespace fmx
