/*
 * Keeps an error as two parallel deques, one of codes and one of messages, which Push lengthens
 * and Pop shortens together, so that entry i of one belongs to entry i of the other. An Error
 * built from EmptyTag has no entry and needs a Push before a getter reads back().
 */
#include "gentl/api/error.h"

namespace GenTL {

Error::Error() : Error(GC_ERR_SUCCESS, "No Error") {}

Error::Error(GC_ERROR code) : Error(code, ErrorCodeToText(code)) {}

Error::Error(GC_ERROR code, std::string message) { Push(code, std::move(message)); }

Error::Error(EmptyTag) {}

void Error::Push(GC_ERROR code) { Push(code, ErrorCodeToText(code)); }

void Error::Push(GC_ERROR code, std::string message) {
    codes_.push_back(code);
    messages_.push_back(std::move(message));
}

GC_ERROR Error::GetCode() const { return codes_.back(); }

std::string Error::GetMessage() const { return messages_.back(); }

std::string Error::GetCodeName() const { return ErrorCodeToName(codes_.back()); }

std::string Error::GetErrorName() const { return GetCodeName(); }

GC_ERROR Error::Pop(GC_ERROR& code, std::string& codeName, std::string& message) {
    if (codes_.empty() || messages_.empty()) return GC_ERR_NO_DATA;
    code = codes_.back();
    codeName = ErrorCodeToName(code);
    message = std::move(messages_.back());
    codes_.pop_back();
    messages_.pop_back();
    return GC_ERR_SUCCESS;
}

int64_t Error::GetSize() const { return static_cast<int64_t>(codes_.size()); }

bool IsIgnorable(const std::string& text) { return text.size() >= 11 && text.compare(0, 11, ":IGNORABLE:") == 0; }

std::string ErrorStackText(const Error& error) {
    // Pop takes entries off, so the walk empties a copy and leaves the caller's error whole;
    // pushing -1010 and then -1001 lists -1001 first.
    Error copy = error;
    std::string text = "Error Stack:\n";
    GC_ERROR code = 0;
    std::string name, message;
    while (copy.Pop(code, name, message) == GC_ERR_SUCCESS) {
        text += "  " + std::to_string(code) + " " + name + " :\n";
        text += "      " + message + "\n";
    }
    return text;
}

}  // namespace GenTL
