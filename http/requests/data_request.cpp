#include "http/requests/data_request.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "http/support/header_values.hpp"

namespace tamsel::http {
namespace {

/// The most the buffer reserves up front from a declared length. The length is the client's
/// claim: reserving all of a huge one would let a request that sends nothing exhaust memory,
/// so beyond this the buffer grows as the bytes actually arrive.
constexpr std::uint64_t kMaxReservation = 16 * 1024 * 1024;

Error allocationError() {
  return Error::webServer("Failed allocating memory");
}

}  // namespace

bool DataRequest::open(Error* error) {
  try {
    Bytes buffer;
    if (contentLength() != kUnknownLength) {
      buffer.reserve(static_cast<std::size_t>(std::min(contentLength(), kMaxReservation)));
    }
    data_ = std::move(buffer);
  } catch (const std::bad_alloc&) {
    setError(error, allocationError());
    return false;
  }
  return true;
}

bool DataRequest::writeData(std::string_view data, Error* error) {
  try {
    if (!data_) {
      data_.emplace();
    }
    // Past the first reservation the body has proven itself by arriving: room for all of
    // its declared length is made at once rather than by doubling, which would hold up to
    // three times the body while the buffer moves.
    const std::size_t needed = data_->size() + data.size();
    if (needed > data_->capacity() && contentLength() != kUnknownLength &&
        contentLength() >= needed) {
      data_->reserve(static_cast<std::size_t>(contentLength()));
    }
    data_->append(data);
  } catch (const std::bad_alloc&) {
    setError(error, allocationError());
    return false;
  } catch (const std::length_error&) {
    setError(error, allocationError());
    return false;
  }
  return true;
}

bool DataRequest::close(Error*) {
  return true;
}

const Bytes& DataRequest::data() const {
  static const Bytes kEmpty;
  return data_ ? *data_ : kEmpty;
}

void DataRequest::setData(Bytes data) {
  data_ = std::move(data);
  text_.reset();
  jsonObject_.reset();
}

const std::optional<std::string>& DataRequest::text() const {
  if (!text_ && contentType() && contentType()->starts_with("text/")) {
    const auto charset = encodingForCharset(headerParameter(contentType(), "charset"));
    text_ = charset.decode(data());
  }
  return text_;
}

const nlohmann::json* DataRequest::jsonObject() const {
  if (!jsonObject_) {
    const auto mediaType = headerValueBeforeParameters(contentType());
    if (mediaType == "application/json" || mediaType == "text/json" ||
        mediaType == "text/javascript") {
      auto parsed = nlohmann::json::parse(data(), nullptr, /*allow_exceptions=*/false);
      if (!parsed.is_discarded()) {
        jsonObject_ = std::move(parsed);
      }
    }
  }
  return jsonObject_ ? &*jsonObject_ : nullptr;
}

std::string DataRequest::description() const {
  std::string text = Request::description();
  if (data_) {
    text.append("\n\n").append(bodyDescription(*data_, contentType().value_or("")));
  }
  return text;
}

}  // namespace tamsel::http
