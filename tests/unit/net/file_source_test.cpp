/*
 * Exercises the file side of DefaultStylesheetResolver against real files, and the choice
 * retrieve() makes between file and URL. Each test builds its own temporary directory, asks for a
 * location, and compares the text or the exact error kind and message. Besides plain reading it
 * covers percent-decoding, special files that must be refused, missing permissions and the size
 * limit. The last two tests touch no files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/location.h"
#include "net/stylesheet_resolver.h"

namespace velarn::net {
namespace {

namespace fs = std::filesystem;

// A directory of its own for one test, removed with its contents when the object goes out of
// scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp() replaces the trailing X characters in place, so it needs a writable string and not
    // a literal.
    std::string pattern = (fs::temp_directory_path() / "velarn-net-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // Owner permissions are restored before the removal, in case a test took them away. Both calls
    // take an error_code, so that a failed cleanup does not throw out of the destructor.
    fs::permissions(path_, fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string write(const std::string& name, std::string_view bytes) const {
    std::string file = path_ + "/" + name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before its path is returned. An existing file of that name is replaced.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  std::string path_;
};

// Runs the body with the working directory set to `dir`.
class WorkingDirectory {
 public:
  // The working directory belongs to the whole process, so it is saved here and put back by the
  // destructor even when an ASSERT leaves the test early.
  explicit WorkingDirectory(const std::string& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// The text read, or the error's message.
std::string outcomeOf(const Result<std::string>& result) { return result.has_value() ? *result : result.error().text(); }

// An ASSERT here leaves only this helper, so a loop over cases goes on with the next; the trace
// names the location that failed.
void expectText(const Result<std::string>& result, std::string_view expected, std::string_view location) {
  SCOPED_TRACE(std::string(location));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, expected);
}

void expectError(const Result<std::string>& result, InlineError::Kind kind, std::string_view text,
                 std::string_view location) {
  SCOPED_TRACE(std::string(location));
  ASSERT_FALSE(result.has_value()) << "read " << *result;
  EXPECT_EQ(result.error().kind, kind);
  EXPECT_EQ(result.error().text(), text);
}

TEST(FileSource, ReadsPathsAndFileUrls) {
  TempDir dir;
  std::string a = dir.write("a.css", "p { color: red }");
  // Both this name and the one with a literal `%20` exist, with different contents, so the text
  // read shows whether the location was decoded.
  dir.write("my styles.css", "spaced");
  dir.write("my%20styles.css", "literal percent");
  dir.write("\xC3\xA9t\xC3\xA9.css", "accented");
  dir.write("empty.css", "");
  DefaultStylesheetResolver resolver;
  struct Case {
    std::string location, text;
  } cases[] = {
      {a, "p { color: red }"},
      {"file://" + a, "p { color: red }"},
      {"file://file://" + a, "p { color: red }"},
      {"file://file://file://" + a, "p { color: red }"},
      // After "file://" the rest is percent-decoded; a plain path is taken as written.
      {"file://" + dir.path() + "/my%20styles.css", "spaced"},
      {dir.path() + "/my%20styles.css", "literal percent"},
      {"file://" + dir.path() + "/%C3%A9t%C3%A9.css", "accented"},
      {"file://" + dir.path() + "/%c3%a9t%c3%a9.css", "accented"},
      {dir.path() + "/empty.css", ""},
  };
  for (const Case& c : cases) expectText(resolver.retrieve(c.location), c.text, c.location);
}

TEST(FileSource, RelativePathsUseTheWorkingDirectory) {
  TempDir dir;
  dir.write("a.css", "relative");
  // Declared after `dir`, so it is destroyed first and the process has left the directory before
  // it is deleted.
  WorkingDirectory cwd(dir.path());
  DefaultStylesheetResolver resolver;
  expectText(resolver.retrieve("a.css"), "relative", "a.css");
  expectText(resolver.retrieve("file://a.css"), "relative", "file://a.css");
  expectText(resolver.retrieve("./a.css"), "relative", "./a.css");
  // Deliberately not the HTTP client: only an "http:" or "https:" scheme is fetched.
  expectError(resolver.retrieve("httpstyles.css"), InlineError::Kind::MissingStylesheet,
              "Missing stylesheet file: httpstyles.css", "httpstyles.css");
  // The same location now succeeds, which shows that the error above was about a missing file and
  // not about the name.
  dir.write("httpstyles.css", "a file after all");
  expectText(resolver.retrieve("httpstyles.css"), "a file after all", "httpstyles.css");
}

TEST(FileSource, FailuresCarryExactTexts) {
  TempDir dir;
  std::string bad = dir.write("bad.css", "a { content: \"\xFF\xFE\" }");
  // The first two bytes of a three-byte UTF-8 sequence: valid as far as they go, but the file ends
  // too early.
  std::string truncated = dir.write("truncated.css", "\xE2\x82");
  std::string regular = dir.write("regular.css", "x");
  fs::create_directory(dir.path() + "/folder.css");

  // A socket in the file system (opening it would fail with ENXIO).
  std::string socketPath = dir.path() + "/socket.css";
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path field of a socket address has a small fixed size. The check keeps one byte free for
  // the final NUL, which is already there because `address` starts out zeroed; copy() does not add
  // one.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  // bind() is what creates the entry in the file system; nobody has to listen on it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  using Kind = InlineError::Kind;
  // Errors are split by kind: a file that does not exist is MissingStylesheet, while one that
  // exists but cannot be used, or a path with a NUL in it, is Io. Messages show the decoded path,
  // so `no%20such.css` is reported as `no such.css`.
  struct Case {
    std::string location;
    Kind kind;
    std::string text;
  } cases[] = {
      {"/nonexistent.css", Kind::MissingStylesheet, "Missing stylesheet file: /nonexistent.css"},
      {"file:///nonexistent.css", Kind::MissingStylesheet, "Missing stylesheet file: /nonexistent.css"},
      {"file://" + dir.path() + "/no%20such.css", Kind::MissingStylesheet,
       "Missing stylesheet file: " + dir.path() + "/no such.css"},
      {"", Kind::MissingStylesheet, "Missing stylesheet file: "},
      {"file://", Kind::MissingStylesheet, "Missing stylesheet file: "},
      {dir.path() + "/folder.css", Kind::Io, "Not a regular file (a directory): " + dir.path() + "/folder.css"},
      {regular + "/inner.css", Kind::Io, "Not a directory (os error 20)"},
      {socketPath, Kind::Io, "Not a regular file (a socket): " + socketPath},
      // Opens, then the read fails: the first page of the address space is never mapped.
      {"/proc/self/mem", Kind::Io, "Input/output error (os error 5)"},
      {bad, Kind::Io, "stream did not contain valid UTF-8"},
      {truncated, Kind::Io, "stream did not contain valid UTF-8"},
      {std::string("/tmp/a\0b.css", 12), Kind::Io, "file name contained an unexpected NUL byte"},
      {"file://" + dir.path() + "/a%00.css", Kind::Io, "file name contained an unexpected NUL byte"},
  };
  DefaultStylesheetResolver resolver;
  for (const Case& c : cases) expectError(resolver.retrieve(c.location), c.kind, c.text, c.location);
  ::close(sock);
}

// The message of reading `path` as an unprivileged user: as root, through a child
// process that gives up root first (permissions do not stop root).
std::string readWithoutPrivileges(const std::string& path) {
  // An ordinary user is already subject to permissions, so no child process is needed.
  if (::geteuid() != 0) return outcomeOf(DefaultStylesheetResolver().retrieve(path));
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t child = ::fork();
  // The child has its own copy of memory, so its result has to travel through the pipe.
  if (child == 0) {
    ::close(fds[0]);
    // Sent if root cannot be given up, so that the test fails with the cause and does not pass on
    // a read made as root. The group goes first: once the user id has changed, the process may no
    // longer change its group.
    std::string text = "could not drop privileges";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) text = outcomeOf(DefaultStylesheetResolver().retrieve(path));
    ssize_t ignored = ::write(fds[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  // Reads until end of file, which arrives only when no write end is open any more; that is why
  // the parent has closed its own copy.
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  ::close(fds[0]);
  // The child is waited for after the pipe has been drained. The other way round, a text too long
  // for the pipe would leave both processes waiting for each other.
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

TEST(FileSource, UnreadableFileReportsPermissionDenied) {
  TempDir dir;
  // mkdtemp() creates the directory for its owner only. Others need execute permission to reach a
  // file inside; without it the first check would pass because of the directory, and the second
  // would fail.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  std::string locked = dir.write("locked.css", "x");
  fs::permissions(locked, fs::perms::none);
  EXPECT_EQ(readWithoutPrivileges(locked), "Permission denied (os error 13)");
  // The counterpart: the same route can read a file that allows it, so the refusal above comes
  // from the file's own permissions.
  std::string open = dir.write("open.css", "readable");
  fs::permissions(open, fs::perms::owner_all | fs::perms::others_read);
  EXPECT_EQ(readWithoutPrivileges(open), "readable");
}

TEST(FileSource, LargeFilesAreReadWhole) {
  // Sizes around the read buffer and the size hint, and one file of several megabytes.
  TempDir dir;
  DefaultStylesheetResolver resolver;
  for (size_t size : {size_t{1}, size_t{8191}, size_t{8192}, size_t{8193}, size_t{65536}, size_t{5} << 20}) {
    std::string text(size, 'a');
    // Changes a letter every 97 bytes, so that a block read twice, skipped or put in the wrong
    // place alters the text. At i = 97, for example, 97 % 26 is 19 and the letter is `t`.
    for (size_t i = 0; i < size; i += 97) text[i] = static_cast<char>('a' + i % 26);
    std::string path = dir.write("big.css", text);
    Result<std::string> got = resolver.retrieve(path);
    ASSERT_TRUE(got.has_value()) << size;
    EXPECT_EQ(got->size(), size);
    // Compared through EXPECT_TRUE so that a mismatch does not print several megabytes.
    EXPECT_TRUE(*got == text) << size;
  }
}

TEST(FileSource, OnlyRegularFilesAreOpened) {
  // None of these may block or read without end: a FIFO nobody writes to, endless
  // devices, a directory.
  TempDir dir;
  std::string fifo = dir.path() + "/pipe.css";
  // Opening a FIFO for reading normally waits for a writer, so a resolver that opened it would
  // hang here instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A link is followed: what it names decides.
  std::string toZero = dir.path() + "/zero.css";
  // The type is taken from the target, but the message names the path that was asked for, as the
  // last row shows.
  fs::create_symlink("/dev/zero", toZero);
  struct Case {
    std::string location, text;
  } cases[] = {
      {fifo, "Not a regular file (a FIFO): " + fifo},
      {"file://" + fifo, "Not a regular file (a FIFO): " + fifo},
      {"/dev/zero", "Not a regular file (a character device): /dev/zero"},
      {"/dev/urandom", "Not a regular file (a character device): /dev/urandom"},
      {"file:///dev/null", "Not a regular file (a character device): /dev/null"},
      {dir.path(), "Not a regular file (a directory): " + dir.path()},
      {toZero, "Not a regular file (a character device): " + toZero},
  };
  DefaultStylesheetResolver resolver;
  for (const Case& c : cases) expectError(resolver.retrieve(c.location), InlineError::Kind::Io, c.text, c.location);
}

TEST(FileSource, NothingIsReadPastTheLimit) {
  TempDir dir;
  // One file exactly at the limit and one a byte above it: the limit itself is still allowed.
  std::string exact = dir.write("exact.css", std::string(1000, 'a'));
  std::string over = dir.write("over.css", std::string(1001, 'a'));
  // 100 GB of holes: refused from its size alone, without reading.
  std::string sparse = dir.path() + "/sparse.css";
  {
    int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Sets the size without writing data. Starting from off_t makes the whole product 64 bits wide
    // where off_t is; as plain int it would overflow.
    ASSERT_EQ(::ftruncate(fd, off_t{100} * 1000 * 1000 * 1000), 0);
    ::close(fd);
  }
  const std::string limit = " larger than maxStylesheetBytes (1000 bytes): ";
  DefaultStylesheetResolver resolver;
  expectText(resolver.retrieve(exact, 1000), std::string(1000, 'a'), exact);
  expectError(resolver.retrieve(over, 1000), InlineError::Kind::Io, "Stylesheet file" + limit + over, over);
  expectError(resolver.retrieve(sparse, 1000), InlineError::Kind::Io, "Stylesheet file" + limit + sparse, sparse);
  // Without a second argument the default limit applies, 16777216 bytes or 16 MiB.
  expectError(resolver.retrieve(sparse), InlineError::Kind::Io,
              "Stylesheet file larger than maxStylesheetBytes (16777216 bytes): " + sparse, sparse);
  // Files that report no size are cut off by reading.
  expectError(resolver.retrieve("/proc/self/maps", 10), InlineError::Kind::Io,
              "Stylesheet file larger than maxStylesheetBytes (10 bytes): /proc/self/maps", "/proc/self/maps");
  // A limit of 0 is a real limit and does not mean unlimited: any content is refused, and only the
  // empty file below gets through.
  expectError(resolver.retrieve(exact, 0), InlineError::Kind::Io,
              "Stylesheet file larger than maxStylesheetBytes (0 bytes): " + exact, exact);
  expectText(resolver.retrieve(dir.write("empty.css", ""), 0), "", "empty.css");
}

// Records which of the two sources retrieve() picked.
class RecordingResolver final : public StylesheetResolver {
 public:
  // Both overrides ignore their arguments and return a fixed word, so retrieve() of the base class
  // is tested without network or file access.
  Result<std::string> retrieveFromUrl(std::string_view, size_t) const override { return std::string("url"); }
  Result<std::string> retrieveFromPath(std::string_view, size_t) const override { return std::string("path"); }
};

// A location counts as a URL only if it starts with `http:` or `https:`, in either letter case.
// The colon decides, not the slashes: `http:a.css` is a URL and `https.css` is a path. A leading
// space or slash also makes it a path.
TEST(StylesheetResolver, RetrieveDispatchesOnTheScheme) {
  RecordingResolver resolver;
  struct Case {
    const char* location;
    const char* source;
  } cases[] = {
      {"http://example.com/a.css", "url"},  {"https://example.com/a.css", "url"},
      {"HTTP://example.com/a.css", "url"},  {"HtTpS://example.com/a.css", "url"},
      {"http:a.css", "url"},                {"https:", "url"},
      {"httpstyles.css", "path"},           {"https.css", "path"},
      {"http", "path"},                     {"httpx://example.com/", "path"},
      {"ftp://example.com/a.css", "path"},  {"file:///tmp/a.css", "path"},
      {" http://example.com/", "path"},     {"/http://example.com/", "path"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = resolver.retrieve(c.location);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.source) << c.location;
  }
}

// Gives a resolver a ready-made error for sources it does not handle; the reason is passed on word
// for word.
TEST(StylesheetResolver, UnsupportedIsAnIoErrorCarryingTheReason) {
  InlineError error = StylesheetResolver::unsupported("no FTP here");
  EXPECT_EQ(error.kind, InlineError::Kind::Io);
  EXPECT_EQ(error.text(), "no FTP here");
}

}  // namespace
}  // namespace velarn::net
