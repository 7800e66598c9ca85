// A name given to --view, resolved by kxboard-resolve, a program beside kxboard that the
// system's name services can load their modules into (kxboard itself is linked static).
#pragma once

#include <string>

namespace view {

// The numeric host the name resolves to (an IPv6 one perhaps with %SCOPE), or false with
// why it does not (the resolver's reason, or why kxboard-resolve could not be run).
bool resolve_name(const std::string& name, std::string& numeric, std::string& why);

}  // namespace view
