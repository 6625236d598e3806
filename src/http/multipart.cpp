#include "http/multipart.h"

#include <array>
#include <cstddef>
#include <span>

#include "platform/random.h"

namespace quillmor::http {
namespace {

// How HTML forms write a name in a part's head: the three bytes that would end the quoted value
// or the header line are percent-encoded.
std::string quoted_value(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out.push_back(c);
    }
  }
  out += '"';
  return out;
}

std::string head(const MultipartForm::Part& part) {
  std::string out = "Content-Disposition: form-data; name=" + quoted_value(part.name);
  if (part.filename) out += "; filename=" + quoted_value(*part.filename);
  out += "\r\n";
  if (part.content_type) out += "Content-Type: " + *part.content_type + "\r\n";
  return out;
}

std::optional<std::string> random_boundary() {
  std::array<std::byte, 24> raw{};
  if (!platform::random_bytes(std::span(raw))) return std::nullopt;
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "----quillmor-";
  for (std::byte b : raw) {
    const auto value = std::to_integer<unsigned>(b);
    out.push_back(digits[value >> 4]);
    out.push_back(digits[value & 0xF]);
  }
  return out;
}

}  // namespace

void MultipartForm::add_text(std::string name, std::string value, std::optional<std::string> content_type) {
  parts_.push_back(Part{std::move(name), std::nullopt, std::move(content_type), std::move(value)});
}

void MultipartForm::add_file(std::string name, std::string filename, std::string content_type, std::string data) {
  parts_.push_back(Part{std::move(name), std::move(filename), std::move(content_type), std::move(data)});
}

bool MultipartForm::fits(std::string_view boundary) const {
  if (boundary.empty()) return false;
  for (const auto& part : parts_) {
    if (part.data.find(boundary) != std::string::npos || head(part).find(boundary) != std::string::npos) return false;
  }
  return true;
}

std::optional<std::string> MultipartForm::choose_boundary() const {
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto boundary = random_boundary();
    if (!boundary) return std::nullopt;
    if (fits(*boundary)) return boundary;
  }
  return std::nullopt;
}

std::string MultipartForm::content_type(std::string_view boundary) {
  return "multipart/form-data; boundary=" + std::string(boundary);
}

std::string MultipartForm::encode(std::string_view boundary) const {
  std::size_t size = boundary.size() + 8;
  for (const auto& part : parts_) size += part.data.size() + boundary.size() + 128 + part.name.size();
  std::string body;
  body.reserve(size);
  for (const auto& part : parts_) {
    body += "--";
    body += boundary;
    body += "\r\n";
    body += head(part);
    body += "\r\n";
    body += part.data;
    body += "\r\n";
  }
  body += "--";
  body += boundary;
  body += "--\r\n";
  return body;
}

}  // namespace quillmor::http
