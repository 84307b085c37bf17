#include "url/redact.h"

#include <gtest/gtest.h>

namespace velarn::url {
namespace {

TEST(RedactCredentials, HidesPasswordsInWellFormedAndMalformedUrls) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://ann:secret@host/a.css", "http://ann:***@host/a.css"},
      {"https://ann:s%40cret@host:8443/", "https://ann:***@host:8443/"},
      {"http://:secret@host", "http://:***@host"},
      {"http://a:b@c@host/x", "http://a:***@host/x"},  // the last "@" ends the user information
      {"http://bob:hun#ter2@h/x", "http://bob:***@h/x"},
      {"http://bob:hun/ter2@h/x", "http://bob:***@h/x"},
      {"http://bob:hun?ter2@h/x", "http://bob:***@h/x"},
      {"http:/bob:hunter2@127.0.0.1:8080/x", "http:/bob:***@127.0.0.1:8080/x"},
      {"http:\\\\bob:hunter2@h/x", "http:\\\\bob:***@h/x"},
      {"http:bob:hunter2@h/x", "http:bob:***@h/x"},
      {"ht\ttp://bob:hunter2@h/x", "ht\ttp://bob:***@h/x"},
      {"Missing stylesheet file:  http://bob:hunter2@h/a.css", "Missing stylesheet file:  http://bob:***@h/a.css"},
      {"Missing stylesheet file: bob:hunter2@h/x.css", "Missing stylesheet file: bob:***@h/x.css"},
      {"error (http://bob:***@h/x): HTTP://bob:hunter2@h/x", "error (http://bob:***@h/x): HTTP://bob:***@h/x"},
      {"x for url ('http://a:b@h')", "x for url ('http://a:***@h')"},
      // Nothing to hide.
      {"http://ann@host/a.css", "http://ann@host/a.css"},
      {"http://ann:@host/", "http://ann:@host/"},
      {"http://host/a@b:c.css", "http://host/a@b:c.css"},
      {"mail me: ann@example.com", "mail me: ann@example.com"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(redactCredentials(c.in), c.out) << c.in;
}

TEST(RedactCredentials, PasswordsWithSpacesAreHiddenThroughTheLocation) {
  struct Case {
    const char* text;
    const char* location;
    const char* out;
  } cases[] = {
      {"builder error: http://bob:hun ter2@h/x", "http://bob:hun ter2@h/x", "builder error: http://bob:***@h/x"},
      {"Missing stylesheet file: bob:a b@h/x.css", "file://bob:a%20b@h/x.css", "Missing stylesheet file: bob:***@h/x.css"},
      {"Missing stylesheet file: bob:a b@h/x.css", "file://bob:a b@h/x.css", "Missing stylesheet file: bob:***@h/x.css"},
      {"Missing stylesheet file:  http://bob:a b@h", " http://bob:a b@h", "Missing stylesheet file:  http://bob:***@h"},
  };
  for (const Case& c : cases) EXPECT_EQ(redactCredentials(c.text, c.location), c.out) << c.text;
}

}  // namespace
}  // namespace velarn::url
