#pragma once
// The bound on every text a remote client may have the application keep (a
// configuration's name, the camera's alias, a camera's serial number to
// remember): kStoredTextCharacters characters of UTF-8. A longer one is
// refused before anything is stored, so no client can grow "conf.ini", the
// camera's settings or the window's lists without end; what reads such texts
// back from "conf.ini" holds them to the same bound.

#include <cstddef>
#include <string>

namespace remote_text {

constexpr std::size_t kStoredTextCharacters = 256;

// The characters of a UTF-8 text (a byte that starts no character counts one).
std::size_t CharacterCount(const std::string& utf8);
// Empty when `text` is within the bound; else the refusal, naming `what`
// ("the settings name", "device.alias" …) and the bound.
std::string StoredTextRefusal(const std::string& what, const std::string& text);

}  // namespace remote_text
