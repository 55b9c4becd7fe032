// Import and export speed of the book file library, without HTTP: a 3 MB TXT novel in UTF-8
// and in GBK, and the Word .doc round trip.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <stdexcept>

#include "importexport/importexport.hpp"
#include "novel_gen.hpp"

namespace ie = mz::importexport;

namespace {

constexpr std::size_t kNovelBytes = 3u << 20;

// Converts the whole string in one iconv call into a buffer of the input's size plus 16 bytes. The
// output fits because GBK never takes more bytes than UTF-8 for the same character: two instead of
// three for these Chinese characters, one for ASCII. Any conversion error, including a character
// GBK cannot hold, throws.
std::string toGbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv GBK unavailable");
  std::string out(utf8.size() + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size(), outLeft = out.size();
  char* o = out.data();
  if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1)) throw std::runtime_error("iconv failed");
  iconv_close(cd);
  // outLeft is the space the buffer still had free, so subtracting it leaves exactly the converted
  // bytes.
  out.resize(out.size() - outLeft);
  return out;
}

// Built once on first use and shared by every benchmark, so generating the text is never inside a
// timed loop.
const std::string& utf8Novel() {
  static const std::string s = mzbench::novelText(kNovelBytes);
  return s;
}

const std::string& gbkNovel() {
  // GBK takes two bytes per character: generate 1.5× the text so the file is 3 MB as well.
  static const std::string s = toGbk(mzbench::novelText(kNovelBytes * 3 / 2));
  return s;
}

// Called after the loop with the last iteration's result. Bytes processed is iterations × input
// size, while the MB and chapter counters describe a single parse.
void report(benchmark::State& state, const std::string& bytes, const ie::ImportResult& r) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["MB"] = static_cast<double>(bytes.size()) / (1 << 20);
  state.counters["chapters"] = static_cast<double>(r.chapterCount());
}

void BM_ImportTxtUtf8_3MB(benchmark::State& state) {
  const std::string& bytes = utf8Novel();
  ie::ImportResult r;
  for (auto _ : state) {
    r = ie::parseBookFile(bytes, "novel.txt");
    benchmark::DoNotOptimize(r);
  }
  report(state, bytes, r);
}

void BM_ImportTxtGbk_3MB(benchmark::State& state) {
  const std::string& bytes = gbkNovel();
  ie::ImportResult r;
  for (auto _ : state) {
    // Only the input bytes differ from the UTF-8 benchmark, down to the same file name, so the
    // difference between the two figures is the cost of taking GBK input.
    r = ie::parseBookFile(bytes, "novel.txt");
    benchmark::DoNotOptimize(r);
  }
  report(state, bytes, r);
}

// Copies the title, the intro and every volume's chapter titles and texts into the export shape,
// keeping volume and chapter order.
ie::ExportBook asBook(const ie::ImportResult& r) {
  ie::ExportBook b;
  b.title = r.title;
  b.intro = r.intro;
  for (const auto& v : r.volumes) {
    ie::ExportVolume ev{v.title, {}};
    for (const auto& c : v.chapters) ev.chapters.push_back({c.title, c.text});
    b.volumes.push_back(std::move(ev));
  }
  return b;
}

void BM_ExportDoc_3MB(benchmark::State& state) {
  // The novel is parsed and converted once, before the loop, so only exportDoc is timed.
  const ie::ExportBook book = asBook(ie::parseBookFile(utf8Novel(), "novel.txt"));
  std::string doc;
  for (auto _ : state) {
    doc = ie::exportDoc(book);
    benchmark::DoNotOptimize(doc);
  }
  // Bytes processed counts the produced .doc, not the 3 MB novel.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_ImportDoc_3MB(benchmark::State& state) {
  // The input is a .doc produced by exportDoc from the same novel, so together with the export
  // benchmark this covers the round trip; the "chapters" counter shows how many chapters came
  // back.
  const std::string doc = ie::exportDoc(asBook(ie::parseBookFile(utf8Novel(), "novel.txt")));
  ie::ImportResult r;
  for (auto _ : state) {
    r = ie::parseBookFile(doc, "novel.doc");
    benchmark::DoNotOptimize(r);
  }
  report(state, doc, r);
}

// The number of entries comes from the parsed novel and is shown in the "entries" counter. Each
// entry is one chapter rendered by exportChapterTxt and named after its title.
void BM_ExportZip_300Chapters(benchmark::State& state) {
  const ie::ImportResult r = ie::parseBookFile(utf8Novel(), "novel.txt");
  std::vector<ie::ZipEntry> entries;
  for (const auto& v : r.volumes)
    for (const auto& c : v.chapters) entries.push_back({c.title + ".txt", ie::exportChapterTxt({c.title, c.text})});
  std::string zip;
  for (auto _ : state) {
    zip = ie::exportZip(entries);
    benchmark::DoNotOptimize(zip);
  }
  state.counters["entries"] = static_cast<double>(entries.size());
}

}  // namespace

BENCHMARK(BM_ImportTxtUtf8_3MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportTxtGbk_3MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportDoc_3MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportDoc_3MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportZip_300Chapters)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
