// Host parsing for the URL parser: IPv6 literals, the IPv4 forms browsers accept (decimal, octal,
// hexadecimal, one to four parts), opaque hosts of other schemes, and domains through IDNA.
#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "url_detail.hpp"

namespace mz::url_detail {

namespace {

bool isHex(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned hexValue(char32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isForbiddenHost(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool isForbiddenDomain(char32_t c) { return isForbiddenHost(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// ---- IPv6 ----------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parseIpv6(std::u32string_view in) {
  std::array<std::uint16_t, 8> address{};
  int pieceIndex = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char32_t { return i < in.size() ? in[i] : 0xFFFFFFFF; };
  constexpr char32_t kEnd = 0xFFFFFFFF;

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++pieceIndex;
  }
  while (at(p) != kEnd) {
    if (pieceIndex == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++pieceIndex;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && isHex(at(p))) {
      value = value * 16 + hexValue(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (pieceIndex > 6) return std::nullopt;
      int numbersSeen = 0;
      while (at(p) != kEnd) {
        int ipv4Piece = -1;
        if (numbersSeen > 0) {
          if (at(p) == '.' && numbersSeen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!(at(p) >= '0' && at(p) <= '9')) return std::nullopt;
        while (at(p) >= '0' && at(p) <= '9') {
          const int number = static_cast<int>(at(p) - '0');
          if (ipv4Piece == -1) {
            ipv4Piece = number;
          } else if (ipv4Piece == 0) {
            return std::nullopt;
          } else {
            ipv4Piece = ipv4Piece * 10 + number;
          }
          if (ipv4Piece > 255) return std::nullopt;
          ++p;
        }
        address[static_cast<std::size_t>(pieceIndex)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(pieceIndex)] * 0x100 + ipv4Piece);
        ++numbersSeen;
        if (numbersSeen == 2 || numbersSeen == 4) ++pieceIndex;
      }
      if (numbersSeen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == kEnd) return std::nullopt;
    } else if (at(p) != kEnd) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(pieceIndex)] = static_cast<std::uint16_t>(value);
    ++pieceIndex;
  }
  if (compress != -1) {
    int swaps = pieceIndex - compress;
    pieceIndex = 7;
    while (pieceIndex != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(pieceIndex)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --pieceIndex;
      --swaps;
    }
  } else if (pieceIndex != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serializeIpv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > bestLength) {
      bestLength = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = address[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (v >> shift) & 0xF;
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- IPv4 ----------------------------------------------------------------------------------

// One dotted part: decimal, octal with a leading 0, or hexadecimal with 0x. Values beyond
// 2^32 saturate, which is enough to reject them.
std::optional<std::uint64_t> parseIpv4Number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  if (in.empty()) return 0;
  std::uint64_t value = 0;
  for (char ch : in) {
    unsigned digit;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<unsigned>(ch - '0');
    } else if (radix == 16 && isHex(static_cast<unsigned char>(ch))) {
      digit = hexValue(static_cast<unsigned char>(ch));
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

bool endsInNumber(std::string_view domain) {
  auto parts = splitDots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool allDigits = true;
    for (char ch : last) allDigits = allDigits && ch >= '0' && ch <= '9';
    if (allDigits) return true;
  }
  return parseIpv4Number(last).has_value();
}

std::optional<std::string> parseIpv4(std::string_view domain) {
  auto parts = splitDots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parseIpv4Number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 0xFF) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
         std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

std::string percentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && isHex(static_cast<unsigned char>(in[i + 1])) &&
        isHex(static_cast<unsigned char>(in[i + 2]))) {
      out.push_back(static_cast<char>(hexValue(static_cast<unsigned char>(in[i + 1])) * 16 +
                                      hexValue(static_cast<unsigned char>(in[i + 2]))));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

}  // namespace

namespace {

// Punycode (RFC 3492) of one label's code points, without the "xn--" prefix.
std::optional<std::string> punycodeEncode(const std::u32string& input) {
  constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };

  std::string out;
  for (char32_t c : input) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  const auto basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  if (basic > 0) out.push_back('-');
  std::uint32_t n = 0x80, delta = 0, bias = 72;
  const auto total = static_cast<std::uint32_t>(input.size());
  while (handled < total) {
    std::uint32_t m = 0xFFFFFFFF;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    const std::uint64_t grown = std::uint64_t{delta} + std::uint64_t{m - n} * (handled + 1);
    if (grown > 0xFFFFFFFFu) return std::nullopt;
    delta = static_cast<std::uint32_t>(grown);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
          if (q < t) break;
          out.push_back(digit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        out.push_back(digit(q));
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

// The blocks of right-to-left scripts (Hebrew, Arabic, Syriac, Thaana, N'Ko and their
// neighbours, the presentation forms, and the historic scripts of the supplementary planes).
bool isRightToLeft(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

struct Idn2Result {
  int rc;
  std::string text;
};

Idn2Result idn2Lookup(const std::string& input, int flags) {
  uint8_t* out = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()), &out, flags);
  std::unique_ptr<uint8_t, decltype(&std::free)> owned(out, &std::free);
  return {rc, rc == IDN2_OK && out ? reinterpret_cast<const char*>(out) : ""};
}

// An A-label ("xn--" and Punycode). libidn2 checks the decoded text against IDNA2008's tables,
// which refuse symbols that the web accepts (U+2603 as "xn--n3h"); its UTS #46 check without the
// round trip is the web's rule. Decoded text that UTS #46 maps rather than refuses is accepted
// as browsers do, and the bare prefix "xn--" stands for itself.
bool validALabel(const std::string& label) {
  if (label.size() == 4) return true;
  if (idn2Lookup(label, IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP).rc == IDN2_OK) return true;
  char* unicode = nullptr;
  const int rc = idn2_to_unicode_8z8z(label.c_str(), &unicode, 0);
  std::unique_ptr<char, decltype(&std::free)> owned(unicode, &std::free);
  if (rc != IDN2_OK || !unicode) return false;
  const std::string decoded = unicode;
  if (decoded.find('.') != std::string::npos) return false;
  return idn2Lookup(decoded, IDN2_NONTRANSITIONAL).rc == IDN2_OK;
}

// One label with at least one non-ASCII code point: UTS #46 mapping, normalisation and checks
// through libidn2, giving an A-label (or an ASCII label when mapping left only ASCII).
std::optional<std::string> unicodeLabelToAscii(const std::string& label, bool bidiDomain);

// libidn2 always refuses hyphens at the start, at the end, and in the third and fourth place,
// which the web allows. Such a label is mapped piece by piece between its hyphens (mapping
// never touches a hyphen) and encoded again as a whole. Not in a domain with right-to-left text,
// where the bidi rule judges the hyphens too and the pieces cannot be judged apart.
std::optional<std::string> labelWithHyphensToAscii(const std::string& label) {
  std::string mapped;
  std::size_t start = 0;
  while (true) {
    const auto hyphen = label.find('-', start);
    const std::string piece = label.substr(start, hyphen == std::string::npos ? std::string::npos : hyphen - start);
    if (!piece.empty()) {
      auto ascii = unicodeLabelToAscii(piece, false);
      if (!ascii) return std::nullopt;
      if (ascii->starts_with("xn--")) {
        char* unicode = nullptr;
        const int rc = idn2_to_unicode_8z8z(ascii->c_str(), &unicode, 0);
        std::unique_ptr<char, decltype(&std::free)> owned(unicode, &std::free);
        if (rc != IDN2_OK || !unicode) return std::nullopt;
        mapped += unicode;
      } else {
        mapped += *ascii;
      }
    }
    if (hyphen == std::string::npos) break;
    mapped.push_back('-');
    start = hyphen + 1;
  }
  auto points = decodeUtf8(mapped);
  if (!points) return std::nullopt;
  bool ascii = true;
  for (char32_t c : *points) ascii = ascii && c < 0x80;
  if (ascii) return mapped;
  auto encoded = punycodeEncode(*points);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

std::optional<std::string> unicodeLabelToAscii(const std::string& label, bool bidiDomain) {
  auto mapped = idn2Lookup(label, IDN2_NONTRANSITIONAL);
  if (mapped.rc == IDN2_OK) return mapped.text;
  if ((mapped.rc == IDN2_2HYPHEN || mapped.rc == IDN2_HYPHEN_STARTEND) && !bidiDomain &&
      label.find('-') != std::string::npos) {
    return labelWithHyphensToAscii(label);
  }
  if (mapped.rc != IDN2_DISALLOWED) return std::nullopt;
  // Refused by IDNA2008's tables only: encode the label as it stands and judge the A-label by
  // the UTS #46 rules, as above. A label that would also need mapping stays refused.
  auto points = decodeUtf8(label);
  if (!points) return std::nullopt;
  for (auto& c : *points) {
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  }
  auto encoded = punycodeEncode(*points);
  if (!encoded) return std::nullopt;
  std::string alabel = "xn--" + *encoded;
  if (idn2Lookup(alabel, IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP).rc != IDN2_OK) return std::nullopt;
  return alabel;
}

}  // namespace

std::optional<std::string> domainToAscii(std::string_view domain) {
  auto points = decodeUtf8(domain);
  if (!points) return std::nullopt;

  // Labels are split at the full stop and the three dots that UTS #46 maps to it, so that each
  // label meets libidn2 on its own.
  std::vector<std::u32string> labels(1);
  for (char32_t c : *points) {
    if (c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61) {
      labels.emplace_back();
    } else {
      labels.back().push_back(c);
    }
  }

  bool bidiDomain = false;
  for (char32_t c : *points) bidiDomain = bidiDomain || isRightToLeft(c);

  std::string result;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) result.push_back('.');
    bool ascii = true;
    std::string text;
    for (char32_t c : labels[i]) {
      ascii = ascii && c < 0x80;
      appendUtf8(text, (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c);
    }
    if (ascii) {
      // ASCII maps to lower case and is otherwise left alone; only A-labels need checking.
      if (text.starts_with("xn--") && !validALabel(text)) return std::nullopt;
      result += text;
      continue;
    }
    auto converted = unicodeLabelToAscii(text, bidiDomain);
    if (!converted) return std::nullopt;
    result += *converted;
  }
  if (result.empty()) return std::nullopt;
  return result;
}

std::optional<std::string> parseHost(std::u32string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parseIpv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serializeIpv6(*address);
  }

  if (opaque) {
    std::string out;
    for (char32_t c : input) {
      if (isForbiddenHost(c)) return std::nullopt;
      if (c < 0x20 || c > 0x7E) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string bytes;
        appendUtf8(bytes, c);
        for (unsigned char b : bytes) {
          out.push_back('%');
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
        }
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    return out;
  }

  std::string encoded;
  for (char32_t c : input) appendUtf8(encoded, c);
  const std::string decoded = percentDecode(encoded);
  // Percent-decoding can produce bytes that are not UTF-8; they would decode to U+FFFD, which
  // IDNA never allows, so they fail here directly.
  if (!decodeUtf8(decoded)) return std::nullopt;

  auto ascii = domainToAscii(decoded);
  if (!ascii) return std::nullopt;
  for (char ch : *ascii) {
    if (isForbiddenDomain(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  if (endsInNumber(*ascii)) return parseIpv4(*ascii);
  return ascii;
}

}  // namespace mz::url_detail
