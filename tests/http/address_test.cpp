/*
 * Checks address parsing, the guard that tells public targets from local ones, and the grouping of
 * hosts for pacing, calling the functions directly instead of sending requests. The fixture resets
 * the test seam around a test, so a resolver or route set in one cannot leak into the next. Guard
 * cases take two paths: check_public_url for an address being saved, and parse_url followed by
 * detail::guard_hop for the target of a request. The fake resolvers supply answers and also record
 * or fail on lookups, which shows whether a name was resolved.
 */
#include "http/http.hpp"

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "http/internal.hpp"
#include "http/test_seam.hpp"
#include "test_paths.hpp"

namespace qb::http {
namespace {

class Address : public ::testing::Test {
protected:
    void SetUp() override { test_seam::reset(); }
    void TearDown() override { test_seam::reset(); }
};

TEST_F(Address, ParsesTheWayABrowserDoes) {
    struct Case {
        const char* input;
        const char* href;
        const char* host;
    };
    const Case cases[] = {
        {"HTTP://Example.COM:80/a/./b/../c?q=1 2#frag", "http://example.com/a/c?q=1%202", "example.com"},
        {"https://example.com", "https://example.com/", "example.com"},
        {"https://example.com:8443/x", "https://example.com:8443/x", "example.com"},
        {"  http://example.com/\t\n ", "http://example.com/", "example.com"},
        {"http:\\\\example.com\\a\\b", "http://example.com/a/b", "example.com"},
        {"http:example.com/x", "http://example.com/x", "example.com"},
        {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1"},
        {"http://2130706433", "http://127.0.0.1/", "127.0.0.1"},
        {"http://0177.0.0.1/", "http://127.0.0.1/", "127.0.0.1"},
        {"http://1.2.3/", "http://1.2.0.3/", "1.2.0.3"},
        {"https://[::FFFF:127.0.0.1]/", "https://[::ffff:127.0.0.1]/", "::ffff:127.0.0.1"},
        {"https://bücher.example/ä", "https://xn--bcher-kva.example/%C3%A4", "xn--bcher-kva.example"},
        {"http://user:pw@example.com/", "http://user:pw@example.com/", "example.com"},
        {"http://example.com/%2e%2E/x/", "http://example.com/x/", "example.com"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        ASSERT_TRUE(url) << c.input << ": " << url.error().debug();
        EXPECT_EQ(url->href, c.href) << c.input;
        EXPECT_EQ(url->host, c.host) << c.input;
    }
    // An explicit port wins over the scheme's default; without one, https yields 443. The
    // hexadecimal spelling must still count as IPv4.
    auto v4 = parse_url("http://0x7f.1:8080/");
    EXPECT_TRUE(v4->host_is_ipv4);
    EXPECT_EQ(v4->effective_port(), 8080);
    EXPECT_EQ(parse_url("https://example.com/")->effective_port(), 443);
    EXPECT_EQ(parse_url("no scheme here").error().display(), "Invalid address: no scheme here");
}

// The guard's cases live in a file: each line an expected outcome and a URL, plus the
// answers of the test resolver. Each URL is checked as a saved address, which must never be
// looked up, and as the target of a request, which is.
TEST_F(Address, GuardCasesFromTheTable) {
    const std::filesystem::path fixtures(test::fixtures_dir);
    auto text = base::read_file(fixtures / "http" / "guard_cases.txt");
    ASSERT_TRUE(text);
    std::map<std::string, std::vector<std::string>> answers;
    struct Case {
        std::string at_save, at_fetch, url;
    };
    std::vector<Case> cases;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        // Blank lines and lines starting with # carry no case.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string kind, rest;
        fields >> kind;
        std::getline(fields, rest);
        // The getline above keeps the blanks after the first word, and they would otherwise become
        // part of the URL or the name.
        rest.erase(0, rest.find_first_not_of(" \t"));
        if (kind == "resolve") {
            auto space = rest.find(' ');
            std::string name = rest.substr(0, space), list = rest.substr(space + 1);
            std::istringstream addresses(list);
            for (std::string a; std::getline(addresses, a, ',');) answers[name].push_back(a);
        } else {
            // A first word like "allow/local" means the address may be saved but is refused when
            // fetched. A word without a slash is expected at both stages.
            auto slash = kind.find('/');
            if (slash == std::string::npos)
                cases.push_back({kind, kind, rest});
            else
                cases.push_back({kind.substr(0, slash), kind.substr(slash + 1), rest});
        }
    }
    // Without this floor, a fixture that was cut short or misread would let the loops below pass
    // while checking almost nothing.
    ASSERT_GT(cases.size(), 50u);

    // Turns a result into the word used in the table. An error that fits none of the texts comes
    // back as its debug text, which matches no expected word, so the failure shows what really
    // happened.
    auto outcome_of = [](const Result<Url>& result, const std::string& url) -> std::string {
        if (result) return "allow";
        const auto& message = result.error().message();
        if (message == "The address points to the local network – not allowed.") return "local";
        if (message == "Only http(s) addresses are allowed.") return "scheme";
        if (message == "Invalid address: " + url) return "invalid";
        if (message.find("network error – Could not resolve host") != std::string::npos) return "network";
        return result.error().debug();
    };

    std::vector<std::string> looked_up;
    bool saving = false;
    test_seam::set_resolver([&](std::string_view host) -> Result<std::vector<std::string>> {
        if (saving) ADD_FAILURE() << host << " was looked up while an address was saved";
        looked_up.emplace_back(host);
        auto it = answers.find(std::string(host));
        // A name without a resolve line fails its lookup, which is how the table gets its
        // "network" outcomes.
        if (it == answers.end()) return fail(AppError::not_found("no such name"));
        return it->second;
    });

    for (const auto& c : cases) {
        // The resolver reads this flag by reference, so a lookup fails the test only while
        // check_public_url is running.
        saving = true;
        auto saved = check_public_url(c.url);
        saving = false;
        EXPECT_EQ(outcome_of(saved, c.url), c.at_save) << "saved: " << c.url;
        if (!saved) {
            EXPECT_EQ(saved.error().kind(), ErrorKind::Invalid) << c.url;
        }

        // Scheme and syntax errors already come from parsing, so the guard sees only addresses
        // that parsed. Its error is moved into the same result so that one function can judge both
        // steps.
        Result<Url> fetched = parse_url(c.url);
        if (fetched) {
            auto target = detail::guard_hop(*fetched, Reach::public_only, "HTTP");
            if (!target) fetched = fail(target.error());
        }
        EXPECT_EQ(outcome_of(fetched, c.url), c.at_fetch) << "fetched: " << c.url;
        if (!fetched) {
            // A failed lookup may be temporary and is reported as Other; a refusal of the address
            // itself is Invalid.
            EXPECT_EQ(fetched.error().kind(), c.at_fetch == "network" ? ErrorKind::Other : ErrorKind::Invalid) << c.url;
        }
    }
    // Local names and literals are refused without a lookup.
    for (const auto& name : looked_up)
        EXPECT_TRUE(answers.count(name) || name == "nowhere.example.com") << name << " was looked up";
}

TEST_F(Address, RoutedNamesPassWithoutALookupButLocalNamesStayRefused) {
    test_seam::set_resolver([](std::string_view) -> Result<std::vector<std::string>> {
        ADD_FAILURE() << "a routed name must not be looked up";
        return std::vector<std::string>{"127.0.0.1"};
    });
    test_seam::route_host("commons.wikimedia.org", 40000);
    // Localhost gets a route as well, to show that a route does not override the refusal of local
    // names.
    test_seam::route_host("localhost", 40000);
    auto guard = [](std::string_view text) -> Status {
        auto url = TRY(parse_url(text));
        TRY(detail::guard_hop(url, Reach::public_only, "HTTP"));
        return {};
    };
    EXPECT_TRUE(guard("https://commons.wikimedia.org/w/api.php"));
    // The route matches whatever the letter case or port of the URL.
    EXPECT_TRUE(guard("http://Commons.Wikimedia.org:81/"));
    EXPECT_FALSE(guard("http://localhost/"));
    EXPECT_FALSE(guard("http://127.0.0.1:40000/"));
    test_seam::unroute_host("commons.wikimedia.org");
    test_seam::set_resolver([](std::string_view) -> Result<std::vector<std::string>> {
        return std::vector<std::string>{"127.0.0.1"};
    });
    // With the route gone, the name goes to the resolver again and its loopback answer gets it
    // refused.
    EXPECT_FALSE(guard("https://commons.wikimedia.org/"));
}

TEST_F(Address, GlobalAddressRanges) {
    for (const char* a : {"8.8.8.8", "1.1.1.1", "172.32.0.1", "100.128.0.1", "198.20.0.1", "2606:4700::1111",
                          "2a00:1450:4001::200e", "64:ff9b::808:808"})
        EXPECT_TRUE(is_global_address(a)) << a;
    // An IPv4-mapped address is refused even when the inner one is public, as with ::ffff:8.8.8.8.
    // Shorthand such as 127.1 is not expanded here, and text that is no address counts as not
    // global.
    for (const char* a : {"0.1.2.3", "10.0.0.1", "100.127.255.255", "127.255.0.1", "169.254.0.1", "172.16.0.1",
                          "192.0.0.8", "192.88.99.1", "192.168.0.1", "198.19.255.1", "198.51.100.7", "203.0.113.9",
                          "239.1.1.1", "250.0.0.1", "::", "::1", "::127.0.0.1", "::ffff:8.8.8.8", "100::1",
                          "2001::1", "2001:db8::1", "2002:c000:0204::1", "3fff::1", "fc00::1", "fe80::1", "fec0::1",
                          "ff05::2", "64:ff9b:1::1", "not an address", "127.1"})
        EXPECT_FALSE(is_global_address(a)) << a;
}

TEST_F(Address, WikiHostClassesAndHostKeys) {
    struct Case {
        const char* url;
        std::optional<WikiHost> cls;
        const char* key;
    };
    // Class and key are independent. Upload and Wikimedia differ in class but share the key
    // "wikimedia", while the two Wikidata hosts share a class and keep their own keys. Text
    // without a usable host gives no class and an empty key.
    const Case cases[] = {
        {"https://www.wikidata.org/w/api.php", WikiHost::Wikidata, "www.wikidata.org"},
        {"https://query.wikidata.org/sparql", WikiHost::Wikidata, "query.wikidata.org"},
        {"https://upload.wikimedia.org/a/b.jpg", WikiHost::Upload, "wikimedia"},
        {"https://commons.wikimedia.org/w/api.php", WikiHost::Wikimedia, "wikimedia"},
        {"https://EN.Wikipedia.org/wiki/X", WikiHost::Wikimedia, "wikimedia"},
        // The ending is a plain suffix: no dot is needed before the domain.
        {"https://notwikipedia.org/", WikiHost::Wikimedia, "wikimedia"},
        {"https://api.pexels.com/v1/search", std::nullopt, "api.pexels.com"},
        {"not a url", std::nullopt, ""},
        {"mailto:someone@example.com", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_wiki_host(c.url), c.cls) << c.url;
        EXPECT_EQ(url_host_key(c.url), c.key) << c.url;
    }
    EXPECT_EQ(wiki_min_gap(WikiHost::Upload), std::chrono::milliseconds(250));
    EXPECT_EQ(wiki_min_gap(WikiHost::Wikidata), std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace qb::http
