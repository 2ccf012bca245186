/*
 * Tests the request type that keeps its whole body in memory. Each case builds a request through
 * the registered factory, prepares its write chain and feeds it body pieces. It then checks the
 * collected bytes, the text decoded by charset, the JSON parse and the description. The second
 * helper declares the body's exact length and sends it as one piece.
 */
#include "http/requests/data_request.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/request_body.hpp"

namespace tamsel::http {
namespace {

/// A data request with the given headers that has received `pieces` through its chain.
std::shared_ptr<DataRequest> receive(HeaderMap headers, const std::vector<std::string>& pieces) {
  // The factory hands back a base request pointer; the cast relies on requestClass<DataRequest>()
  // producing a DataRequest, and a null result means the headers were refused.
  auto request = std::static_pointer_cast<DataRequest>(
      requestClass<DataRequest>()("POST", *Url::parse("http://h/d"), headers, "/d", {}));
  // A refused request is reported as a test failure and returned as null, so the caller's
  // dereference is the only thing that stops the test.
  if (request == nullptr) {
    ADD_FAILURE() << "request refused";
    return nullptr;
  }
  // The chain must be prepared before any piece is written; writeBody gives nullopt only when
  // every open, write and close succeeded.
  request->prepareForWriting();
  EXPECT_EQ(tamsel::test::writeBody(*request, pieces), std::nullopt);
  return request;
}

// For an empty body this declares Content-Length 0 and still sends one empty piece.
std::shared_ptr<DataRequest> receive(const std::string& contentType, const std::string& body) {
  return receive({{"Content-Type", contentType}, {"Content-Length", std::to_string(body.size())}},
                 {body});
}

TEST(DataRequestTest, CollectsTheBodyWithAndWithoutADeclaredLength) {
  EXPECT_EQ(receive("text/plain", "")->data(), "");
  // Two pieces under one declared length are joined in arrival order.
  EXPECT_EQ(receive({{"Content-Length", "6"}}, {"abc", "def"})->data(), "abcdef");
  // Chunked framing with no length; the empty middle piece adds nothing, giving "abcd".
  EXPECT_EQ(receive({{"Transfer-Encoding", "chunked"}}, {"ab", "", "cd"})->data(), "abcd");
  // Binary bytes pass unchanged.
  EXPECT_EQ(receive({{"Content-Length", "3"}}, {std::string("a\0b", 3)})->data(),
            std::string("a\0b", 3));
}

TEST(DataRequestTest, AHugeDeclaredLengthDoesNotReserveMemoryUpFront) {
  // A client may claim any length; opening must neither fail nor allocate it.
  const auto request = receive({{"Content-Length", "9223372036854775807"}}, {"x"});
  // data() holds only the bytes that actually arrived, not the claimed length.
  EXPECT_EQ(request->data(), "x");
}

// text is nullopt where no text is expected, either because the bytes are not valid UTF-8 or
// because the media type is not read as text.
struct TextCase {
  const char* contentType;
  std::string body;
  std::optional<std::string> text;
};

TEST(DataRequestTest, DecodesTextInTheDeclaredCharset) {
  const TextCase cases[] = {
      {"text/plain", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"text/plain; charset=iso-8859-1", "caf\xe9", "caf\xc3\xa9"},
      {"Text/Plain", "abc", "abc"},  // the request stores the media type in lower case
      {"text/plain; charset=made-up", "abc", "abc"},  // unknown charsets read as UTF-8
      {"text/plain", "bad \xff", std::nullopt},       // not valid UTF-8
      {"application/octet-stream", "abc", std::nullopt},
      {"application/json", "{}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    const auto request = receive(c.contentType, c.body);
    EXPECT_EQ(request->text(), c.text);
    EXPECT_EQ(request->text(), c.text);  // cached or retried, the answer stays the same
  }
}

// parses says whether jsonObject() should return a non-null pointer.
struct JsonCase {
  const char* contentType;
  std::string body;
  bool parses;
};

TEST(DataRequestTest, ParsesJsonOnlyForJsonTypes) {
  // Type names match in any case and text/json and text/javascript count as JSON, but a space
  // before the ';' breaks the match; an empty body fails, and 100000 levels of nested arrays still
  // parse.
  const JsonCase cases[] = {
      {"application/json", R"({"a":[1,2]})", true},
      {"application/json; charset=utf-8", R"({"a":[1,2]})", true},
      {"Application/JSON", R"({"a":[1,2]})", true},
      {"text/json", R"({"a":[1,2]})", true},
      {"text/javascript", R"({"a":[1,2]})", true},
      {"application/json ; charset=utf-8", R"({"a":[1,2]})", false},
      {"text/plain", R"({"a":[1,2]})", false},
      {"application/json", R"({"a":[1,2])", false},
      {"application/json", "", false},
      {"application/json", std::string(100000, '[') + std::string(100000, ']'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType + std::string(" ") + c.body.substr(0, 20));
    const auto request = receive(c.contentType, c.body);
    const nlohmann::json* json = request->jsonObject();
    // ASSERT ends the whole test on a mismatch, since the dereference below needs a parsed value.
    ASSERT_EQ(json != nullptr, c.parses);
    // Only the object bodies are compared; the nested-array case is checked just for parsing.
    if (json != nullptr && c.body.starts_with("{")) {
      EXPECT_EQ(*json, nlohmann::json::parse(R"({"a":[1,2]})"));
    }
  }
}

// The earlier text() call caches "old"; setData must drop that cache, or text() would still answer
// with the old body.
TEST(DataRequestTest, SetDataReplacesTheBodyAndItsDecodedForms) {
  const auto request = receive("text/plain", "old");
  ASSERT_EQ(request->text(), "old");
  request->setData("new");
  EXPECT_EQ(request->data(), "new");
  EXPECT_EQ(request->text(), "new");
}

// Headers print in name order after a blank line; a text body is shown as it is, while the image
// body appears only as its byte count.
TEST(DataRequestTest, DescribesTheBodyAfterTheHead) {
  EXPECT_EQ(receive("text/plain", "hello")->description(),
            "POST /d\n\nContent-Length: 5\nContent-Type: text/plain\n\nhello");
  EXPECT_EQ(receive("image/png", "12345678")->description(),
            "POST /d\n\nContent-Length: 8\nContent-Type: image/png\n\n<8 bytes>");
}

}  // namespace
}  // namespace tamsel::http
