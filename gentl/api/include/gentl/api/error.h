#pragma once
// GenTL::Error: a copyable stack of (code, message) entries, newest on top; the
// value every failing producer operation leaves for its calling thread.

#include <cstdint>
#include <deque>
#include <string>

#include "gentl/api/gc_error.h"

namespace GenTL {

class Error {
public:
    struct EmptyTag {};

    Error();                                    // (0, "No Error")
    explicit Error(GC_ERROR code);              // (code, ErrorCodeToText(code))
    Error(GC_ERROR code, std::string message);  // (code, message)
    explicit Error(EmptyTag);                   // no entry; internal use
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    Error(Error&&) noexcept = default;
    Error& operator=(Error&&) noexcept = default;

    void Push(GC_ERROR code);
    void Push(GC_ERROR code, std::string message);

    virtual ~Error() = default;
    // The four getters need at least one entry.
    virtual GC_ERROR GetCode() const;
    virtual std::string GetMessage() const;
    virtual std::string GetCodeName() const;
    virtual std::string GetErrorName() const;
    // Takes the newest entry off; -1008 and nothing written when empty.
    virtual GC_ERROR Pop(GC_ERROR& code, std::string& codeName, std::string& message);
    virtual int64_t GetSize() const;

private:
    std::deque<GC_ERROR> codes_;
    std::deque<std::string> messages_;
};

// True when text begins with exactly ":IGNORABLE:".
bool IsIgnorable(const std::string& text);

// The text GCGetLastError hands out: "Error Stack:\n" and one block per entry,
// newest first.
std::string ErrorStackText(const Error& error);

}  // namespace GenTL
