/*
 * Checks DataResponse, which holds its whole body in memory. The tests cover its factories for
 * text, HTML, raw bytes, JSON and HTML templates, the headers those factories set, and how the
 * body is read back. A factory returns null when it is given no value or content it cannot turn
 * into bytes. readBody drives the same prepare, open, read and close steps that a connection uses.
 */
#include "http/responses/data_response.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/http/responses/read_body.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::http {
namespace {

TEST(DataResponseTest, TextAndHTMLCarryTheirUTF8Bytes) {
  const auto echo = DataResponse::responseWithText("ECHO:OK");
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->statusCode(), 200);
  EXPECT_EQ(echo->contentType(), "text/plain; charset=utf-8");
  // "ECHO:OK" is seven bytes, so the length is 7.
  EXPECT_EQ(echo->contentLength(), 7u);
  EXPECT_EQ(test::readBody(*echo).body(), "ECHO:OK");

  const auto empty = DataResponse::responseWithText("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->contentLength(), 0u);
  // An empty body still has a known length of zero, so it is sent without chunked encoding.
  EXPECT_FALSE(empty->usesChunkedTransferEncoding());

  const auto html = DataResponse::responseWithHTML("<p>caf\xc3\xa9</p>");
  EXPECT_EQ(html->contentType(), "text/html; charset=utf-8");
  // The length counts bytes, not characters: "<p>" 3, "caf" 3, the two-byte UTF-8 sequence 2 and
  // "</p>" 4 make 12.
  EXPECT_EQ(html->contentLength(), 12u);

  EXPECT_EQ(DataResponse::responseWithText(std::nullopt), nullptr);
  EXPECT_EQ(DataResponse::responseWithHTML(std::nullopt), nullptr);
}

TEST(DataResponseTest, HandsOutTheBodyOnceInOnePiece) {
  // Even 300000 bytes are handed out as a single piece.
  const Bytes body(300000, 'x');
  const auto response = DataResponse::responseWithData(body, "application/octet-stream");
  EXPECT_EQ(response->contentLength(), body.size());
  const auto outcome = test::readBody(*response);
  ASSERT_EQ(outcome.pieces.size(), 1u);
  EXPECT_EQ(outcome.pieces[0], body);
  Error error;
  // Once the body has been read, another read gives the empty end marker, not the data again.
  EXPECT_EQ(response->readData(&error), Bytes());  // and only the end marker afterwards
}

TEST(DataResponseTest, SerialisesJSONCompactly) {
  const auto response =
      DataResponse::responseWithJSONObject(nlohmann::json{{"path", "/tmp"}, {"files", {"a", "b"}}});
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->contentType(), "application/json");
  EXPECT_EQ(nlohmann::json::parse(response->data()),
            (nlohmann::json{{"path", "/tmp"}, {"files", {"a", "b"}}}));
  // No space anywhere in the output shows that serialisation adds neither indentation nor spaces
  // after separators.
  EXPECT_EQ(response->data().find(' '), std::string::npos);

  // The second argument replaces the default application/json type.
  EXPECT_EQ(DataResponse::responseWithJSONObject(nlohmann::json::array(), "text/json")->data(),
            "[]");
}

TEST(DataResponseTest, YieldsNoResponseForJSONItCannotSerialise) {
  EXPECT_EQ(
      DataResponse::responseWithJSONObject(nlohmann::json(nlohmann::json::value_t::discarded)),
      nullptr);
  // A string value that is not valid UTF-8 cannot be serialised, so no response is made.
  EXPECT_EQ(DataResponse::responseWithJSONObject(nlohmann::json{{"name", "bad \xff"}}), nullptr);
}

TEST(DataResponseTest, FillsHTMLTemplates) {
  const tamsel::test::TempDir dir;
  // Each %name% with a value is replaced. A placeholder with no value, like %missing%, stays as
  // written.
  const auto page = dir.writeFile("page.html", "<h1>%title%</h1><p>%title% by %who% %missing%</p>");
  const auto response =
      DataResponse::responseWithHTMLTemplate(page, {{"title", "T<b>"}, {"who", "%title%"}});
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->contentType(), "text/html; charset=utf-8");
  // Values go in unescaped; "title" is replaced before "who", so the inserted placeholder stays.
  EXPECT_EQ(response->data(), "<h1>T<b></h1><p>T<b> by %title% %missing%</p>");

  // A missing file gives no response, and so does a file whose bytes are not UTF-8.
  EXPECT_EQ(DataResponse::responseWithHTMLTemplate((dir.path() / "none.html").string(), {}),
            nullptr);
  const auto binary = dir.writeFile("binary.html", "\xff\xfe");
  EXPECT_EQ(DataResponse::responseWithHTMLTemplate(binary, {}), nullptr);
  // A directory or a FIFO is no template: no response, and the process goes on at once.
  EXPECT_EQ(DataResponse::responseWithHTMLTemplate(dir.path().string(), {}), nullptr);
  const auto fifo = dir.path() / "fifo.html";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(DataResponse::responseWithHTMLTemplate(fifo.string(), {}), nullptr);
}

TEST(DataResponseTest, DescribesTheBody) {
  EXPECT_EQ(DataResponse::responseWithText("hi")->description(),
            "Status Code = 200\nContent Type = text/plain; charset=utf-8\nContent Length = 2\n"
            "Cache Control Max Age = 0\n\nhi");
  // For a non-text type the description shows only the byte count. The text body of the first case
  // is printed in full.
  EXPECT_EQ(DataResponse::responseWithData("\x89PNG", "image/png")->description(),
            "Status Code = 200\nContent Type = image/png\nContent Length = 4\n"
            "Cache Control Max Age = 0\n\n<4 bytes>");
}

}  // namespace
}  // namespace tamsel::http
