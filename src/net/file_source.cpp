#include "net/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

Result<std::string> readStylesheetFile(std::string_view location) {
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

  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) return Unexpected(InlineError::missingStylesheet(std::move(path)));
    return Unexpected(osError(error));
  }
  FileDescriptor file(fd);

  std::string bytes;
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && info.st_size > 0) {
    bytes.reserve(static_cast<size_t>(info.st_size));
  }
  // Read into the space the size hint reserved; once it is full, read through a small
  // buffer, so a file of exactly the hinted size is not copied just to see its end.
  char spill[8192];
  for (;;) {
    size_t used = bytes.size();
    size_t room = bytes.capacity() - used;
    ssize_t got;
    if (room > 0) {
      bytes.resize(used + room);
      got = ::read(file.get(), bytes.data() + used, room);
      bytes.resize(used + (got > 0 ? static_cast<size_t>(got) : 0));
    } else {
      got = ::read(file.get(), spill, sizeof spill);
      if (got > 0) bytes.append(spill, static_cast<size_t>(got));
    }
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return Unexpected(osError(errno));
    }
  }

  if (!utf8::isValid(bytes)) return Unexpected(InlineError::io("stream did not contain valid UTF-8"));
  return bytes;
}

}  // namespace velarn::net
