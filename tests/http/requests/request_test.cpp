/*
 * Tests the base request type. It checks how the constructor reads the framing, Range, encoding
 * and conditional headers, which warnings it logs on bad values, and how it describes itself.
 * Further tests cover attributes, socket addresses and the chain of body writers. WarningCapture
 * swaps in a log sink for its lifetime and keeps only Warning lines, so a test can list exactly
 * the warnings a request must log. RecordingWriter acts as the next sink behind a decoder, to show
 * that calls and errors pass through as they are.
 */
#include "http/requests/request.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "http/requests/body_decoder.hpp"
#include "http/support/dates.hpp"
#include "platform/log.hpp"

namespace tamsel::http {
namespace {

/// Collects the warnings logged while it lives.
class WarningCapture {
 public:
  // Lines are appended under the mutex, which lines() also takes; the destructor clears the sink
  // for everyone, so captures must not be nested.
  WarningCapture() {
    platform::setLogSinkForTesting([this](platform::LogLevel level, std::string_view line) {
      if (level == platform::LogLevel::Warning) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
      }
    });
  }
  ~WarningCapture() { platform::setLogSinkForTesting(nullptr); }

  // Returns a copy taken under the lock.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

Request makeRequest(const std::string& method, HeaderMap headers, QueryMap query = {}) {
  return Request(method, *Url::parse("http://h/a"), std::move(headers), "/a", std::move(query));
}

// expected is a location and a length; kNotFound marks the side the header leaves open.
struct RangeCase {
  const char* header;
  ByteRange expected;
};

TEST(RequestTest, ParsesTheRangeHeader) {
  // The length is end - start + 1, so 0-499 gives 500 and 0-(2^63 - 1) gives 2^63; "500-" is
  // open-ended, "-500" is a suffix of 500 bytes, and both the unit's case and a space after '='
  // are tolerated.
  const RangeCase cases[] = {
      {"bytes=0-499", {0, 500}},
      {"bytes=500-", {500, kNotFound}},
      {"bytes=-500", {kNotFound, 500}},
      {"Bytes=0-0", {0, 1}},
      {"bytes=0-abc", {0, 1}},              // a non-numeric end reads 0
      {"bytes= 7-9", {7, 3}},
      {"bytes=9223372036854775807-", {9223372036854775807ULL, kNotFound}},
      {"bytes=0-9223372036854775807", {0, 9223372036854775808ULL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    WarningCapture warnings;
    const Request request = makeRequest("GET", {{"Range", c.header}});
    EXPECT_EQ(request.byteRange(), c.expected);
    EXPECT_TRUE(request.hasByteRange());
    EXPECT_TRUE(warnings.lines().empty());
  }
}

TEST(RequestTest, RefusesRangesItCannotServeWithAWarning) {
  // Each value gives the empty ByteRange and exactly one warning naming the header and the URL.
  const char* const cases[] = {
      "bytes=-0",
      "bytes=0-1,5-6",
      "bytes=1-2-3",
      "bytes=500-100",  // the last position before the first
      "items=0-9",
      "bytes=",
      "bytes=-",
      "bytes=-5-",
      "bytes=99999999999999999999-",  // does not fit in 63 bits
      "bytes=0-99999999999999999999",
  };
  for (const char* header : cases) {
    SCOPED_TRACE(header);
    WarningCapture warnings;
    const Request request = makeRequest("GET", {{"Range", header}});
    EXPECT_EQ(request.byteRange(), ByteRange());
    EXPECT_FALSE(request.hasByteRange());
    EXPECT_EQ(warnings.lines(),
              std::vector<std::string>{"Failed to parse 'Range' header \"" + std::string(header) +
                                       "\" for url: http://h/a"});
  }
}

TEST(RequestTest, NoRangeHeaderMeansNoRangeAndNoWarning) {
  WarningCapture warnings;
  const Request request = makeRequest("GET", {});
  EXPECT_EQ(request.byteRange(), ByteRange());
  EXPECT_FALSE(request.hasByteRange());
  EXPECT_TRUE(warnings.lines().empty());
}

// contentType nullopt means the request is expected to have no body.
struct FramingCase {
  const char* name;
  HeaderMap headers;
  std::optional<std::string> contentType;
  std::uint64_t contentLength;
  bool chunked;
};

TEST(RequestTest, DerivesTheBodyFromItsFramingHeaders) {
  // With a length but no type the type defaults to application/octet-stream; the media type is
  // lowered while its parameters keep their case; a length may have a leading space or plus sign
  // and trailing junk; "gzip, chunked" is not chunked, so it gives no body.
  const FramingCase cases[] = {
      {"length without type", {{"Content-Length", "10"}}, "application/octet-stream", 10, false},
      {"length zero is a body", {{"Content-Length", "0"}}, "application/octet-stream", 0, false},
      {"type canonicalised",
       {{"Content-Length", "3"}, {"Content-Type", "Text/Plain; Charset=UTF-8"}},
       "text/plain; Charset=UTF-8",
       3,
       false},
      {"lenient length", {{"Content-Length", " +12abc"}}, "application/octet-stream", 12, false},
      {"no digits read as zero", {{"Content-Length", "abc"}}, "application/octet-stream", 0, false},
      {"largest length",
       {{"Content-Length", "9223372036854775807"}},
       "application/octet-stream",
       9223372036854775807ULL,
       false},
      {"chunked any case",
       {{"Transfer-Encoding", "Chunked"}},
       "application/octet-stream",
       kUnknownLength,
       true},
      {"chunked keeps its type",
       {{"Transfer-Encoding", "chunked"}, {"Content-Type", "text/plain"}},
       "text/plain",
       kUnknownLength,
       true},
      {"a list of codings is not chunked",
       {{"Transfer-Encoding", "gzip, chunked"}},
       std::nullopt,
       kUnknownLength,
       false},
      {"no framing, no body", {}, std::nullopt, kUnknownLength, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Request request = makeRequest("POST", c.headers);
    EXPECT_TRUE(request.valid());
    EXPECT_EQ(request.contentType(), c.contentType);
    // hasBody follows contentType exactly: a request with a body always has a type, the default
    // one if none is sent.
    EXPECT_EQ(request.hasBody(), c.contentType.has_value());
    EXPECT_EQ(request.contentLength(), c.contentLength);
    EXPECT_EQ(request.usesChunkedTransferEncoding(), c.chunked);
  }
}

// Values built from the pieces these parsers care about, in a fixed pseudo-random sequence,
// with digit runs long enough to overflow: under the sanitizers any overflow or out-of-range
// access fails the test.
TEST(RequestTest, ArbitraryFramingAndRangeValuesNeverBreakTheInvariants) {
  static constexpr std::string_view kPieces[] = {"bytes=", "-", ",", " ", "+", "x", "0"};
  // Held for the whole loop so the warnings for the many bad values go into the capture; it is
  // never read.
  const WarningCapture expectedWarnings;
  std::mt19937 random(47838);
  for (int i = 0; i < 5000; ++i) {
    std::string value;
    // Up to five pieces, each either a fixed token or a run of up to 24 digits, which is long
    // enough to pass 2^64.
    for (auto pieces = random() % 6; pieces > 0; --pieces) {
      if (random() % 2 == 0) {
        value += kPieces[random() % std::size(kPieces)];
      } else {
        for (auto digits = random() % 25; digits > 0; --digits) {
          value += static_cast<char>('0' + random() % 10);
        }
      }
    }
    SCOPED_TRACE(value);
    const Request request = makeRequest(
        "POST", {{"Content-Length", value.substr(value.find('=') + 1)}, {"Range", value}});
    if (request.valid()) {
      // A valid request's length must stay within 63 bits, and since a Content-Length header is
      // always sent it must have a body.
      EXPECT_LE(request.contentLength(), std::uint64_t{INT64_MAX});
      EXPECT_TRUE(request.hasBody());
    }
    const ByteRange range = request.byteRange();
    // hasByteRange is false exactly for the empty range of kNotFound with length 0.
    EXPECT_EQ(request.hasByteRange(), !(range.location == kNotFound && range.length == 0));
    // A range with both ends must never have zero length.
    if (range.location != kNotFound && range.length != kNotFound) {
      EXPECT_GE(range.length, 1u);
    }
  }
}

TEST(RequestTest, RefusesNegativeOversizedOrContradictoryLengths) {
  // Each value must be refused whole rather than clamped, wrapped or summed, and a length sent
  // alongside chunked framing contradicts itself.
  const std::pair<const char*, HeaderMap> cases[] = {
      {"-1", {{"Content-Length", "-1"}}},
      {"2^63", {{"Content-Length", "9223372036854775808"}}},
      {"2^64 + 5 would wrap to 5", {{"Content-Length", "18446744073709551621"}}},
      {"huge negative", {{"Content-Length", "-99999999999999999999"}}},
      {"length with chunked", {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}},
  };
  for (const auto& [name, headers] : cases) {
    SCOPED_TRACE(name);
    WarningCapture warnings;
    const Request request = makeRequest("POST", headers);
    EXPECT_FALSE(request.valid());
    EXPECT_EQ(warnings.lines(), std::vector<std::string>{"Invalid 'Content-Length' header '" +
                                                         *headers.get("Content-Length") +
                                                         "' for 'POST' request on \"http://h/a\""});
    // The factory refuses to build such a request and returns null.
    EXPECT_EQ(requestClass<Request>()("POST", *Url::parse("http://h/a"), headers, "/a", {}),
              nullptr);
  }
}

TEST(RequestTest, DropsATypeWithoutABodyWithAWarning) {
  WarningCapture warnings;
  // A GET with a type but no framing header has no body, so the type is dropped with one warning.
  const Request request = makeRequest("GET", {{"Content-Type", "text/plain"}});
  EXPECT_TRUE(request.valid());
  EXPECT_FALSE(request.hasBody());
  EXPECT_EQ(request.contentType(), std::nullopt);
  EXPECT_EQ(warnings.lines(),
            std::vector<std::string>{
                "Ignoring 'Content-Type' header for 'GET' request on \"http://h/a\""});
}

TEST(RequestTest, ReadsAcceptEncodingCaseSensitively) {
  // Only the exact lower-case token counts, and it may appear inside a list.
  const std::pair<std::optional<std::string>, bool> cases[] = {{"deflate, gzip", true},
                                                               {"gzip", true},
                                                               {"GZIP", false},
                                                               {"deflate", false},
                                                               {std::nullopt, false}};
  for (const auto& [value, accepts] : cases) {
    SCOPED_TRACE(value.value_or("(none)"));
    HeaderMap headers;
    if (value) {
      headers.set("Accept-Encoding", *value);
    }
    EXPECT_EQ(makeRequest("GET", headers).acceptsGzipContentEncoding(), accepts);
  }
}

TEST(RequestTest, ReadsTheConditionalHeaders) {
  const Date date = std::chrono::system_clock::from_time_t(784111777);  // 06 Nov 1994 08:49:37
  const Request valid = makeRequest(
      "GET", {{"If-Modified-Since", rfc822FromDate(date)}, {"If-None-Match", "\"abc\", W/\"d\""}});
  EXPECT_EQ(valid.ifModifiedSince(), date);
  EXPECT_EQ(valid.ifNoneMatch(), "\"abc\", W/\"d\"");

  // An unparsable date gives no value, and the header that is missing gives none either.
  const Request invalid = makeRequest("GET", {{"If-Modified-Since", "yesterday"}});
  EXPECT_EQ(invalid.ifModifiedSince(), std::nullopt);
  EXPECT_EQ(invalid.ifNoneMatch(), std::nullopt);
}

TEST(RequestTest, DescribesMethodPathQueryAndHeadersInOrder) {
  const Request request =
      makeRequest("GET", {{"Host", "h"}, {"Accept", "*/*"}}, {{"x", "1"}, {"B", "2"}});
  EXPECT_EQ(request.description(), "GET /a\n  B = 2\n  x = 1\n\nAccept: */*\nHost: h");
  EXPECT_EQ(makeRequest("GET", {{"Host", "h"}}, {{"x", "1"}}).description(),
            "GET /a\n  x = 1\n\nHost: h");
}

TEST(RequestTest, StoresAndRemovesAttributes) {
  Request request = makeRequest("GET", {});
  EXPECT_FALSE(request.attributeForKey(kRequestAttributeRegexCaptures).has_value());
  request.setAttribute(std::vector<std::string>{"a", "b"}, kRequestAttributeRegexCaptures);
  const auto captures = request.attributeForKey(kRequestAttributeRegexCaptures);
  ASSERT_TRUE(captures.has_value());
  EXPECT_EQ(std::any_cast<std::vector<std::string>>(captures),
            (std::vector<std::string>{"a", "b"}));
  // Setting an empty std::any removes the attribute rather than storing an empty value.
  request.setAttribute(std::any(), kRequestAttributeRegexCaptures);
  EXPECT_FALSE(request.attributeForKey(kRequestAttributeRegexCaptures).has_value());
}

TEST(RequestTest, FormatsItsSocketAddresses) {
  Request request = makeRequest("GET", {});
  // With no local address set, the string is empty.
  EXPECT_EQ(request.localAddressString(), "");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is stored in network byte order, but the string shows it as a plain number.
  address.sin_port = htons(47838);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  request.setRemoteAddressData(
      SocketAddress::from(reinterpret_cast<const sockaddr*>(&address), sizeof address));
  EXPECT_EQ(request.remoteAddressString(), "127.0.0.1:47838");
}

/// A body sink that records what reaches it and can be told to fail.
class RecordingWriter : public BodyWriter {
 public:
  bool open(Error* error) override { return answer("open", error); }
  bool writeData(std::string_view data, Error* error) override {
    return answer("write " + std::string(data), error);
  }
  bool close(Error* error) override { return answer("close", error); }

  std::vector<std::string> calls;
  std::optional<Error> failure;

 private:
  // Each call is recorded before it is answered, so failing calls appear in calls too; when
  // failure is set it is copied out through setError and false is returned.
  bool answer(std::string call, Error* error) {
    calls.push_back(std::move(call));
    if (failure) {
      setError(error, *failure);
      return false;
    }
    return true;
  }
};

TEST(RequestTest, TheChainOpensOnceAndTheBaseSinkAcceptsEverything) {
  Request request = makeRequest("POST", {{"Content-Length", "3"}});
  request.prepareForWriting();
  // A sentinel value shows whether any call writes to the error.
  Error error{"untouched", 1, ""};
  EXPECT_TRUE(request.performOpen(&error));
  EXPECT_TRUE(request.performWriteData("abc", &error));
  EXPECT_TRUE(request.performClose(&error));
  // A second open after close is refused and leaves the error as it was.
  EXPECT_FALSE(request.performOpen(&error));
  EXPECT_EQ(error, (Error{"untouched", 1, ""}));  // no error value for a second open
}

TEST(RequestTest, ADecoderPassesCallsAndErrorsThroughUnchanged) {
  Request request = makeRequest("POST", {{"Content-Length", "3"}});
  RecordingWriter sink;
  // A plain BodyDecoder sits between the request and the sink and forwards each call without
  // changing the data.
  BodyDecoder decoder(request, &sink);
  Error error;
  EXPECT_TRUE(decoder.open(&error));
  EXPECT_TRUE(decoder.writeData("abc", &error));
  EXPECT_TRUE(decoder.close(&error));
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"open", "write abc", "close"}));

  // Once the sink fails, the decoder returns false and hands the sink's own error to the caller
  // unchanged.
  sink.failure = Error::zlib(-3);
  EXPECT_FALSE(decoder.writeData("x", &error));
  EXPECT_EQ(error, Error::zlib(-3));
}

}  // namespace
}  // namespace tamsel::http
