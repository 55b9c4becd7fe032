// Fuzzes the DOCX reader: the streaming reader of word/document.xml, whatever pieces the text
// arrives in, and the whole import of arbitrary bytes as an uploaded file. Only ImportError may
// come out, and the pieces must never change the outcome.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "importexport/importexport.hpp"

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::optional<std::string> read(std::string_view xml, std::size_t piece, std::string* error) {
  try {
    return mz::importexport::docxDocumentText(xml, piece);
  } catch (const mz::importexport::ImportError& e) {
    *error = e.what();
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string wholeError;
  auto whole = read(bytes, bytes.size() + 1, &wholeError);
  for (std::size_t piece : {1u, 3u, 64u}) {
    std::string error;
    auto split = read(bytes, piece, &error);
    require(split.has_value() == whole.has_value(), "the pieces change whether the document reads");
    if (whole) require(*split == *whole, "the pieces change the text");
    else require(error == wholeError, "the pieces change the refusal");
  }
  if (whole) require(whole->size() <= mz::importexport::kMaxImportTextBytes, "the text stays under its cap");
  try {
    mz::importexport::parseBookFile(bytes, "fuzz.docx");
  } catch (const mz::importexport::ImportError&) {
  }
  return 0;
}
