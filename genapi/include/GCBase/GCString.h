/*
 * Wraps one std::string so that C strings and std::string text meet in a single value type.
 * Wherever a C string comes in, a null pointer counts as empty text, in construction, assignment,
 * appending, joining and comparing alike. Searches and cuts are passed straight to the
 * std::string, so its positions, npos result and exceptions apply here too.
 */
#pragma once
// gcstring: the layer's text type. Copies are deep; c_str() is NUL-terminated.

#include <GCBase/GCNamespace.h>

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace GenICam_3_3_TAVRIC {

class GENAPI_API gcstring {
public:
    static constexpr size_t npos = std::string::npos;

    gcstring() = default;
    // Not explicit, so literals convert where a gcstring is expected. The test is needed because
    // building a std::string from null is undefined.
    gcstring(const char* text) : value_(text ? text : "") {}
    // Copies exactly count bytes, embedded NULs included, so text needs no terminator but must
    // have count readable bytes. With null text, count is ignored.
    gcstring(const char* text, size_t count) : value_(text ? std::string(text, count) : std::string()) {}
    gcstring(size_t count, char ch) : value_(count, ch) {}
    gcstring(const std::string& text) : value_(text) {}
    gcstring(std::string&& text) : value_(std::move(text)) {}

    const char* c_str() const { return value_.c_str(); }
    size_t size() const { return value_.size(); }
    size_t length() const { return value_.size(); }
    bool empty() const { return value_.empty(); }
    void clear() { value_.clear(); }
    // Unchecked: i equal to size() yields NUL, anything larger is undefined.
    char operator[](size_t i) const { return value_[i]; }

    size_t find(const gcstring& what, size_t from = 0) const { return value_.find(what.value_, from); }
    size_t find(char ch, size_t from = 0) const { return value_.find(ch, from); }
    size_t rfind(char ch, size_t from = npos) const { return value_.rfind(ch, from); }
    // Throws std::out_of_range when from exceeds size(); count is cut to what remains, so "Width"
    // with (2, 10) gives "dth".
    gcstring substr(size_t from = 0, size_t count = npos) const { return gcstring(value_.substr(from, count)); }
    int compare(const gcstring& other) const { return value_.compare(other.value_); }

    gcstring& operator+=(const gcstring& other) {
        value_ += other.value_;
        return *this;
    }
    gcstring& operator+=(const char* other) {
        value_ += (other ? other : "");
        return *this;
    }
    gcstring& operator+=(char ch) {
        value_ += ch;
        return *this;
    }
    gcstring& append(const gcstring& other) { return *this += other; }
    gcstring& assign(const char* text) {
        value_ = text ? text : "";
        return *this;
    }

    // The pointer belongs to this object and dies with it or with its next change, so never keep
    // one taken from a temporary.
    operator const char*() const { return value_.c_str(); }
    const std::string& str() const { return value_; }

    friend gcstring operator+(const gcstring& a, const gcstring& b) { return gcstring(a.value_ + b.value_); }
    friend gcstring operator+(const gcstring& a, const char* b) { return gcstring(a.value_ + (b ? b : "")); }
    friend gcstring operator+(const char* a, const gcstring& b) { return gcstring((a ? a : "") + b.value_); }
    friend bool operator==(const gcstring& a, const gcstring& b) { return a.value_ == b.value_; }
    friend bool operator==(const gcstring& a, const char* b) { return a.value_ == (b ? b : ""); }
    friend bool operator==(const char* a, const gcstring& b) { return b == a; }
    friend bool operator!=(const gcstring& a, const gcstring& b) { return !(a == b); }
    friend bool operator!=(const gcstring& a, const char* b) { return !(a == b); }
    friend bool operator!=(const char* a, const gcstring& b) { return !(b == a); }
    // Orders by byte value, so "B" sorts before "a".
    friend bool operator<(const gcstring& a, const gcstring& b) { return a.value_ < b.value_; }

private:
    std::string value_;
};

GENAPI_API std::ostream& operator<<(std::ostream& os, const gcstring& text);
GENAPI_API std::istream& operator>>(std::istream& is, gcstring& text);

using gcstring_vector = std::vector<gcstring>;

}  // namespace GenICam_3_3_TAVRIC
