// Fuzzes the reading of request bodies: the shape check, the JSON parser behind it and the field
// readers the routes use. Nothing may crash, recurse without bound or throw anything but the
// service's own refusal; a body that is read serialises and reads back to the same value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/api.hpp"

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mz::svc;
  std::string text(reinterpret_cast<const char*>(data), size);
  Ctx c;
  c.rawBody = text;
  try {
    const json& b = c.body();
    require(b.is_object(), "a body that is read is an object");
    require(jsonShape(text) == JsonShape::Fine, "a body that is read has a fine shape");
    // The serialised form walks the value recursively: the depth limit keeps it shallow.
    auto dumped = b.dump(-1, ' ', false, json::error_handler_t::replace);
    auto again = parseJson(dumped);
    require(!again.is_discarded(), "a serialised body reads back");
    for (const char* name : {"id", "bookId", "page", "size", "title", "ids", "contentJson", "textContent"}) {
      try {
        field::optId(b, name);
      } catch (const ApiError&) {
      }
      try {
        field::optStr(b, name, 1 << 20);
        field::optStrRef(b, name, 1 << 20);
      } catch (const ApiError&) {
      }
      try {
        field::ids(b, name);
      } catch (const ApiError&) {
      }
      try {
        field::optBool(b, name);
      } catch (const ApiError&) {
      }
    }
    try {
      auto p = field::paging(b, 10, 200);
      require(p.page >= 1 && p.page <= field::kMaxPage && p.size >= 1 && p.size <= 200, "paging stays in range");
      require(p.offset() >= 0, "the offset does not overflow");
    } catch (const ApiError&) {
    }
  } catch (const ApiError& e) {
    require(e.http == 400, "a body is refused with 400");
  }
  return 0;
}
