// Every outside host the program talks to, in one place. Clients build their addresses from
// this table, so that the host names that carry meaning (a wiki's upload host, an API host)
// are written once, and tests reach fake services through the same names via the test seam.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qb::http {

// Domains and hosts that code tests names against.
namespace hosts {
// The maker's web site, named in the user agent.
inline constexpr std::string_view maker_site = "https://orvante.app";
// The Wikidata domain: any host ending in it is a Wikidata host.
inline constexpr std::string_view wikidata_domain = "wikidata.org";
// The Wikimedia domain, the home of Commons and the media file host.
inline constexpr std::string_view wikimedia_domain = "wikimedia.org";
// The Wikipedia domain, paced together with the Wikimedia hosts.
inline constexpr std::string_view wikipedia_domain = "wikipedia.org";
// The Wikimedia media file host.
inline constexpr std::string_view wikimedia_upload_host = "upload.wikimedia.org";
}  // namespace hosts

// One outside service address: a stable key the code uses and the base URL it stands for.
struct Endpoint {
    std::string_view key;
    std::string_view base_url;
    // What the service is, for the reader of the table.
    std::string_view about;
};

// The whole table, in the order it is declared.
std::span<const Endpoint> endpoints();

// The base URL of `key` joined with `path` (which should start with "/" or "?"); NotFound for
// a key the table does not hold, which is a programming error worth a clear message.
Result<std::string> endpoint_url(std::string_view key, std::string_view path = {});

}  // namespace qb::http
