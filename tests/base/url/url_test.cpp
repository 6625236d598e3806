#include "base/url/url.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/json/strict.h"
#include "support/paths.h"

namespace quillmor::url {
namespace {

// The oracle table: inputs in cases.json, and what Node's URL and URLSearchParams make of them in
// expected.json (written by generate.mjs).
json::Value read_oracle_file(const std::string& name) {
  std::ifstream in(testing::source_dir() / "tests/base/url/oracle" / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = json::parse(text.str());
  if (!parsed) ADD_FAILURE() << name << ": " << parsed.error().message;
  return parsed ? std::move(parsed).value() : json::Value::object();
}

struct Oracle {
  json::Value cases = read_oracle_file("cases.json");
  json::Value expected = read_oracle_file("expected.json");

  // The expected entries of one table, checked to be for the very inputs of cases.json, in order.
  const json::Value& table(const char* name, const char* input_key) const {
    const json::Value& inputs = cases.at(name);
    const json::Value& outputs = expected.at(name);
    EXPECT_EQ(inputs.size(), outputs.size()) << name << ": expected.json is out of date";
    for (std::size_t i = 0; i < std::min(inputs.size(), outputs.size()); ++i) {
      const json::Value& input = inputs[i].is_object() ? inputs[i].at(input_key) : inputs[i];
      EXPECT_EQ(input, outputs[i].at(input_key)) << name << "[" << i << "]: expected.json is out of date";
    }
    return outputs;
  }
};

std::string text(const json::Value& value) { return value.get<std::string>(); }

std::vector<std::pair<std::string, std::string>> pairs_of(const json::Value& value) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const json::Value& pair : value) pairs.emplace_back(text(pair.at(0)), text(pair.at(1)));
  return pairs;
}

std::string node_search(const Url& url) {
  auto query = url.query();
  return query && !query->empty() ? "?" + std::string(*query) : std::string();
}

std::string node_hash(const Url& url) {
  auto fragment = url.fragment();
  return fragment && !fragment->empty() ? "#" + std::string(*fragment) : std::string();
}

std::string node_port(const Url& url) { return url.port() ? std::to_string(*url.port()) : std::string(); }

TEST(UrlOracle, EveryUrlCaseMatchesTheBrowserParser) {
  Oracle oracle;
  for (const json::Value& expected : oracle.table("urls", "input")) {
    const std::string input = text(expected.at("input"));
    SCOPED_TRACE("input " + json::Value(input).dump());
    auto url = Url::parse(input);
    if (expected.contains("invalid")) {
      EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
      if (!url.ok()) {
        EXPECT_FALSE(url.error().message.empty());
      }
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(url->href(), text(expected.at("href")));
    EXPECT_EQ(url->origin(), text(expected.at("origin")));
    EXPECT_EQ(std::string(url->scheme()) + ":", text(expected.at("protocol")));
    EXPECT_EQ(url->username(), text(expected.at("username")));
    EXPECT_EQ(url->password(), text(expected.at("password")));
    EXPECT_EQ(url->host(), text(expected.at("hostname")));
    std::string host(url->host());
    if (url->port()) host += ":" + node_port(*url);
    EXPECT_EQ(host, text(expected.at("host")));
    EXPECT_EQ(node_port(*url), text(expected.at("port")));
    EXPECT_EQ(url->path(), text(expected.at("pathname")));
    EXPECT_EQ(node_search(*url), text(expected.at("search")));
    EXPECT_EQ(node_hash(*url), text(expected.at("hash")));
    // The serialisation is a fixed point: parsing it again changes nothing.
    auto again = Url::parse(url->href());
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->href(), url->href());
  }
}

TEST(UrlOracle, FormEncodingMatchesUrlSearchParams) {
  Oracle oracle;
  for (const json::Value& expected : oracle.table("form_encode", "pairs")) {
    SCOPED_TRACE(expected.at("pairs").dump());
    EXPECT_EQ(form_encode(pairs_of(expected.at("pairs"))), text(expected.at("encoded")));
  }
}

TEST(UrlOracle, FormDecodingMatchesUrlSearchParams) {
  Oracle oracle;
  for (const json::Value& expected : oracle.table("form_decode", "query")) {
    SCOPED_TRACE(expected.at("query").dump());
    EXPECT_EQ(form_decode(text(expected.at("query"))), pairs_of(expected.at("pairs")));
  }
}

TEST(UrlOracle, ComponentEncodingMatchesEncodeUriComponent) {
  Oracle oracle;
  for (const json::Value& expected : oracle.table("component", "input")) {
    SCOPED_TRACE(expected.at("input").dump());
    EXPECT_EQ(percent_encode_component(text(expected.at("input"))), text(expected.at("encoded")));
  }
}

TEST(UrlOracle, SetQueryMatchesTheSearchSetter) {
  Oracle oracle;
  for (const json::Value& expected : oracle.table("set_query", "url")) {
    SCOPED_TRACE(expected.dump());
    auto url = Url::parse(text(expected.at("url")));
    ASSERT_TRUE(url.ok());
    url->set_query(text(expected.at("query")));
    EXPECT_EQ(url->href(), text(expected.at("href")));
    auto reparsed = Url::parse(url->href());
    ASSERT_TRUE(reparsed.ok());
    EXPECT_EQ(url->query(), reparsed->query());
    EXPECT_EQ(url->fragment(), reparsed->fragment());
    EXPECT_EQ(url->path(), reparsed->path());
  }
}

// Another letter or digit for each letter or digit, "/" for "/": the same shape of segments.
std::string shifted(std::string_view segments) {
  std::string out(segments);
  for (char& c : out) {
    if (c == '9') c = '0';
    else if (c == 'z') c = 'a';
    else if (c == 'Z') c = 'A';
    else if (c != '/') ++c;
  }
  return out;
}

bool letters_digits_and_slashes(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '/' && !std::isalnum(c)) return false;
  }
  return true;
}

// Against the parser, over every URL of the oracle: the last one, two and three segments of its
// path replaced by others of the same shape give what parsing the changed serialisation gives,
// or no answer; a plain https URL always gets one.
TEST(UrlOracle, ReplacingTheLastSegmentsMatchesParsingTheChangedText) {
  Oracle oracle;
  std::size_t answered = 0;
  for (const json::Value& expected : oracle.table("urls", "input")) {
    if (expected.contains("invalid")) continue;
    auto url = Url::parse(text(expected.at("input")));
    ASSERT_TRUE(url.ok());
    const std::string_view path = url->path();
    std::size_t cut = path.size();
    for (int segments = 1; segments <= 3 && cut > 0; ++segments) {
      cut = path.rfind('/', cut - 1);
      if (cut == std::string_view::npos) break;
      const std::string_view old_tail = path.substr(cut + 1);
      if (old_tail.empty() || !letters_digits_and_slashes(old_tail)) break;
      const std::string new_tail = shifted(old_tail);
      SCOPED_TRACE(url->href() + " with " + new_tail);
      auto replaced = url->with_last_segments(new_tail);
      if (!replaced) {
        EXPECT_FALSE(url->scheme() == "https" && !url->query() && !url->fragment());
        continue;
      }
      ++answered;
      std::string changed = url->href();
      const std::size_t at = changed.size() - old_tail.size();
      changed.replace(at, old_tail.size(), new_tail);
      auto parsed = Url::parse(changed);
      ASSERT_TRUE(parsed.ok());
      EXPECT_EQ(replaced->href(), parsed->href());
      EXPECT_EQ(replaced->path(), parsed->path());
      EXPECT_EQ(replaced->host(), parsed->host());
      EXPECT_EQ(replaced->port(), parsed->port());
      EXPECT_EQ(replaced->query(), parsed->query());
    }
  }
  EXPECT_GT(answered, 0u);
}

TEST(Url, ReplacingTheLastSegmentsAnswersOnlyWhereNothingElseCanChange) {
  struct Case {
    const char* url;
    const char* segments;
    const char* href;  // nullptr: no answer
  };
  const Case cases[] = {
      {"https://cdn.example/assets/ab/abcdef", "cd/012345", "https://cdn.example/assets/cd/012345"},
      {"https://cdn.example:8443/a/b/../c/00/ff", "Zz/9A", "https://cdn.example:8443/a/c/Zz/9A"},
      {"http://127.0.0.1/x//00", "11", "http://127.0.0.1/x//11"},
      // A different shape: lengths, slashes, or bytes that are not letters or digits.
      {"https://cdn.example/a/ab/cd", "abc/d", nullptr},
      {"https://cdn.example/a/ab/cd", "abcde", nullptr},
      {"https://cdn.example/a/ab/cd", "a./cd", nullptr},
      {"https://cdn.example/a/ab/cd", "ab/c%", nullptr},
      {"https://cdn.example/a/a./cd", "ab/cd", nullptr},
      // Not from the start of a segment: "%2" and "e" would make a "." segment.
      {"https://cdn.example/a/%20/cd", "e/cd", nullptr},
      {"https://cdn.example/a/xab", "cd", nullptr},
      // The whole path, nothing, a query, a fragment, a scheme where paths work otherwise.
      {"https://cdn.example/ab", "/cd", nullptr},
      {"https://cdn.example/ab", "", nullptr},
      {"https://cdn.example/a/ab?q", "cd", nullptr},
      {"https://cdn.example/a/ab#f", "cd", nullptr},
      {"file:///a/ab", "cd", nullptr},
      {"foo://host/a/ab", "cd", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " with " + c.segments);
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url.ok());
    auto replaced = url->with_last_segments(c.segments);
    if (c.href == nullptr) {
      EXPECT_FALSE(replaced.has_value());
      continue;
    }
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->href(), c.href);
    EXPECT_EQ(replaced->path(), Url::parse(c.href)->path());
    EXPECT_EQ(url->href(), Url::parse(c.url)->href()) << "the original changed";
  }
}

// Text a JavaScript string cannot hold, so the oracle table cannot either.
TEST(Url, RefusesTextThatIsNotUtf8) {
  for (std::string input : {std::string("https://a/\xff"), std::string("https://\xc3/"),
                            std::string("https://a/\xed\xa0\x80"), std::string("https://a/\xc0\xaf"),
                            std::string("https://a/?\xf4\x90\x80\x80"), std::string("https://a/#\x80")}) {
    SCOPED_TRACE(input);
    auto url = Url::parse(input);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error().message, "not valid UTF-8");
  }
}

TEST(Url, NulBytesInsideTheTextAreEncodedNotCut) {
  auto url = Url::parse(std::string("https://a/b\0c?d\0e#f\0g", 21));
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->href(), "https://a/b%00c?d%00e#f%00g");
}

TEST(Url, ErrorsSayWhatIsWrong) {
  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {"example.com/x", "missing scheme (not an absolute URL)"},
      {"https://", "missing host"},
      {"https://user@/x", "missing host"},
      {"https://a:8a/", "invalid port"},
      {"https://a:65536/", "port out of range"},
      {"https://a b/", "forbidden character in host"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://1.2.3.4.5/", "IPv4 address with more than four parts"},
      {"https://256.1.1.1/", "IPv4 address part out of range"},
      {"https://a.09/", "invalid IPv4 address"},
      {"https://xn--a.com/", "invalid international domain name"},
      {"https://%ff.com/", "invalid host: escapes that are not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error().message, c.message);
  }
}

TEST(Url, QueryAndFragmentDistinguishAbsentFromEmpty) {
  auto bare = Url::parse("https://a/p?#");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->query(), std::optional<std::string_view>(""));
  EXPECT_EQ(bare->fragment(), std::optional<std::string_view>(""));
  auto none = Url::parse("https://a/p");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->query(), std::nullopt);
  EXPECT_EQ(none->fragment(), std::nullopt);
}

TEST(Url, PortOrDefaultFillsInTheSchemesPort) {
  struct Case {
    const char* input;
    std::uint16_t port;
  };
  const Case cases[] = {{"https://a/", 443}, {"https://a:443/", 443}, {"http://a/", 80}, {"https://a:8443/", 8443},
                        {"ws://a/", 80},     {"wss://a/", 443},       {"ftp://a/", 21},  {"foo://a/", 0},
                        {"file:///x", 0},    {"foo://a:7/", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->port_or_default(), c.port);
  }
}

TEST(Url, SameOriginComparesSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://a/x", "https://A:443/y?q#f", true},
      {"https://u:p@a/", "https://a/", true},
      {"https://a/", "http://a/", false},
      {"https://a/", "https://a:8443/", false},
      {"https://a/", "https://b/", false},
      {"https://127.0.0.1/", "https://0x7f.1/", true},
      {"https://[::1]/", "https://[0:0::1]/", true},
      {"foo://a/", "foo://a/", false},
      {"file:///x", "file:///x", false},
      {"https://a/", "foo://a/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = Url::parse(c.a);
    auto b = Url::parse(c.b);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(same_origin(*a, *b), c.same);
    EXPECT_EQ(same_origin(*b, *a), c.same);
  }
}

TEST(Url, AnOpaqueOriginIsTheSameOnlyForTheSameObject) {
  auto url = Url::parse("data:text/plain,x");
  ASSERT_TRUE(url.ok());
  EXPECT_TRUE(url->has_opaque_origin());
  EXPECT_TRUE(same_origin(*url, *url));
  Url copy = *url;
  EXPECT_EQ(copy, *url);
  EXPECT_FALSE(same_origin(copy, *url));
}

TEST(Url, SetQueryKeepsEveryOtherComponent) {
  auto url = Url::parse("https://u:p@a:8443/p/q#frag");
  ASSERT_TRUE(url.ok());
  url->set_query(form_encode({{"redirect_uri", "http://127.0.0.1:5/callback"}, {"state", "a b"}}));
  EXPECT_EQ(url->href(), "https://u:p@a:8443/p/q?redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback&state=a+b#frag");
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->host(), "a");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/p/q");
  EXPECT_EQ(url->fragment(), "frag");
  url->set_query("second");
  EXPECT_EQ(url->href(), "https://u:p@a:8443/p/q?second#frag");
  EXPECT_EQ(url->query(), "second");
}

}  // namespace
}  // namespace quillmor::url
