/*
 * Fills the shared blend, light and material values, translates blend enums into OpenGL numbers,
 * drains the OpenGL error queue and reports failures. Each report function formats its message,
 * logs it, passes it to ContextErrorCallback if one is set, and throws last; only the shader
 * report can return instead. The error fetch, the callback and the raise switch are globals, so
 * one setting serves all contexts.
 */
#include "lib/context/context_types.h"

#include "framework/core/log.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace vantrel {

// Colour becomes source + dest * (1 - source colour) per channel, while alpha uses 1 - source
// alpha. A source of 0.25 over 0.5 gives 0.25 + 0.5 * 0.75 = 0.625.
TBlendSetting TBlendSetting::Create(bool enabled)
{
    return Create(enabled, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcColor,
        TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha);
}

// The source factor is one, so this suits colours already multiplied by their alpha: white at half
// opacity arrives as 0.5 and over 0.2 gives 0.5 + 0.2 * 0.5 = 0.6.
TBlendSetting TBlendSetting::CreateForFMX()
{
    return Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha,
        TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha);
}

TBlendSetting TBlendSetting::Create(bool enabled, TBlendEquationFunc func, TBlendFactor colorSource,
    TBlendFactor colorDest, TBlendFactor alphaSource, TBlendFactor alphaDest)
{
    TBlendSetting s;
    s.Enabled = enabled;
    s.Func = func;
    s.AlphaFunc = func;
    s.ColorSource = colorSource;
    s.ColorDest = colorDest;
    s.AlphaSource = alphaSource;
    s.AlphaDest = alphaDest;
    return s;
}

TBlendSetting TBlendSetting::Create(
    bool enabled, TBlendEquationFunc func, TBlendFactor colorSource, TBlendFactor colorDest)
{
    return Create(enabled, func, colorSource, colorDest, colorSource, colorDest);
}

TSmoothSetting TSmoothSetting::Create()
{
    return {TSmoothTargets{TSmoothTarget::stPoints, TSmoothTarget::stLines, TSmoothTarget::stPolygons}};
}

// Only type, position, direction, colour, spot values and the enabled flag come from the
// description; the rest are fixed defaults. W is 1 in both vectors, so ToLightDescription gets the
// same X, Y and Z back.
TVantrelShaderLight TVantrelShaderLight::Create(const fmx::TLightDescription& d)
{
    TVantrelShaderLight l;
    std::memset(static_cast<void*>(&l), 0, sizeof(l)); // padding too: the bytes are uploaded as they are
    l.LightType = static_cast<int32_t>(d.LightType);
    l.Position = TVector3D(d.Position, 1.0f);
    l.Direction = TVector3D(d.Direction, 1.0f);
    l.Diffuse = TAlphaColorF::Create(d.Color);
    l.Ambient = TAlphaColorF(0, 0, 0, 1);
    l.Specular = TAlphaColorF(1, 1, 1, 1);
    l.Scattering = TVector3D(0.1f, 0.0034f, 1.0f, 0.84f);
    l.SpotCutoff = d.SpotCutOff;
    // The description's angle is in degrees: 60 gives 0.5. Code that changes SpotCutoff later must
    // update this cosine too, since it is derived only here.
    l.SpotCosCutoff = std::cos(fmx::DegToRad(d.SpotCutOff));
    l.SpotExponent = d.SpotExponent;
    l.ConstantAttenuation = 1.0f;
    l.LinearAttenuation = 0.0f;
    l.QuadraticAttenuation = 0.0f;
    l.Intensity = 1.0f;
    l.Enabled = d.Enabled ? 1 : 0;
    return l;
}

namespace {
// Divides by W, so (2, 4, 6, 2) gives (1, 2, 3). A W within 1e-4 of zero counts as a pure
// direction and its X, Y, Z are returned undivided.
TPoint3D TypesVectorToPoint(const TVector3D& v)
{
    if (std::fabs(v.W) < 1e-4f) return {v.X, v.Y, v.Z};
    return {v.X / v.W, v.Y / v.W, v.Z / v.W};
}
} // namespace

// Diffuse stands for the light's single colour. Ambient, specular, scattering, attenuation and
// intensity have no place in the description and are lost on a round trip.
fmx::TLightDescription TVantrelShaderLight::ToLightDescription() const
{
    fmx::TLightDescription d;
    d.Enabled = Enabled > 0;
    d.LightType = static_cast<fmx::TLightType>(static_cast<uint8_t>(LightType & 0xFF));
    d.Color = Diffuse.ToAlphaColor();
    d.SpotCutOff = SpotCutoff;
    d.SpotExponent = SpotExponent;
    d.Position = TypesVectorToPoint(Position);
    d.Direction = TypesVectorToPoint(Direction);
    return d;
}

TVantrelShaderMaterial CreateDefaultShaderMaterial()
{
    TVantrelShaderMaterial m;
    std::memset(static_cast<void*>(&m), 0, sizeof(m)); // padding too: the bytes are uploaded as they are
    m.Emissive = TAlphaColorF(0, 0, 0, 1);
    m.Ambient = TAlphaColorF(0.5f, 0.5f, 0.5f, 1);
    m.Diffuse = TAlphaColorF(1, 1, 1, 1);
    m.Specular = TAlphaColorF(0.75f, 0.75f, 0.75f, 1);
    m.Clipping = TAlphaColorF(0, 0, 0, 0);
    m.ToneMapExp = 1.0f;
    m.Displacement = TVector3D(0.1f, 0.1f, 0.1f, 1.0f);
    m.Features = TVector3D(1, 0, 0, 0);
    m.Shininess = 32.0f;
    m.Textures = 1;
    // The memset left every tiling at 0. All 16 slots get 1, not just the one that Textures
    // counts, so raising Textures later needs no tiling set up first.
    for (auto& t : m.Texture) {
        t.Tiling[0] = 1.0f;
        t.Tiling[1] = 1.0f;
    }
    return m;
}

// ---------------------------------------------------------------- platform errors

namespace {
TGLErrorFetch GErrorFetch = nullptr;
}

TGLErrorFetch SetGLErrorFetch(TGLErrorFetch fetch)
{
    TGLErrorFetch old = GErrorFetch;
    GErrorFetch = fetch;
    return old;
}

uint32_t GetGLError()
{
    uint32_t result = 0;
    if (!GErrorFetch) return 0;
    // The bound ends the loop even if the fetch never answers 0; codes beyond the sixteenth stay
    // queued for the next call.
    for (int i = 0; i < 16; ++i) {
        const uint32_t code = GErrorFetch();
        if (code == 0) break;
        // Codes are merged by bits, so 0x501 and 0x502 give 0x503, which is a different OpenGL
        // code. With several errors pending, only zero or nonzero is meaningful.
        result |= code;
    }
    return result;
}

// Asking consumes the queue: a GetGLError call straight afterwards no longer sees the codes found
// here.
bool HasGLError() { return GetGLError() != 0; }

// There is no default case, so compilers can warn when a new factor lacks one; a value outside the
// enum ends up as 1, GL_ONE.
uint32_t BlendFactorToGL(TBlendFactor factor)
{
    switch (factor) {
    case TBlendFactor::bfZero: return 0;
    case TBlendFactor::bfOne: return 1;
    case TBlendFactor::bfSrcColor: return 0x300;
    case TBlendFactor::bfOneMinusSrcColor: return 0x301;
    case TBlendFactor::bfSrcAlpha: return 0x302;
    case TBlendFactor::bfOneMinusSrcAlpha: return 0x303;
    case TBlendFactor::bfDstAlpha: return 0x304;
    case TBlendFactor::bfOneMinusDstAlpha: return 0x305;
    case TBlendFactor::bfDstColor: return 0x306;
    case TBlendFactor::bfOneMinusDstColor: return 0x307;
    case TBlendFactor::bfSrcAlphaSaturate: return 0x308;
    }
    return 1;
}

uint32_t BlendEquationToGL(TBlendEquationFunc func)
{
    switch (func) {
    case TBlendEquationFunc::befSubtract: return 0x800A;
    case TBlendEquationFunc::befReverseSubtract: return 0x800B;
    case TBlendEquationFunc::befMin: return 0x8007;
    case TBlendEquationFunc::befMax: return 0x8008;
    default: return 0x8006;
    }
}

// ---------------------------------------------------------------- reports

TContextErrorCallback ContextErrorCallback = nullptr;
bool ShaderCompileErrorsRaise = true;

// The log and the callback get the prefixed text, the exception only the bare message. It throws
// fmx::Exception, so a handler for EContext3DException alone does not catch it.
void RaiseInitializationException(
    const void* context, const std::string& resource, std::initializer_list<fmx::TVarRec> args)
{
    const std::string message = fmx::Format(resource, args);
    const std::string text = "[Initialization Exception]: " + message;
    fmx::Log.d(text);
    if (ContextErrorCallback) ContextErrorCallback(context, 2, text);
    throw fmx::Exception(message);
}

void RaiseContextException(const void* context, const std::string& resource, std::initializer_list<fmx::TVarRec> args)
{
    const std::string message = fmx::Format(resource, args);
    const std::string text = "[Context Exception]: " + message;
    fmx::Log.d(text);
    if (ContextErrorCallback) ContextErrorCallback(context, 0, text);
    throw fmx::EContext3DException(message);
}

namespace {
// Empty parts are kept, so positions stay reliable: "a::b" gives three parts, and an empty text
// gives one empty part.
std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t pos = text.find(sep, start);
        if (pos == std::string::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    return parts;
}

// The whole string must be a number: "12" passes, while " 12", "12a" and a number too large for
// long fail. After a failure value may still have changed, as "12a" stores 12.
bool ParseInt(const std::string& s, long& value)
{
    if (s.empty()) return false;
    const char* first = s.data();
    const char* last = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && ptr == last;
}

// Mesa writes "<string>:<line>(<column>): error: ..."; answers the 1-based line.
bool ParseMesaLine(const std::string& line, long& lineNo)
{
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
    // In "0:12(5): error" j stops at the first colon, then k runs over "12" up to the bracket, and
    // the text between them is the line number.
    if (j == i || j >= line.size() || line[j] != ':') return false;
    size_t k = ++j;
    while (k < line.size() && std::isdigit(static_cast<unsigned char>(line[k]))) ++k;
    if (k == j || k >= line.size() || line[k] != '(') return false;
    return ParseInt(line.substr(j, k - j), lineNo);
}
} // namespace

void RaiseShaderCompileException(const void* context, bool raise, const std::string& resource, const std::string& name,
    const std::string& log, const std::string& source)
{
    std::vector<std::string> sourceLines;
    if (!source.empty()) {
        sourceLines = Split(source, '\n');
        for (auto& l : sourceLines)
            if (!l.empty() && l.back() == '\r') l.pop_back();
        // A final newline leaves an empty last part; dropping it makes "a\nb\n" count as two
        // lines, not three.
        if (!sourceLines.empty() && sourceLines.back().empty()) sourceLines.pop_back();
    }
    const long sourceCount = static_cast<long>(sourceLines.size());

    std::string annotated;
    for (const std::string& line : Split(log, '\n')) {
        if (line.empty()) continue;
        annotated += "\r\n" + line + "\r\n" + "\r\n";
        const std::vector<std::string> parts = Split(line, ':');
        long n = 0;
        // "ERROR: 0:12: text" splits into "ERROR", " 0", "12", " text", so the third part is the
        // line. For "0:12(5): error: x" the third part is " error", which is no number, and the
        // Mesa form is tried.
        if (parts.size() > 2 && !parts[2].empty() && ParseInt(parts[2], n)) {
            if (n < sourceCount)
                annotated += "\t" + sourceLines[static_cast<size_t>(std::max(n - 1, 0L))] + "\r\n" + "\r\n";
        } else if (ParseMesaLine(line, n)) {
            // Mesa counts lines from 1; its last line is a valid target.
            if (n >= 1 && n <= sourceCount)
                annotated += "\t" + sourceLines[static_cast<size_t>(n - 1)] + "\r\n" + "\r\n";
        }
    }

    const std::string message = fmx::Format(resource, {name, annotated});
    const std::string text = "[Shader Compile Exception]: " + message;
    fmx::Log.d(text);
    if (ContextErrorCallback) ContextErrorCallback(context, 1, text);
    // When either flag is off the function returns normally after logging and calling back, so the
    // caller must itself deal with the shader that failed.
    if (raise && ShaderCompileErrorsRaise) throw fmx::EContext3DException(message);
}

} // namespace vantrel
