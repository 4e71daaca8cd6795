#include "common/base64.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text) << text;
    EXPECT_EQ(base64_decode_strict(text), bytes) << text;
  }
  std::string appended = "x";
  base64_encode_append(appended, "hi");
  EXPECT_EQ(appended, "xaGk=");
}

TEST(Base64, RoundTripsEveryByteValueWithoutLineBreaks) {
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  for (std::size_t len : {0u, 1u, 2u, 3u, 57u, 58u, 76u, 77u, 4096u}) {
    const std::string part = bytes.substr(0, len);
    const std::string text = base64_encode(part);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
    EXPECT_EQ(base64_decode_strict(text), part) << len;
  }
}

TEST(Base64, StrictDecodingRefusesAnythingButCanonicalText) {
  const char* refused[] = {
      "a===",         // three padding characters
      "====",         // padding alone
      "aGk=aGk=",     // data after the padding
      "aGk=\n",       // trailing newline
      "aGk=\r\n",     // trailing CRLF
      " aGk=",        // leading white space
      "aG k",         // white space inside
      "aGk",          // length not a multiple of 4
      "aGk=a",        // length not a multiple of 4
      "a",            // length not a multiple of 4
      "aGk-",         // URL-safe alphabet
      "aGk_",         // URL-safe alphabet
      "aG!k",         // outside the alphabet
      "a=Gk",         // padding in the middle
      "=aGk",         // padding first
      "aGk\xc3\xa9",  // non-ASCII
  };
  for (const char* text : refused) EXPECT_EQ(base64_decode_strict(text), std::nullopt) << text;
  EXPECT_EQ(base64_decode_strict(std::string("aG\0k", 4)), std::nullopt);
}

}  // namespace
}  // namespace kovra
