#pragma once
// The public root certificates the HTTP client trusts, compiled into the library
// (see CMakeLists.txt in this folder for where they come from).

#include <string>

namespace velarn::net {

/// Every built-in root certificate, concatenated PEM text.
const std::string& builtinRootCertificates();

}  // namespace velarn::net
