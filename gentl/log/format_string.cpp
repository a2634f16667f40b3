/*
 * Fills numbered placeholders one argument at a time in the same working text, so a value inserted
 * for "{0}" that itself contains "{1}" is filled by the next pass. A null template or argument
 * counts as empty text.
 */
#include "gentl/log/format_string.h"

#include <cstddef>

namespace GenTL {

std::string ReplacePlaceholders(std::string text, std::initializer_list<const char*> arguments) {
    size_t number = 0;
    for (const char* argument : arguments) {
        const std::string placeholder = "{" + std::to_string(number++) + "}";
        const std::string value = argument ? argument : "";
        for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
            text.replace(at, placeholder.size(), value);
            // Stepping past the inserted value ends the pass even when an argument contains its
            // own placeholder.
            at += value.size();
        }
    }
    return text;
}

std::string FormatString(const char* message, std::initializer_list<const char*> arguments) {
    return ReplacePlaceholders(message ? message : "", arguments);
}

std::string FormatString(const char* message) { return message ? message : ""; }

}  // namespace GenTL
