#include "http/multipart.h"

#include <utility>

namespace quillmor::http {

void MultipartForm::add_text(std::string name, std::string value, std::optional<std::string> content_type) {
  parts_.push_back(Part{std::move(name), std::nullopt, std::move(content_type), std::move(value)});
}

void MultipartForm::add_file(std::string name, std::string filename, std::string content_type, std::string data) {
  parts_.push_back(Part{std::move(name), std::move(filename), std::move(content_type), std::move(data)});
}

}  // namespace quillmor::http
