// History bytes per hour of typing: a 10,000-character chapter saved every 2 s for an hour by one
// client (autosaves), with the editor's document beside the text as the interface sends it,
// through the chapter store's save on a real SQLite file, with a simulated clock. Prints the
// versions kept and the bytes the history holds afterwards (the newest version is the chapter's
// own content), beside what one full copy per save would take.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

#include "core/db.hpp"
#include "novel_gen.hpp"
#include "store/chapters.hpp"
#include "store/history.hpp"

int main() {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / ("mz-bench-history-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    mz::svc::Database db((dir / "h.db").string(), 1);
    db.write([](mz::svc::Conn& c) {
      c.exec("INSERT INTO users(id, phone, passwordHash, createTime) VALUES(1, '19900000000', '!', 'now')");
      c.exec("INSERT INTO books(id, userId, title, createTime, updateTime) VALUES(1, 1, 'b', 'now', 'now')");
      c.exec("INSERT INTO chapters(id, userId, bookId, volumeId, title, createTime, updateTime) "
             "VALUES(1, 1, 1, 1, 'c', 'now', 'now')");
    });
    std::string text = mzbench::chapterText(10000, 7);
    const std::string typed = "他抬头看了看天色，";  // typed a few characters at a time
    std::minstd_rand rng(3);
    const int saves = 3600 / 2;
    std::size_t plainBytes = 0;
    for (int i = 0; i < saves; ++i) {
      // About three characters typed since the last save, somewhere in the text.
      std::size_t at = text.size() / 2 + static_cast<std::size_t>(rng() % 64) * 3;
      while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
      text.insert(at, typed.substr(static_cast<std::size_t>(i % 3) * 9, 9));
      // The editor's document of the text: a paragraph per line.
      nlohmann::json doc = {{"type", "doc"}, {"content", nlohmann::json::array()}};
      std::stringstream lines(text);
      for (std::string line; std::getline(lines, line);)
        doc["content"].push_back({{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", line}}}}});
      const std::optional<std::string> docText = doc.dump();
      plainBytes += text.size() + docText->size();
      mz::svc::store::ContentSave s;
      s.userId = 1;
      s.chapterId = 1;
      s.expectedVersion = i;
      s.text = text;
      s.doc = docText;
      s.clientKey = "bench-client";
      s.at = 1'700'000'000 + 2 * i;
      db.writeCommitted([&](mz::svc::Conn& c) { mz::svc::store::saveContent(c, s); });
    }
    auto [versions, bytes] = db.read([](mz::svc::Conn& c) {
      return std::make_pair(c.scalar("SELECT count(*) FROM chapterHistory").value_or(0),
                            mz::svc::store::historyBytes(c, 1));
    });
    std::printf("history of an hour of typing (10,000 characters, a save every 2 s, %d saves):\n", saves);
    std::printf("  versions kept %lld, history bytes %.1f kB (%.3f MB); one full copy per save would be %.1f MB\n",
                static_cast<long long>(versions), bytes / 1024.0, bytes / (1024.0 * 1024.0),
                plainBytes / (1024.0 * 1024.0));
  }
  fs::remove_all(dir);
  return 0;
}
