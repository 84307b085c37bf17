#include "net/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "base/utf8.h"
#include "net/location.h"
#include "url/percent_encode.h"

namespace velarn::net {
namespace {

constexpr std::string_view kFilePrefix = "file://";

InlineError osError(int error) {
  // strerrordesc_np gives the untranslated description whatever the locale.
  const char* description = strerrordesc_np(error);
  std::string text = description ? description : "Unknown error";
  text += " (os error " + std::to_string(error) + ")";
  return InlineError::io(std::move(text));
}

InlineError openError(int error, std::string path) {
  if (error == ENOENT) return InlineError::missingStylesheet(std::move(path));
  return osError(error);
}

// What a path that is not a regular file names, for its message.
std::string_view fileKind(mode_t mode) noexcept {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

InlineError notRegular(mode_t mode, std::string_view path) {
  std::string text = "Not a regular file (";
  text += fileKind(mode);
  text += "): ";
  text += path;
  return InlineError::io(std::move(text));
}

InlineError tooLarge(size_t maxBytes, std::string_view path) {
  std::string text = "Stylesheet file " + tooLargeText(maxBytes) + ": ";
  text += path;
  return InlineError::io(std::move(text));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string> readStylesheetFile(std::string_view location, size_t maxBytes) {
  bool wasFileUrl = false;
  while (location.starts_with(kFilePrefix)) {
    location.remove_prefix(kFilePrefix.size());
    wasFileUrl = true;
  }
  // Deliberately decode file URLs: joining an href with a base URL percent-encodes
  // spaces and non-ASCII bytes, so "my styles.css" arrives as "my%20styles.css".
  std::string path = wasFileUrl ? url::percentDecode(location) : std::string(location);
  if (path.find('\0') != std::string::npos) {
    return Unexpected(InlineError::io("file name contained an unexpected NUL byte"));
  }

  // The type is checked before opening, so that nothing but a regular file is ever
  // opened (opening a device can have effects of its own), and again on the open
  // descriptor, in case the path was replaced in between. O_NONBLOCK keeps a FIFO
  // put there meanwhile from blocking the open.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Unexpected(openError(errno, std::move(path)));
  if (!S_ISREG(info.st_mode)) return Unexpected(notRegular(info.st_mode, path));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Unexpected(openError(errno, std::move(path)));
  FileDescriptor file(fd);
  if (::fstat(file.get(), &info) != 0) return Unexpected(osError(errno));
  if (!S_ISREG(info.st_mode)) return Unexpected(notRegular(info.st_mode, path));
  // A file reported larger than the limit fails without a byte read (a sparse file
  // of any size included).
  if (info.st_size > 0 && static_cast<uintmax_t>(info.st_size) > maxBytes) return Unexpected(tooLarge(maxBytes, path));

  std::string bytes;
  if (info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  // Read into the space the size hint reserved; once it is full, read through a small
  // buffer, so a file of exactly the hinted size is not copied just to see its end.
  // Never more than one byte past the limit is asked for (files may grow, and some,
  // like those in /proc, report no size at all).
  char spill[8192];
  for (;;) {
    size_t used = bytes.size();
    size_t room = bytes.capacity() - used;
    size_t allowed = maxBytes - used;  // used <= maxBytes here
    if (allowed < SIZE_MAX) ++allowed;
    ssize_t got;
    if (room > 0) {
      room = std::min(room, allowed);
      bytes.resize(used + room);
      got = ::read(file.get(), bytes.data() + used, room);
      bytes.resize(used + (got > 0 ? static_cast<size_t>(got) : 0));
    } else {
      got = ::read(file.get(), spill, std::min(sizeof spill, allowed));
      if (got > 0) bytes.append(spill, static_cast<size_t>(got));
    }
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return Unexpected(osError(errno));
    }
    if (bytes.size() > maxBytes) return Unexpected(tooLarge(maxBytes, path));
  }

  if (!utf8::isValid(bytes)) return Unexpected(InlineError::io("stream did not contain valid UTF-8"));
  return bytes;
}

}  // namespace velarn::net
