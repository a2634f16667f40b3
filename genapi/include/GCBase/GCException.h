#pragma once
// The layer's exception classes. Each is built from (description, source file,
// line); the description is kept unchanged and what() returns it.

#include <GCBase/GCString.h>

#include <exception>
#include <string>

namespace GenICam_3_3_TAVRIC {

class GENAPI_API GenericException : public std::exception {
public:
    GenericException(const char* description, const char* sourceFile, unsigned int sourceLine);
    GenericException(const char* description, const char* sourceFile, unsigned int sourceLine,
                     const char* exceptionType);
    ~GenericException() override;

    const char* what() const noexcept override { return description_.c_str(); }
    const char* GetDescription() const noexcept { return description_.c_str(); }
    const char* GetSourceFileName() const noexcept { return sourceFile_.c_str(); }
    unsigned int GetSourceLine() const noexcept { return sourceLine_; }
    const char* GetExceptionType() const noexcept { return type_.c_str(); }

private:
    std::string description_;
    std::string sourceFile_;
    unsigned int sourceLine_;
    std::string type_;
};

#define TAVRIC_GENICAM_EXCEPTION(Name)                                                               \
    class GENAPI_API Name : public GenericException {                                                \
    public:                                                                                          \
        Name(const char* description, const char* sourceFile, int sourceLine)                        \
            : GenericException(description, sourceFile, static_cast<unsigned>(sourceLine), #Name) {} \
        ~Name() override;                                                                            \
    };

// The exception classes derived from GenericException; GCException.cpp defines
// their destructors from this list.
#define TAVRIC_GENICAM_EXCEPTIONS(X) \
    X(BadAllocException)             \
    X(InvalidArgumentException)      \
    X(OutOfRangeException)           \
    X(PropertyException)             \
    X(RuntimeException)              \
    X(LogicalErrorException)         \
    X(AccessException)               \
    X(TimeoutException)              \
    X(DynamicCastException)

TAVRIC_GENICAM_EXCEPTIONS(TAVRIC_GENICAM_EXCEPTION)

#undef TAVRIC_GENICAM_EXCEPTION

}  // namespace GenICam_3_3_TAVRIC

// Throws exception class Cls with a printf-style description and this source
// position, e.g. GCTHROW(RuntimeException, "Node '%s': ...", name).
#define GCTHROW(Cls, ...) \
    throw ::GenICam_3_3_TAVRIC::Cls(::GenICam_3_3_TAVRIC::FormatDescription(__VA_ARGS__).c_str(), __FILE__, __LINE__)

namespace GenICam_3_3_TAVRIC {
GENAPI_API std::string FormatDescription(const char* format, ...) __attribute__((format(printf, 1, 2)));
}
