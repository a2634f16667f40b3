/*
 * Streams gcstring through std::string; extraction reads one whitespace-delimited word and leaves
 * text empty if none can be read.
 */
#include <GCBase/GCString.h>

#include <istream>
#include <ostream>

namespace GenICam_3_3_TAVRIC {

std::ostream& operator<<(std::ostream& os, const gcstring& text) { return os << text.str(); }

std::istream& operator>>(std::istream& is, gcstring& text) {
    std::string word;
    is >> word;
    text = gcstring(std::move(word));
    return is;
}

}  // namespace GenICam_3_3_TAVRIC
