#pragma once

// Pieces of the URL parser that the pattern compiler reuses to canonicalize the fixed text of a
// pattern the same way an address is canonicalized. Not part of the public API.

#include "url/url.h"

#include <string>
#include <string_view>

namespace velmo::url::detail {

// The percent-encode sets, each a superset of the one before it (except Fragment and Query,
// which differ in '`' and '#').
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

bool inEncodeSet(unsigned char byte, EncodeSet set);
void appendPercentEncoded(std::string& out, std::string_view utf8, EncodeSet set);
void appendPercentEncodedByte(std::string& out, unsigned char byte, EncodeSet set);

// The host parser; isOpaque is true for hosts of non-special URLs.
velmo::Result<Host, ParseFailure> parseHost(std::string_view input, bool isOpaque);

// Runs the path states on input as if the parser had been started in path start state with a
// state override on a URL of the given kind, so '?' and '#' are path code points.
std::string canonicalPathname(std::string_view input, std::string_view scheme);

} // namespace velmo::url::detail
