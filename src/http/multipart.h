#pragma once
// A multipart/form-data body (RFC 7578). The boundary is drawn from the system random source and
// checked against every part, so no part can end the body early or smuggle in a part of its own.

#include <optional>
#include <string>
#include <string_view>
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

  // A fresh random boundary that no part (its data or its head) contains; none when the random
  // source fails, or, what is as good as impossible, when no draw of a few gives such a boundary.
  std::optional<std::string> choose_boundary() const;
  // Whether `boundary` occurs nowhere in the parts.
  bool fits(std::string_view boundary) const;

  // The value of the request's Content-Type header for this boundary.
  static std::string content_type(std::string_view boundary);
  // The body; `boundary` must fit this form.
  std::string encode(std::string_view boundary) const;

 private:
  std::vector<Part> parts_;
};

}  // namespace quillmor::http
