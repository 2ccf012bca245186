// Values a client controls must not reach a response head as extra lines, nor the log as
// extra lines or terminal codes.
#include <gmock/gmock.h>

#include "http/requests/url_encoded_form_request.hpp"
#include "http/responses/data_response.hpp"
#include "tests/http/connection/wire_rig.hpp"

namespace tamsel::http {
namespace {

using tamsel::test::parseResponse;
using ::testing::HasSubstr;
using ::testing::Not;

class WireValuesTest : public test::WireTest {
 protected:
  void SetUp() override {
    // Echoes the form field "v" into a header, as a careless handler might.
    server_->addHandlerForMethod(
        "POST", "/echo", requestClass<URLEncodedFormRequest>(), [](std::shared_ptr<Request> r) {
          const auto& form = static_cast<URLEncodedFormRequest&>(*r).arguments();
          auto response = DataResponse::responseWithText("ok");
          if (const auto value = form.find("v"); value != form.end()) {
            response->setValueForAdditionalHeader(value->second, "X-Echo");
            response->setETag(value->second);
          }
          return response;
        });
    startServer();
  }

  std::string post(const std::string& form) {
    return exchange(
        "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(form.size()) + "\r\n\r\n" + form);
  }
};

TEST_F(WireValuesTest, HeaderValuesWithLineBreaksOrNulAreLeftOut) {
  for (const char* value : {"a%0D%0ASet-Cookie:%20x=1", "a%0ASet-Cookie:%20x=1", "a%00b"}) {
    SCOPED_TRACE(value);
    const std::string raw = post(std::string("v=") + value);
    const auto response = parseResponse(raw);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_FALSE(response->field("X-Echo"));
    EXPECT_FALSE(response->field("ETag"));
    EXPECT_FALSE(response->field("Set-Cookie"));
    EXPECT_EQ(response->body, "ok");
  }
  EXPECT_NE(log_.waitFor("Refusing header \"X-Echo\""), "");
  EXPECT_NE(log_.waitFor("Leaving out header \"ETag\""), "");
  // A clean value still goes out.
  EXPECT_EQ(parseResponse(post("v=fine"))->field("X-Echo"), "fine");
}

TEST_F(WireValuesTest, WireValuesAreEscapedAndCutInLogLines) {
  // A bad escape makes the form decoder log the pair it could not read.
  post("k=%ZZ\n[ERROR] forged line\x1b[2J&z=" + std::string(300'000, 'A') + "%ZZ");
  const std::string forged = log_.waitFor("Failed parsing URL encoded form for key \"k\"");
  EXPECT_THAT(forged, HasSubstr("%ZZ\\n[ERROR] forged line\\x1b[2J"));
  EXPECT_THAT(forged, Not(HasSubstr("\n")));
  EXPECT_THAT(forged, Not(HasSubstr("\x1b")));
  const std::string longLine = log_.waitFor("for key \"z\"");
  EXPECT_THAT(longLine, HasSubstr("AAA..."));
  EXPECT_LT(longLine.size(), 600u);
}

}  // namespace
}  // namespace tamsel::http
