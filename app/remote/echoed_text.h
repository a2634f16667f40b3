#pragma once
// EchoedText: a request's own text as a status detail repeats it. A detail
// travels in the call's trailer, whose size the client limits: a long key or
// serial number echoed whole makes the client refuse the answer (and the
// channel's next call), so at most kEchoedCharacters characters of it are
// echoed, the last one "…" when the text was cut. Cut on a UTF-8 character
// boundary; bytes that are not UTF-8 count one each.

#include <cstddef>
#include <string>

namespace remote_text {

constexpr std::size_t kEchoedCharacters = 256;

std::string EchoedText(const std::string& text);

}  // namespace remote_text
