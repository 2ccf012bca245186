#include "platform/charset.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace tamsel::platform {
namespace {

constexpr const char* kUtf8 = "UTF-8";
constexpr const char* kLatin1 = "ISO-8859-1";

// Characters of IANA charset names and their registered aliases. Anything else (notably "/",
// which would let a caller append iconv options such as "//IGNORE", and the empty name, which
// iconv reads as "the locale's charset") is refused before iconv sees it.
bool isCharsetNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case ':':
    case '+':
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '^':
    case '`':
    case '{':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

std::string upperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return result;
}

// The registry's aliases of the two encodings the engine names itself, so that a Charset
// found by any of these names equals Charset::utf8() or Charset::latin1().
std::string canonicalName(std::string_view name) {
  static constexpr std::array<std::pair<const char*, const char*>, 11> kAliases{{
      {"UTF8", kUtf8},
      {"ISO8859-1", kLatin1},
      {"ISO_8859-1", kLatin1},
      {"ISO_8859-1:1987", kLatin1},
      {"ISO-IR-100", kLatin1},
      {"LATIN1", kLatin1},
      {"L1", kLatin1},
      {"IBM819", kLatin1},
      {"CP819", kLatin1},
      {"CSISOLATIN1", kLatin1},
      {"ISO88591", kLatin1},
  }};
  std::string upper = upperAscii(name);
  for (const auto& [alias, canonical] : kAliases) {
    if (upper == alias) {
      return canonical;
    }
  }
  return upper;
}

class IconvHandle {
 public:
  IconvHandle(const std::string& to, const std::string& from)
      : handle_(iconv_open(to.c_str(), from.c_str())) {}
  ~IconvHandle() {
    if (valid()) {
      iconv_close(handle_);
    }
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

// The length of the UTF-8 sequence a lead byte announces, 1 for a byte that cannot lead one:
// what to step over when an input character cannot be converted.
std::size_t utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  if (lead >= 0xE0) {
    return lead <= 0xEF ? 3 : 1;
  }
  if (lead >= 0xC2) {
    return 2;
  }
  return 1;
}

// Converts `input` with iconv. An input character that is invalid or has no equivalent in the
// target becomes `replacement` when one is given (skipping one UTF-8 sequence, so only for
// UTF-8 input); otherwise the conversion fails.
std::optional<std::string> convert(const std::string& to, const std::string& from,
                                   std::string_view input, std::optional<char> replacement) {
  IconvHandle converter(to, from);
  if (!converter.valid()) {
    return std::nullopt;
  }
  std::string output(input.size() + 16, '\0');
  std::size_t produced = 0;
  char* in = const_cast<char*>(input.data());  // iconv's interface is not const-correct
  std::size_t inLeft = input.size();
  bool flushing = false;
  while (true) {
    char* out = output.data() + produced;
    std::size_t outLeft = output.size() - produced;
    // A null input asks a stateful encoding to write its closing shift sequence.
    const std::size_t result = flushing ? iconv(converter.get(), nullptr, nullptr, &out, &outLeft)
                                        : iconv(converter.get(), &in, &inLeft, &out, &outLeft);
    produced = output.size() - outLeft;
    if (result != static_cast<std::size_t>(-1)) {
      if (flushing) {
        break;
      }
      flushing = true;
      continue;
    }
    if (errno == E2BIG) {
      output.resize(output.size() * 2);
      continue;
    }
    if ((errno != EILSEQ && errno != EINVAL) || !replacement) {
      return std::nullopt;
    }
    // EILSEQ: an invalid or unconvertible character; EINVAL: a truncated one at the end. A
    // whole character that cannot be converted is replaced as one; each byte of a broken
    // sequence is replaced on its own, so the text after it survives.
    std::size_t skip = inLeft;
    if (errno == EILSEQ) {
      const std::size_t length =
          std::min(inLeft, utf8SequenceLength(static_cast<unsigned char>(*in)));
      skip = isValidUtf8(std::string_view(in, length)) ? length : 1;
    }
    in += skip;
    inLeft -= skip;
    if (produced == output.size()) {
      output.resize(output.size() * 2);
    }
    output[produced++] = *replacement;
  }
  output.resize(produced);
  return output;
}

}  // namespace

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(lead);
    if (length == 1 || size - i < length) {
      return false;
    }
    // The second byte's range depends on the lead byte; the rest are plain continuations.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    } else if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
    if (bytes[i + 1] < low || bytes[i + 1] > high) {
      return false;
    }
    for (std::size_t k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

Charset Charset::utf8() {
  return Charset(kUtf8);
}

Charset Charset::latin1() {
  return Charset(kLatin1);
}

std::optional<Charset> Charset::forName(std::string_view name) {
  if (name.empty() || name.size() > 64) {
    return std::nullopt;
  }
  for (char c : name) {
    if (!isCharsetNameCharacter(c)) {
      return std::nullopt;
    }
  }
  std::string canonical = canonicalName(name);
  // The two encodings of the engine need no trip to the registry; they are always there.
  const bool builtIn = canonical == kUtf8 || canonical == kLatin1;
  if (!builtIn && !IconvHandle(kUtf8, canonical).valid()) {
    return std::nullopt;
  }
  return Charset(std::move(canonical));
}

std::optional<std::string> Charset::decode(std::string_view bytes) const {
  if (name_ == kUtf8) {
    if (!isValidUtf8(bytes)) {
      return std::nullopt;
    }
    return std::string(bytes);
  }
  return convert(kUtf8, name_, bytes, std::nullopt);
}

std::optional<std::string> Charset::encode(std::string_view utf8,
                                           std::optional<char> replacement) const {
  if (name_ == kUtf8) {
    if (isValidUtf8(utf8)) {
      return std::string(utf8);
    }
    if (!replacement) {
      return std::nullopt;
    }
  }
  return convert(name_, kUtf8, utf8, replacement);
}

}  // namespace tamsel::platform
