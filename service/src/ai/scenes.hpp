// The AI scenes the interface may name, and the built-in offline writer that answers them when no
// AI service is configured (or when the author picks it). The offline writer is deterministic: the
// same seed, scene and variables always give the same text, so tests can pin it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mz::svc::ai {

using json = nlohmann::json;

// What the caller does with an answer: text to show, JSON text for a tolerant reader, or a chapter
// outline (the workflow assistant answers it as {"summary": …}).
// A builder scene (Workflow) answers one JSON value of a fixed shape (see ai/workflow.hpp); a
// workbench scene (Structured) answers a JSON object the service reads and normalises before
// answering (ai/assist.hpp).
enum class ReplyKind { Text, Json, Summary, Workflow, Structured };

struct Scene {
  std::string_view code;
  ReplyKind kind;
  bool assist;              // a scene of "/writing/workflow/assist" (not of the three AI calls)
  std::string_view prompt;  // the instruction sent to an AI service before the variables
};

// The scene of a code, or null when the service does not know it.
const Scene* findScene(std::string_view code);

// One AI request as the interface sends it.
struct Request {
  const Scene* scene = nullptr;
  json variables = json::object();
  std::int64_t bookId = 0;
  std::optional<std::int64_t> chapterId;
  std::string model;  // "" = the service chooses
  std::optional<std::int64_t> maxOutputTokens;
  json draft;  // the book builder's draft the request belongs to (null when none)
};

// The offline writer's whole answer to a request.
std::string offlineAnswer(const Request& r, std::int64_t seed);

// The offline writer's chapter text for a request, at most `maxOutputTokens` characters (one
// character a token), and whether the limit cut it inside a sentence.
struct ChapterDraft {
  std::string text;
  bool cut = false;
};
ChapterDraft offlineChapter(const Request& r, std::int64_t seed);

// Names the author used in the request's texts: runs of two or three Chinese characters that
// recur, most frequent first (at most `max`).
std::vector<std::string> namesIn(const json& variables, std::size_t max = 3);

// The user message an AI service gets for a request: the scene's instruction, then each variable.
std::string upstreamPrompt(const Request& r);

// Cuts text into pieces of one to four characters (never inside a character), as a model streams.
std::vector<std::string> pieces(std::string_view text, std::int64_t seed);

}  // namespace mz::svc::ai
