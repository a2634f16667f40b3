#include "app/remote/echoed_text.h"

namespace remote_text {

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026

bool Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The byte offset after the first n characters of text (its size when shorter).
std::size_t AfterCharacters(const std::string& text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t count = 0; at < text.size() && count < n; ++count) {
        ++at;
        while (at < text.size() && Continuation(static_cast<unsigned char>(text[at]))) ++at;
    }
    return at;
}

}  // namespace

std::string EchoedText(const std::string& text) {
    if (AfterCharacters(text, kEchoedCharacters) == text.size()) return text;
    return text.substr(0, AfterCharacters(text, kEchoedCharacters - 1)) + kEllipsis;
}

}  // namespace remote_text
