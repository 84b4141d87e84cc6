// What a server's answers must say before a byte of them is taken, and how URLs are shown.

#include "storage/url_source.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vorn::storage {
namespace {

TEST(UrlAnswer, OnlyTheBytesAskedForOfTheLengthKnownAreTaken) {
  const struct {
    long status;
    int64_t content_length;
    const char* content_range;
    int64_t from, total_before;
    int code;
    int64_t total_after;
    const char* why;
  } cases[] = {
      {200, 5000, "", 0, -1, URL_OK, 5000, ""},
      {200, -1, "", 0, -1, URL_OK, -1, ""},
      {200, 4999, "", 0, 5000, URL_OTHER_LENGTH, 5000, "another length (4999 bytes, not 5000)"},
      {200, 5000, "", 100, 5000, URL_IGNORES_RANGE, 5000, "ignores the range (bytes=100-: HTTP"},
      {206, 1024, "bytes 0-1023/5000", 0, -1, URL_OK, 5000, ""},
      {206, 4900, "bytes 100-4999/5000", 100, 5000, URL_OK, 5000, ""},
      {206, 4900, "bytes 100-4999/*", 100, 5000, URL_OK, 5000, ""},
      {206, 5000, "bytes 0-4999/5000", 100, 5000, URL_IGNORES_RANGE, 5000, "ignores the range"},
      {206, 5900, "bytes 100-5999/6000", 100, 5000, URL_OTHER_LENGTH, 5000, "another length"},
      {206, 4900, "", 100, 5000, URL_IGNORES_RANGE, 5000, "Content-Range \"\""},
      {206, 0, "bytes 100-99/5000", 100, 5000, URL_IGNORES_RANGE, 5000, ""},
      {206, 0, "bytes 100-5000/5000", 100, 5000, URL_IGNORES_RANGE, 5000, ""},
      {206, 0, "bytes 100-4999/5000x", 100, 5000, URL_IGNORES_RANGE, 5000, ""},
      {206, 0, "items 100-4999/5000", 100, 5000, URL_IGNORES_RANGE, 5000, ""},
      {404, 10, "", 0, -1, URL_HTTP_STATUS, -1, "HTTP 404"},
      {416, 0, "bytes */5000", 5000, 5000, URL_HTTP_STATUS, 5000, "HTTP 416"},
      {204, 0, "", 0, -1, URL_HTTP_STATUS, -1, "HTTP 204"},
  };
  for (const auto& c : cases) {
    int64_t total = c.total_before;
    std::array<char, 128> why{};
    const UrlAnswer answer{c.status, c.content_length, c.content_range};
    EXPECT_EQ(url_answer_check(answer, c.from, &total, why), c.code) << c.content_range;
    EXPECT_EQ(total, c.total_after) << c.status << " " << c.content_range;
    EXPECT_NE(std::string(why.data()).find(c.why), std::string::npos) << why.data();
  }
}

TEST(UrlText, ShownWithoutSecretsAndSignatureBeforeTheQuery) {
  const struct {
    const char* url;
    bool is_url;
    const char* shown;
    const char* signature;
  } cases[] = {
      {"https://u:tok@host:8443/a/b.vif?sig=x#f", true, "https://host:8443/a/b.vif",
       "https://u:tok@host:8443/a/b.vif.sig?sig=x#f"},
      {"http://h/p@q/x.vif?t", true, "http://h/p@q/x.vif", "http://h/p@q/x.vif.sig?t"},
      {"http://u@h", true, "http://h", "http://u@h.sig"},
      {"HTTP://h/x.vif", false, "HTTP://h/x.vif", "HTTP://h/x.vif.sig"},
      {"file@!,/x.vif", false, "file@!,/x.vif", "file@!,/x.vif.sig"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_url(c.url), c.is_url) << c.url;
    std::array<char, URL_TEXT_SIZE> slot{};
    EXPECT_EQ(url_shown(c.url, slot), c.shown);
    ASSERT_TRUE(url_signature(c.url, slot)) << c.url;
    EXPECT_STREQ(slot.data(), c.signature);
  }
  std::array<char, URL_TEXT_SIZE> slot{};
  EXPECT_TRUE(url_signature(std::string(URL_TEXT_MAX - 4, 'h'), slot));
  EXPECT_FALSE(url_signature(std::string(URL_TEXT_MAX - 3, 'h'), slot))
      << "a cut URL names another file";
}

}  // namespace
}  // namespace vorn::storage
