#include "http/handle_builder.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include "base/log/log.h"
#include "base/text/ascii.h"
#include "http/redirect.h"
#include "http/transfer.h"

namespace quillmor::http {
namespace {

// Pieces handed to the write callback: larger reads mean fewer calls on a fast connection.
constexpr long kReceiveBufferSize = 64 * 1024;

Failure builder_failure(std::string message) { return Failure{FailureKind::Builder, std::move(message)}; }

// The form as libcurl's MIME structure, for `easy`; none when libcurl refuses a part.
curl_mime* mime_of(CURL* easy, const MultipartForm& form) {
  curl_mime* mime = curl_mime_init(easy);
  if (mime == nullptr) return nullptr;
  for (const auto& part : form.parts()) {
    curl_mimepart* added = curl_mime_addpart(mime);
    const bool ok = added != nullptr && curl_mime_name(added, part.name.c_str()) == CURLE_OK &&
                    (!part.filename || curl_mime_filename(added, part.filename->c_str()) == CURLE_OK) &&
                    (!part.content_type || curl_mime_type(added, part.content_type->c_str()) == CURLE_OK) &&
                    curl_mime_data(added, part.data.data(), part.data.size()) == CURLE_OK;
    if (!ok) {
      curl_mime_free(mime);
      return nullptr;
    }
  }
  return mime;
}

bool has_nul(const MultipartForm& form) {
  return std::any_of(form.parts().begin(), form.parts().end(), [](const MultipartForm::Part& part) {
    return part.name.find('\0') != std::string::npos ||
           (part.filename && part.filename->find('\0') != std::string::npos) ||
           (part.content_type && part.content_type->find('\0') != std::string::npos);
  });
}

// libcurl takes 0 to mean "no limit"; a limit the caller set never becomes that.
long milliseconds_for_curl(Milliseconds duration) {
  auto count = duration.count();
  if (count < 1) return 1;
  if (count > LONG_MAX) return LONG_MAX;
  return static_cast<long>(count);
}

class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}

  template <class Value>
  Options& set(CURLoption option, Value value) {
    if (code_ == CURLE_OK) {
      code_ = curl_easy_setopt(easy_, option, value);
      if (code_ != CURLE_OK) failed_option_ = option;
    }
    return *this;
  }

  Result<void, Failure> result() const {
    if (code_ == CURLE_OK) return {};
    return builder_failure(
        log::concat("cannot set option ", static_cast<int>(failed_option_), ": ", curl_easy_strerror(code_)));
  }

 private:
  CURL* easy_;
  CURLcode code_ = CURLE_OK;
  CURLoption failed_option_{};
};

Result<void, Failure> check_url(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return builder_failure("out of memory");
  Result<void, Failure> outcome;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    outcome = builder_failure(log::concat("not a valid URL: ", url));
  } else {
    char* scheme = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
        (std::string_view(scheme) != "http" && std::string_view(scheme) != "https")) {
      outcome = builder_failure(log::concat("not an http or https URL: ", url));
    }
    curl_free(scheme);
  }
  curl_url_cleanup(parsed);
  return outcome;
}

// Whether the URL names a user or a password.
bool has_credentials(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  char* found = nullptr;
  const bool has = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                   (curl_url_get(parsed, CURLUPART_USER, &found, 0) == CURLUE_OK ||
                    curl_url_get(parsed, CURLUPART_PASSWORD, &found, 0) == CURLUE_OK);
  curl_free(found);
  curl_url_cleanup(parsed);
  return has;
}

// The header lines for libcurl: the caller's, then the removal of each header libcurl would add
// of its own accord, but for the Content-Type of a form, which names the boundary libcurl chose.
Result<curl_slist*, Failure> header_lines(const Headers& headers, bool form) {
  bool has_accept = false;
  bool has_expect = false;
  bool has_content_type = false;
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    curl_slist* longer = curl_slist_append(list, line.c_str());
    if (longer == nullptr) return false;
    list = longer;
    return true;
  };
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) {
      curl_slist_free_all(list);
      return builder_failure(log::concat("header name cannot be sent: ", name));
    }
    if (!is_field_value(value)) {
      curl_slist_free_all(list);
      return builder_failure(log::concat("value of header ", name, " cannot be sent"));
    }
    has_accept = has_accept || text::equals_ignoring_case(name, "Accept");
    has_expect = has_expect || text::equals_ignoring_case(name, "Expect");
    has_content_type = has_content_type || text::equals_ignoring_case(name, "Content-Type");
    if (form && has_content_type) {
      curl_slist_free_all(list);
      return builder_failure("a form's Content-Type is the client's");
    }
    // "Name;" is libcurl's spelling of a header with an empty value ("Name:" would remove it).
    if (!append(value.empty() ? name + ";" : name + ": " + value)) {
      curl_slist_free_all(list);
      return builder_failure("out of memory");
    }
  }
  bool appended = (has_accept || append("Accept:")) && (has_expect || append("Expect:")) &&
                  (has_content_type || form || append("Content-Type:"));
  if (!appended) {
    curl_slist_free_all(list);
    return builder_failure("out of memory");
  }
  return list;
}

}  // namespace

Result<void, Failure> HandleBuilder::build(Transfer& transfer, Request request, long libcurl_redirects,
                                           const ClientOptions& options, const Trust& trust) {
  if (!is_token(request.method)) return builder_failure(log::concat("not an HTTP method: ", request.method));
  const bool head = request.method == "HEAD";
  if (head && (request.body || request.form)) return builder_failure("a HEAD request has no body");
  if (request.body && request.form) return builder_failure("a request has one body");
  if (request.form && has_nul(*request.form)) return builder_failure("a form's names and types are text without NUL");
  if (auto url = check_url(request.url); !url) return url;
  auto lines = header_lines(request.headers, request.form.has_value());
  if (!lines) return std::move(lines).error();
  transfer.header_list_ = *lines;

  transfer.easy_ = curl_easy_init();
  if (transfer.easy_ == nullptr) return builder_failure("cannot create a libcurl handle");
  Options set(transfer.easy_);
  set.set(CURLOPT_URL, request.url.c_str())
      .set(CURLOPT_PROTOCOLS_STR, options.https_only ? "https" : "http,https")
      .set(CURLOPT_REDIR_PROTOCOLS_STR, redirects_only_to_https(options) ? "https" : "http,https")
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_ERRORBUFFER, transfer.error_buffer_)
      .set(CURLOPT_HTTPHEADER, transfer.header_list_)
      .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
      .set(CURLOPT_BUFFERSIZE, kReceiveBufferSize)
      .set(CURLOPT_HEADERFUNCTION, &Transfer::on_header)
      .set(CURLOPT_HEADERDATA, &transfer)
      .set(CURLOPT_WRITEFUNCTION, &Transfer::on_body)
      .set(CURLOPT_WRITEDATA, &transfer)
      .set(CURLOPT_PRIVATE, &transfer)
      .set(CURLOPT_CONNECTTIMEOUT_MS, milliseconds_for_curl(options.connect_timeout))
      .set(CURLOPT_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.user_agent.empty()) set.set(CURLOPT_USERAGENT, options.user_agent.c_str());
  set.set(CURLOPT_CAINFO, trust.ca_file.empty() ? nullptr : trust.ca_file.c_str())
      .set(CURLOPT_CAPATH, trust.ca_path.empty() ? nullptr : trust.ca_path.c_str());
  if (trust.bundle) {
    curl_blob blob{const_cast<char*>(trust.bundle->data()), trust.bundle->size(), CURL_BLOB_NOCOPY};
    set.set(CURLOPT_CAINFO_BLOB, &blob);
    transfer.trust_ = trust.bundle;
  }
  if (options.allow_http2) {
    // Wait for a connection that may carry several streams rather than opening one per request.
    set.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)).set(CURLOPT_PIPEWAIT, 1L);
  } else {
    set.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  if (libcurl_redirects > 0) {
    set.set(CURLOPT_FOLLOWLOCATION, 1L).set(CURLOPT_MAXREDIRS, libcurl_redirects);
    transfer.max_redirects_ = libcurl_redirects;
  }
  // libcurl makes Basic authorization of a URL's user name and password, also of those in a
  // Location it follows to the same origin. Only the caller's own URL may ask for that.
  if (!has_credentials(request.url)) set.set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
  if (auto total = request.timeout ? request.timeout : options.total_timeout) {
    set.set(CURLOPT_TIMEOUT_MS, milliseconds_for_curl(*total));
  }
  if (options.read_timeout) transfer.read_timeout_ = std::max<Milliseconds>(*options.read_timeout, Milliseconds(1));

  if (request.body) transfer.request_body_ = std::move(*request.body);
  if (request.form) {
    transfer.form_ = mime_of(transfer.easy_, *request.form);
    if (transfer.form_ == nullptr) return builder_failure("libcurl refused a part of the form");
  }
  if (head) {
    set.set(CURLOPT_NOBODY, 1L);
  } else if (request.form) {
    // libcurl sends a MIME body with POST; any other method is set over it.
    set.set(CURLOPT_MIMEPOST, transfer.form_);
    if (request.method != "POST") set.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET" && !request.body) {
    set.set(CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method == "POST") {
      set.set(CURLOPT_POST, 1L);
    } else {
      set.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body || request.method == "POST") {
      set.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.request_body_.size()))
          .set(CURLOPT_POSTFIELDS, transfer.request_body_.data());
    }
  }
  return set.result();
}

}  // namespace quillmor::http
