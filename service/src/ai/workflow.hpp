// The book builder's assistant: for each of its scenes, the offline writer's answer (varied by the
// seed and the draft, coherent with the draft's earlier steps) and the reader that turns a model's
// text into the answer's exact shape. An AI service's answer is cut out of code fences and prose,
// a cut-off answer is closed where it broke, and what still cannot be read is refused, never
// answered as an empty success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/scenes.hpp"

namespace mz::svc::ai::workflow {

// The offline writer's answer to a builder scene, as JSON text. `draft` is the draft as the
// service keeps it (null without one).
std::string offlineAnswer(const Request& r, const json& draft, std::int64_t seed);

// The first JSON value in a model's text: fenced or not, with prose around it, and closed where a
// cut-off answer broke (an unfinished string, element or bracket). Nullopt when there is none.
std::optional<json> extractJson(std::string_view text);

// The answer of a builder scene in the shape the builder reads, from the model's whole text.
// Nullopt when the text holds nothing usable for the scene.
std::optional<json> readAnswer(std::string_view scene, std::string_view text);

// What the instruction of a request adds about the draft (its earlier steps), for an AI service.
std::string draftContext(const json& draft);

}  // namespace mz::svc::ai::workflow
