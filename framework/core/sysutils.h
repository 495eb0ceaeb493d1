#pragma once
// Exceptions and the platform's text formatting (Format with %s %d %u %x %e %f %g %n %m %p).

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace fmx {

class Exception : public std::exception
{
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) { }
    ~Exception() override = default;

    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

// Silent exception: aborts an operation without an error report.
class EAbort : public Exception
{
public:
    using Exception::Exception;
    EAbort() : Exception("Operation aborted") { }
};

class EArgumentException : public Exception
{
public:
    using Exception::Exception;
};
class EArgumentOutOfRangeException : public EArgumentException
{
public:
    using EArgumentException::EArgumentException;
};
class ERangeError : public Exception
{
public:
    using Exception::Exception;
};
class EListError : public Exception
{
public:
    using Exception::Exception;
};
class EInvalidCast : public Exception
{
public:
    using Exception::Exception;
};
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};
class EInvalidOperation : public Exception
{
public:
    using Exception::Exception;
};
class ENotSupportedException : public Exception
{
public:
    using Exception::Exception;
};
class EStreamError : public Exception
{
public:
    using Exception::Exception;
};
class EReadError : public EStreamError
{
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError
{
public:
    using EStreamError::EStreamError;
};
class EFileStreamError : public EStreamError
{
public:
    using EStreamError::EStreamError;
};
class EFOpenError : public EFileStreamError
{
public:
    using EFileStreamError::EFileStreamError;
};
class EFCreateError : public EFileStreamError
{
public:
    using EFileStreamError::EFileStreamError;
};
class EOutOfMemory : public Exception
{
public:
    using Exception::Exception;
};
class EMathError : public Exception
{
public:
    using Exception::Exception;
};
class EInvalidOp : public EMathError
{
public:
    using EMathError::EMathError;
};
class EZeroDivide : public EMathError
{
public:
    using EMathError::EMathError;
};
class EOverflow : public EMathError
{
public:
    using EMathError::EMathError;
};
class EIntOverflow : public Exception
{
public:
    using Exception::Exception;
};
class EInvalidPointer : public Exception
{
public:
    using Exception::Exception;
};
class ENotImplemented : public Exception
{
public:
    using Exception::Exception;
};

// A broken programming contract (no implementation installed, a step that a subclass must
// override): a fault of the program, never of the data it reads, so no area's class for bad
// input catches it and a fuzzer that reaches it has a finding. Raised through InternalError.
class EInternalError : public Exception
{
public:
    using Exception::Exception;
};

// Debug builds assert here, with AMessage on stderr, so the breach stops where it happens;
// other builds raise EInternalError with AMessage.
[[noreturn]] void InternalError(const std::string& AMessage);

// One argument of Format, as the platform's open array of variants.
class TVarRec
{
public:
    TVarRec(int v) : FValue(static_cast<int64_t>(v)) { }
    TVarRec(long v) : FValue(static_cast<int64_t>(v)) { }
    TVarRec(long long v) : FValue(static_cast<int64_t>(v)) { }
    TVarRec(unsigned v) : FValue(static_cast<uint64_t>(v)) { }
    TVarRec(unsigned long v) : FValue(static_cast<uint64_t>(v)) { }
    TVarRec(unsigned long long v) : FValue(static_cast<uint64_t>(v)) { }
    TVarRec(float v) : FValue(static_cast<double>(v)) { }
    TVarRec(double v) : FValue(v) { }
    TVarRec(bool v) : FValue(static_cast<int64_t>(v)) { }
    TVarRec(const char* v) : FValue(std::string(v ? v : "")) { }
    TVarRec(std::string v) : FValue(std::move(v)) { }
    TVarRec(std::string_view v) : FValue(std::string(v)) { }
    TVarRec(const void* v) : FValue(v) { }

    using Value = std::variant<int64_t, uint64_t, double, std::string, const void*>;
    const Value& Get() const { return FValue; }

private:
    Value FValue;
};

// Delphi-style Format: "%[index:][-][width][.precision]type". Raises EConvertError on a
// malformed format or an argument of the wrong kind, as the platform does.
std::string Format(std::string_view format, std::initializer_list<TVarRec> args);

template <class E = Exception>
[[noreturn]] inline void RaiseFmt(std::string_view format, std::initializer_list<TVarRec> args)
{
    throw E(Format(format, args));
}

} // namespace fmx
