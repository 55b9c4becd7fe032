// The book breakdown at novel size: a generated 3 MB novel (deterministic text, no real book)
// is read and split into chapters and stored as a project (what an upload does after the bytes
// have arrived), every chapter is analysed by the offline analyser (chapters per second, without
// the pause that paces it for the program), and a report of 100 analysed chapters is set as PDF.
// Prints figures only.
//
//   mz-bench-breakdown [--rounds 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "breakdown/breakdown.hpp"
#include "core/db.hpp"
#include "importexport/importexport.hpp"
#include "store/breakdown.hpp"

using Clock = std::chrono::steady_clock;
namespace bd = mz::svc::breakdown;
namespace ie = mz::importexport;

namespace {

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  const std::string novel = bd::generatedNovel(3u << 20, 7);
  std::printf("book breakdown: generated novel of %.2f MB, %d rounds\n", static_cast<double>(novel.size()) / (1 << 20),
              rounds);

  const auto dir = std::filesystem::temp_directory_path() / ("mz-bench-breakdown-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<double> split, store, analyse, pdf;
  std::size_t chapters = 0, pdfBytes = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    auto parsed = ie::parseBookFile(novel, "novel.txt");
    split.push_back(msSince(t0));
    std::vector<mz::svc::store::breakdown::NewChapter> list;
    std::int64_t words = 0;
    for (const auto& v : parsed.volumes)
      for (const auto& ch : v.chapters) {
        list.push_back({ch.title, ch.text, ie::countWords(ch.text), ""});
        words += list.back().wordCount;
      }
    chapters = list.size();
    {
      mz::svc::Database db((dir / ("r" + std::to_string(r) + ".db")).string(), 1);
      db.write([](mz::svc::Conn& c) {
        c.run("INSERT INTO users(phone, passwordHash, points, createTime) VALUES('1', '!', 0, '2026-01-01 08:00:00')");
      });
      t0 = Clock::now();
      db.write([&](mz::svc::Conn& c) {
        return mz::svc::store::breakdown::createProject(c, 1, parsed.title, "", false, words, list, "{}",
                                                        "2026-01-01 08:00:00");
      });
      store.push_back(msSince(t0));
    }

    bd::Report report;
    report.title = parsed.title;
    report.wordCount = words;
    t0 = Clock::now();
    for (std::size_t i = 0; i < list.size(); ++i) {
      auto a = bd::analyseOffline(list[i].title, list[i].content);
      if (i < 100) report.chapters.push_back({list[i].title, "done", bd::paragraphsOf(list[i].content), a});
    }
    analyse.push_back(msSince(t0));

    t0 = Clock::now();
    auto bytes = bd::reportPdf(report);
    pdf.push_back(msSince(t0));
    pdfBytes = bytes.size();
  }
  std::filesystem::remove_all(dir);
  const double analyseMs = median(analyse);
  std::printf("  read and split:        %8.1f ms  (%zu chapters)\n", median(split), chapters);
  std::printf("  store as a project:    %8.1f ms\n", median(store));
  std::printf("  upload and split:      %8.1f ms  (read, split and store)\n", median(split) + median(store));
  std::printf("  offline analysis:      %8.1f ms for all chapters = %.0f chapters/s\n", analyseMs,
              analyseMs > 0 ? static_cast<double>(chapters) * 1000.0 / analyseMs : 0.0);
  std::printf("  PDF of 100 chapters:   %8.1f ms  (%.1f MB)\n", median(pdf), static_cast<double>(pdfBytes) / (1 << 20));
  return 0;
}
