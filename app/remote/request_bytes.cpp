/*
 * Reads a unary call's bytes into its message and, when that fails, finds out what to tell the
 * client. ParseRequest joins the buffer's slices and parses them; on failure DescribeUnreadable
 * reads the same bytes again without the schema, as unknown fields. FirstNonText walks those for a
 * field whose bytes are not UTF-8, and its dotted path is looked up in kTextFields for the
 * schema's name. No state is kept between calls.
 */
#include "app/remote/request_bytes.h"

#include <google/protobuf/unknown_field_set.h>

#include <cstddef>
#include <iterator>
#include <vector>

namespace remote_text {

namespace {

using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

// The text fields of the requests, by message and field path ("2.4": field
// 4 of the message in field 2), as the schema names them.
struct TextField {
    const char* type;
    const char* path;
    const char* name;
};
// Paths must have the form FirstNonText builds, field numbers joined by dots. A text field left
// out of this table is still reported, but by its number alone.
constexpr TextField kTextFields[] = {
    {"mirstad.v4.GetRequest", "1", "key"},
    {"mirstad.v4.SetRequest", "1", "key"},
    {"mirstad.v4.SetRequest", "2.4", "value.string_value"},
    {"mirstad.v4.SettingRequest", "1", "name"},
    {"mirstad.v4.ConnectDeviceRequest", "1", "serial_number"},
};

const char* TextFieldName(const std::string& type, const std::string& path) {
    for (const TextField& field : kTextFields) {
        if (type == field.type && path == field.path) return field.name;
    }
    return nullptr;
}

// UTF-8 as the schema's text fields take it: no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
bool IsUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        int extra = 0;
        unsigned int low = 0x80, high = 0xBF;  // the first continuation byte's range
        if (c < 0x80) {
            ++p;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            // E0 9F BF would spell U+07FF, which fits in two bytes, so after E0 the range starts
            // at A0. ED A0 80 would be the surrogate U+D800, so after ED it stops at 9F.
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails here, before p[1] is read: E2 82 alone
        // has extra = 2 and end - p = 2.
        if (end - p <= extra) return false;
        if (p[1] < low || p[1] > high) return false;
        for (int i = 2; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += extra + 1;
    }
    return true;
}

// The path of the first length-delimited field that is not UTF-8 and is no
// message holding one deeper; empty when there is none.
std::string FirstNonText(const UnknownFieldSet& fields, const std::string& type, const std::string& prefix, int depth) {
    for (int i = 0; i < fields.field_count(); ++i) {
        const UnknownField& field = fields.field(i);
        if (field.type() != UnknownField::TYPE_LENGTH_DELIMITED) continue;
        const std::string path = prefix + std::to_string(field.number());
        if (IsUtf8(field.length_delimited())) continue;
        // A known text field is never opened as a message, since its bytes could parse as one by
        // chance. The depth bound ends the recursion on nested input, so a path has at most five
        // numbers.
        if (TextFieldName(type, path) == nullptr && depth < 4) {
            UnknownFieldSet inner;
            if (inner.ParseFromString(field.length_delimited())) {
                const std::string deeper = FirstNonText(inner, type, path + ".", depth + 1);
                if (!deeper.empty()) return deeper;
            }
        }
        return path;
    }
    return {};
}

}  // namespace

std::string DescribeUnreadable(const std::string& wire, const std::string& type) {
    UnknownFieldSet fields;
    if (!fields.ParseFromString(wire)) {
        return "the request is not a " + type + ": its bytes are not a protocol buffer message";
    }
    const std::string path = FirstNonText(fields, type, "", 0);
    // The bytes are well-formed fields and no bad text was found, so the cause stays general.
    if (path.empty()) return "the request is not a valid " + type;
    if (const char* name = TextFieldName(type, path)) {
        return "the request's " + std::string(name) + " (field " + path + ") is not UTF-8 text";
    }
    return "the request's field " + path + " is not UTF-8 text";
}

grpc::Status ParseRequest(const grpc::ByteBuffer& bytes, google::protobuf::MessageLite* request) {
    std::vector<grpc::Slice> slices;
    std::string wire;
    if (bytes.Dump(&slices).ok()) {
        for (const grpc::Slice& slice : slices) wire.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    }
    if (request->ParseFromString(wire)) return grpc::Status::OK;
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, DescribeUnreadable(wire, request->GetTypeName()));
}

}  // namespace remote_text
