/*
 * Measures UTF-8 texts in characters, by counting the bytes that are not continuation bytes, and
 * words the refusal of one over the bound.
 */
#include "app/remote/stored_text.h"

namespace remote_text {

std::size_t CharacterCount(const std::string& utf8) {
    std::size_t count = 0;
    for (const char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::string StoredTextRefusal(const std::string& what, const std::string& text) {
    if (text.size() <= kStoredTextCharacters) return {};  // never more characters than bytes
    // 200 two-byte letters are 400 bytes, so they get here, but count as 200 and pass.
    const std::size_t characters = CharacterCount(text);
    if (characters <= kStoredTextCharacters) return {};
    return what + " is " + std::to_string(characters) + " characters long; at most " +
           std::to_string(kStoredTextCharacters) + " are taken";
}

}  // namespace remote_text
