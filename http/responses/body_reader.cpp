#include "http/responses/body_reader.hpp"

#include <utility>

namespace tamsel::http {
namespace {

void deliverSynchronously(BodyReader& reader, const ReadCompletion& completion) {
  Error error;
  auto data = reader.readData(&error);
  if (data) {
    completion(std::move(data), std::nullopt);
  } else {
    completion(std::nullopt, std::move(error));
  }
}

}  // namespace

// A reader that claims to read asynchronously but does not override this still honours the
// contract: the piece is produced by readData and delivered at once.
void BodyReader::asyncReadData(ReadCompletion completion) {
  deliverSynchronously(*this, completion);
}

void readNextPiece(BodyReader& reader, ReadCompletion completion) {
  if (reader.readsAsynchronously()) {
    reader.asyncReadData(std::move(completion));
  } else {
    deliverSynchronously(reader, completion);
  }
}

}  // namespace tamsel::http
