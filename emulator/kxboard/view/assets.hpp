// The page's files (page/), embedded into kxboard when it is built.
#pragma once

#include <cstddef>
#include <string_view>

namespace view {

struct Asset {
    const char* path;  // as requested: /index.html, /view.js, ...
    const char* type;  // its Content-Type
    const unsigned char* data;
    size_t size;
};

// Null when no file of the page has that path.
const Asset* find_asset(std::string_view path);

}  // namespace view
