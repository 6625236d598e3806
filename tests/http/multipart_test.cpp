#include "http/multipart.h"

#include <string>

#include <gtest/gtest.h>

namespace quillmor::http {
namespace {

using namespace std::string_literals;

TEST(MultipartForm, PartsAreWrittenInOrderWithTheirHeads) {
  MultipartForm form;
  form.add_file("file", "crash-report.zip", "application/zip", std::string("PK\0\1", 4));
  form.add_text("gameVersion", "1.21.1");
  form.add_text("launcher", R"({"version":"0.2.0"})", "application/json");
  EXPECT_EQ(MultipartForm::content_type("b0"), "multipart/form-data; boundary=b0");
  EXPECT_EQ(form.encode("b0"), "--b0\r\n"
                               "Content-Disposition: form-data; name=\"file\"; filename=\"crash-report.zip\"\r\n"
                               "Content-Type: application/zip\r\n"
                               "\r\n"
                               "PK\0\1\r\n"s +
                                   "--b0\r\n"
                                   "Content-Disposition: form-data; name=\"gameVersion\"\r\n"
                                   "\r\n"
                                   "1.21.1\r\n"
                                   "--b0\r\n"
                                   "Content-Disposition: form-data; name=\"launcher\"\r\n"
                                   "Content-Type: application/json\r\n"
                                   "\r\n"
                                   "{\"version\":\"0.2.0\"}\r\n"
                                   "--b0--\r\n");
}

TEST(MultipartForm, NamesCannotEndTheirQuotesOrLines) {
  MultipartForm form;
  form.add_file("a\"b", "x\r\ny.zip", "application/zip", "");
  EXPECT_EQ(form.encode("b0"),
            "--b0\r\nContent-Disposition: form-data; name=\"a%22b\"; filename=\"x%0D%0Ay.zip\"\r\n"
            "Content-Type: application/zip\r\n\r\n\r\n--b0--\r\n");
}

TEST(MultipartForm, BoundaryFitsOnlyWhenNoPartHoldsIt) {
  MultipartForm form;
  form.add_text("comment", "a line\r\n--b0\r\nContent-Disposition: form-data; name=\"file\"");
  EXPECT_FALSE(form.fits("b0"));
  EXPECT_FALSE(form.fits("comment"));  // the head counts too
  EXPECT_FALSE(form.fits(""));
  EXPECT_TRUE(form.fits("b1"));

  const auto chosen = form.choose_boundary();
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(form.fits(*chosen));
  EXPECT_LE(chosen->size(), 70u);  // the longest boundary RFC 2046 allows
  EXPECT_NE(form.choose_boundary(), chosen);
}

}  // namespace
}  // namespace quillmor::http
