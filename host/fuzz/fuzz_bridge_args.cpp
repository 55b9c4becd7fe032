// Fuzzes the decoding of a command's argument object: arbitrary JSON goes through the readers the
// program's commands use, the chapter backup payload and its JSON file, and the link check.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mz/commands.hpp"
#include "mz/url.hpp"

namespace {

// Aborting with a message makes the fuzzer record the current input as a crash.
void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Runs one reader; the only failure a reader may raise is the bridge's invalid-arguments error.
template <typename F>
void attempt(F&& read) {
  try {
    read();
  } catch (const mz::InvalidArgs& e) {
    require(std::string_view(e.what()).starts_with("invalid args `"), "invalid-arguments text without its prefix");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Parsing without exceptions means input that is not JSON gives a discarded value and is
  // skipped, so only the decoding is exercised.
  const auto args = mz::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return 0;

  // If the reader refuses the whole argument object, the outer attempt catches its InvalidArgs and
  // none of the reads below run; each inner attempt catches its own failure, so one bad field does
  // not stop the rest.
  attempt([&] {
    const mz::ArgReader reader(args, "write_chapter_backup");
    attempt([&] {
      const mz::ChapterBackup backup = mz::decodeChapterBackup(reader.object("payload"));
      const std::string file = mz::chapterBackupJson(backup);
      const auto parsed = mz::Json::parse(file, nullptr, false);
      require(!parsed.is_discarded() && parsed.is_object() && parsed.size() == 10,
              "backup JSON is not an object of ten keys");
      require(file.empty() || file.back() != '\n', "backup JSON ends with a line break");
    });
    attempt([&] { (void)reader.string("path"); });
    attempt([&] { (void)reader.optString("backupDir"); });
    attempt([&] { (void)reader.int64("chapterId"); });
    attempt([&] { (void)reader.uint64("retention"); });
    attempt([&] { (void)reader.optInt64("volumeId"); });
    attempt([&] { (void)reader.optNumber("number"); });
    attempt([&] { (void)reader.boolean("flag"); });
    attempt([&] { (void)reader.optBoolean("flag"); });
    attempt([&] { (void)reader.any("contentJson"); });
    attempt([&] { (void)reader.optAny("contentJson"); });
    attempt([&] { (void)reader.optArray("list"); });
    attempt([&] {
      const auto bytes = reader.bytes("bytes");
      // This runs only after reader.bytes has returned, and it compares the decoded length with
      // the element count of the raw JSON value, so each element must yield exactly one byte.
      require(bytes.size() == args.at("bytes").size(), "bytes lost in decoding");
    });
    attempt([&] {
      const auto title = mz::inAppBrowserTitle(reader.optString("title").value_or(""));
      require(!title.empty(), "in-app browser title is empty");
    });
    attempt([&] {
      const auto check = mz::checkLink(reader.string("url"));
      // Here ok and a non-empty url must go together: an accepted link carries its normalised
      // address, and a refused one carries none.
      require(check.ok != check.url.empty(), "link check result inconsistent");
    });
  });
  return 0;
}
