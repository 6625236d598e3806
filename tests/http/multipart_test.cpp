/*
 * Drives MultipartForm through a real Client against a local HttpPeer and checks the bytes the
 * peer read. The fixture's sent builds a POST to "/form" carrying the form, runs the fetch to
 * completion on the runtime and returns the single request the peer recorded. boundary_of pulls
 * the boundary out of that request's Content-Type. The tests compare whole bodies byte for byte,
 * check that the boundary changes on every request, and check that a form combined with a body or
 * with its own Content-Type is refused as a Builder failure.
 */
#include "http/multipart.h"

#include <string>

#include <gtest/gtest.h>

#include "async/runtime.h"
#include "http/client.h"
#include "support/http_peer.h"
#include "support/run_task.h"

namespace quillmor::http {
namespace {

using namespace std::string_literals;

// Sends the form to a peer through the client and gives back what the peer read.
class MultipartFormBody : public ::testing::Test {
 protected:
  // Takes the form by value, so a caller can send the same form more than once. A failure to
  // create the client throws instead of returning a request.
  testing::HttpRequest sent(MultipartForm form) {
    auto client = Client::create(runtime_.executor(), ClientOptions{});
    if (!client) throw std::runtime_error(client.error().message);
    Request request;
    request.method = "POST";
    request.url = peer_.url("/form");
    request.form = std::move(form);
    // Cleared first, so the one-request check below counts only what this fetch sent.
    peer_.clear_requests();
    auto response = testing::run(runtime_, (*client)->fetch(std::move(request)));
    EXPECT_TRUE(response) << response.error().message;
    auto requests = peer_.requests();
    if (requests.size() != 1) throw std::runtime_error("the peer read no single request");
    return requests.front();
  }

  // The boundary the request's Content-Type header names.
  static std::string boundary_of(const testing::HttpRequest& request) {
    // Returns an empty string when the header is absent or names another type, so tests assert
    // non-empty before building the expected body.
    const std::string prefix = "multipart/form-data; boundary=";
    const auto type = request.header("Content-Type").value_or("");
    if (!type.starts_with(prefix)) return {};
    return type.substr(prefix.size());
  }

  async::Runtime runtime_;
  testing::HttpPeer peer_;
};

TEST_F(MultipartFormBody, PartsAreWrittenInOrderWithTheirHeads) {
  MultipartForm form;
  // The explicit length 4 keeps the NUL byte, where a plain literal would end the string. The "s"
  // suffix in the expected body does the same.
  form.add_file("file", "crash-report.zip", "application/zip", std::string("PK\0\1", 4));
  form.add_text("gameVersion", "1.21.1");
  form.add_text("launcher", R"({"version":"0.2.0"})", "application/json");
  const auto request = sent(std::move(form));
  const std::string b = boundary_of(request);
  ASSERT_FALSE(b.empty()) << request.header("Content-Type").value_or("no Content-Type");
  // The body must go out with an exact Content-Length and no Expect header. In the expected body,
  // a file part carries filename and Content-Type lines, while a text part without a type has only
  // Content-Disposition. Each part ends in CRLF before the next delimiter, and the last delimiter
  // has "--" after it.
  EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
  EXPECT_EQ(request.header("Expect"), std::nullopt);
  EXPECT_EQ(request.body, "--" + b +
                              "\r\n"
                              "Content-Disposition: form-data; name=\"file\"; filename=\"crash-report.zip\"\r\n"
                              "Content-Type: application/zip\r\n"
                              "\r\n"
                              "PK\0\1\r\n"s +
                              "--" + b +
                              "\r\n"
                              "Content-Disposition: form-data; name=\"gameVersion\"\r\n"
                              "\r\n"
                              "1.21.1\r\n"
                              "--" +
                              b +
                              "\r\n"
                              "Content-Disposition: form-data; name=\"launcher\"\r\n"
                              "Content-Type: application/json\r\n"
                              "\r\n"
                              "{\"version\":\"0.2.0\"}\r\n"
                              "--" +
                              b + "--\r\n");
}

TEST_F(MultipartFormBody, NamesCannotEndTheirQuotesOrLines) {
  MultipartForm form;
  // The quote and the CR LF must come out percent-encoded as %22 and %0D%0A. An empty file still
  // gives an empty content line ending in CRLF.
  form.add_file("a\"b", "x\r\ny.zip", "application/zip", "");
  const auto request = sent(std::move(form));
  const std::string b = boundary_of(request);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(request.body, "--" + b +
                              "\r\nContent-Disposition: form-data; name=\"a%22b\"; filename=\"x%0D%0Ay.zip\"\r\n"
                              "Content-Type: application/zip\r\n\r\n\r\n--" +
                              b + "--\r\n");
}

TEST_F(MultipartFormBody, EveryRequestHasAFreshBoundary) {
  MultipartForm form;
  // The value imitates a delimiter line, which stays harmless only while the boundary cannot be
  // predicted.
  form.add_text("comment", "a line\r\n--b0\r\nContent-Disposition: form-data; name=\"file\"");
  const std::string first = boundary_of(sent(form));
  const std::string second = boundary_of(sent(form));
  ASSERT_FALSE(first.empty());
  EXPECT_LE(first.size(), 70u);  // the longest boundary RFC 2046 allows
  EXPECT_NE(first, second);
}

TEST_F(MultipartFormBody, AFormIsTheOnlyBodyAndCarriesItsOwnContentType) {
  auto client = Client::create(runtime_.executor(), ClientOptions{});
  ASSERT_TRUE(client);
  // Variant 0 adds a plain body beside the form, and variant 1 adds a caller-set multipart
  // Content-Type. Both must fail instead of returning a response.
  for (int variant = 0; variant < 2; ++variant) {
    Request request;
    request.method = "POST";
    request.url = peer_.url("/form");
    request.form.emplace().add_text("a", "b");
    if (variant == 0) request.body = "x";
    if (variant == 1) request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=b0");
    auto response = testing::run(runtime_, (*client)->fetch(std::move(request)));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::Builder);
  }
}

}  // namespace
}  // namespace quillmor::http
