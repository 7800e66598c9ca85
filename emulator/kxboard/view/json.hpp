// Just enough JSON for the view's messages: one writer that puts the commas and quotes,
// with strings escaped so that any byte is safe.
//
//   Json j;
//   j.open('{').key("boards").open('[').open('{').key("width").num(640).close().close();
//   j.key("journal").num(500).close();  // {"boards":[{"width":640}],"journal":500}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace view {

// s as a JSON string, quotes included; bytes outside printable ASCII as \u escapes.
inline std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

class Json {
  public:
    Json& open(char bracket) {  // '{' or '['
        item();
        out_ += bracket;
        closers_.push_back(bracket == '{' ? '}' : ']');
        first_ = true;
        return *this;
    }
    Json& close() {
        out_ += closers_.back();
        closers_.pop_back();
        first_ = false;
        return *this;
    }
    Json& key(std::string_view k) {
        item();
        out_ += json_string(k);
        out_ += ':';
        first_ = true;  // the value takes no comma
        return *this;
    }
    Json& str(std::string_view s) {
        item();
        out_ += json_string(s);
        return *this;
    }
    template <class Integer>
    Json& num(Integer n) {
        item();
        out_ += std::to_string(n);
        return *this;
    }
    Json& flag(bool b) {
        item();
        out_ += b ? "true" : "false";
        return *this;
    }
    // JSON written elsewhere, as one value.
    Json& raw(std::string_view json) {
        item();
        out_ += json;
        return *this;
    }
    const std::string& text() const { return out_; }

  private:
    void item() {
        if (!first_) {
            out_ += ',';
        }
        first_ = false;
    }
    std::string out_;
    std::vector<char> closers_;
    bool first_ = true;
};

}  // namespace view
