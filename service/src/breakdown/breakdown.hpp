// The book breakdown: an author uploads somebody else's novel, the service splits it into
// chapters and analyses them one by one in the background (summary, the key points of the chapter
// with the paragraphs they cover and their tones), charges points per analysed chapter, and builds
// a report (PDF, Word). No HTTP and no SQL here: routes/breakdown.cpp and store/breakdown do that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mz::svc::breakdown {

using json = nlohmann::json;

// The largest book file an author may upload, and the request body that carries it (the form
// around the file included).
constexpr std::uint64_t kMaxBookFileBytes = 50ull * 1024 * 1024;
constexpr std::uint64_t kUploadBodyBytes = kMaxBookFileBytes + 1024 * 1024;

// Pricing: an analysis costs pointRate points per tokenUnitSize tokens of text, a token being
// about tokenUnitChars characters; every analysed chapter costs at least one unit.
constexpr std::int64_t kPointRate = 1;
constexpr std::int64_t kTokenUnitChars = 4;
constexpr std::int64_t kTokenUnitSize = 1000;
std::int64_t chapterCost(std::int64_t chars);

// The chapter's paragraphs: its non-empty lines, trimmed.
std::vector<std::string> paragraphsOf(std::string_view text);

struct Tag {
  std::string text;
  std::string tone;  // "success", "warning", "danger", "info", "primary"
};

struct Insight {
  int id = 0;
  std::string title;
  std::string range;  // "第 3–5 段"
  std::string text;
  std::vector<Tag> tags;
  int first = 0;  // paragraphs covered, counted from 1
  int last = 0;
};

struct Analysis {
  std::string summary;
  std::vector<Insight> outline;
  std::vector<std::string> names;  // people the chapter is about, most present first
};

json toJson(const Analysis& a);
// Reads a stored analysis back; nullopt when it is not one.
std::optional<Analysis> fromJson(const json& j);

// The built-in analyser: deterministic, built from the chapter's own sentences and names.
Analysis analyseOffline(std::string_view title, std::string_view text);

// What an AI service is asked for a chapter, and the check of its answer: a JSON object
// {summary, outline: [{title, startParagraph, endParagraph, text, tags: [{text, tone}]}]} whose
// paragraph numbers lie within the chapter. Throws std::runtime_error (a Chinese text) when the
// answer is not such an object.
json relayVariables(std::string_view title, std::string_view text);
Analysis analysisFromReply(std::string_view reply, std::string_view text);

// The mood word of a tone ("danger" -> "紧张激烈").
std::string moodOfTone(std::string_view tone);

// Demo books: synthesised sample novels (never copied from a real book), ids 1 to 3.
struct DemoBook {
  int id = 0;
  std::string title;
  std::string author;
  std::string description;
  std::vector<std::string> tags;
};
const std::vector<DemoBook>& demoBooks();
const DemoBook* findDemo(int id);
// The whole text of a demo book, with "第N章" headings; the same every time.
std::string demoText(const DemoBook& book, int chapters = 12);

// A generated novel of about `bytes` bytes (UTF-8) for benchmarks and tests; the same every time
// for the same seed.
std::string generatedNovel(std::size_t bytes, std::uint64_t seed);

// --- Report ---------------------------------------------------------------------------------

struct ReportChapter {
  std::string title;
  std::string status;  // "wait", "processing", "done", "failed"
  std::vector<std::string> paragraphs;
  std::optional<Analysis> analysis;
};

struct Report {
  std::string title;
  std::string author;
  std::string mood;
  std::vector<std::string> tags;
  std::int64_t wordCount = 0;
  std::vector<ReportChapter> chapters;
};

// A PDF (A4, real text set with pango in a CJK font). Throws std::runtime_error on a cairo failure.
std::string reportPdf(const Report& r);
// A Word-compatible document (.doc).
std::string reportDoc(const Report& r);

}  // namespace mz::svc::breakdown
