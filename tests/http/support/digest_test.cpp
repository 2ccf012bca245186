/*
 * Checks md5HexDigest against the published reference digests in lower-case hex. It also shows
 * that the input ends at its first NUL byte.
 */
#include "http/support/digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamsel::http {
namespace {

TEST(Md5HexDigest, GivesTheReferenceDigestsInLowerCase) {
  // The test suite of RFC 1321, appendix A.5.
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(md5HexDigest(text), expected) << text;
  }
}

TEST(Md5HexDigest, StopsAtTheFirstNul) {
  // A 7-byte string with a NUL after "abc" digests like "abc", so the argument is read as C text
  // and not by its full length; a lone NUL digests as empty text.
  EXPECT_EQ(md5HexDigest(std::string("abc\0def", 7)), md5HexDigest("abc"));
  EXPECT_EQ(md5HexDigest(std::string(1, '\0')), md5HexDigest(""));
}

}  // namespace
}  // namespace tamsel::http
