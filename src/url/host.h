#pragma once
// Host parsing and serialization for the URL parser.
// https://url.spec.whatwg.org/#hosts-(domains-and-ip-addresses)

#include <string>
#include <string_view>

#include "base/result.h"
#include "url/url.h"

namespace velarn::url {

/// https://url.spec.whatwg.org/#concept-host-parser: parses `input` (UTF-8, not
/// percent-decoded) as a host, an opaque host when `isOpaque`, and appends its
/// serialization to `out`. Fails with one of the texts in url.h; `out` is then
/// unspecified.
Result<HostType, std::string_view> parseHost(std::string_view input, bool isOpaque, std::string& out);

/// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict false: the
/// ASCII form of a percent-decoded `domain`, or the failure text.
Result<std::string, std::string_view> domainToAscii(std::string_view domain);

}  // namespace velarn::url
