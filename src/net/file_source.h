#pragma once
// Reading a stylesheet from the local file system.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velarn::net {

/// The text of the file named by `location`: every leading "file://" is removed, and
/// what follows such a prefix is percent-decoded (a plain path is taken as written).
/// Only regular files are read, and never more than `maxBytes` bytes of one.
/// Fails with MissingStylesheet when the file does not exist, otherwise with Io
/// ("file name contained an unexpected NUL byte", "Not a regular file (a FIFO): …",
/// "Stylesheet file larger than maxStylesheetBytes (N bytes): …", "stream did not
/// contain valid UTF-8", or the system's description followed by " (os error N)").
Result<std::string> readStylesheetFile(std::string_view location, size_t maxBytes);

}  // namespace velarn::net
