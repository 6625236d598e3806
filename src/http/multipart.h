#pragma once
// A multipart/form-data body (RFC 7578), described part by part and written by libcurl's MIME
// API when the request is sent: the client draws the boundary and sets the request's
// Content-Type header with it. Names and file names are written as HTML forms write them, the
// double quote, carriage return and line feed percent-encoded, so none can end its value or line.

#include <optional>
#include <string>
#include <vector>

namespace quillmor::http {

class MultipartForm {
 public:
  struct Part {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string data;
  };

  void add_text(std::string name, std::string value, std::optional<std::string> content_type = std::nullopt);
  void add_file(std::string name, std::string filename, std::string content_type, std::string data);

  const std::vector<Part>& parts() const { return parts_; }

 private:
  std::vector<Part> parts_;
};

}  // namespace quillmor::http
