// The workbench's structured assist scenes (the chapter gate, re-planning, the next group of
// chapters, local rewrite commands): the offline writer's answers and the reading of any answer,
// offline or from an AI service, into the one JSON shape the interface reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai/scenes.hpp"

namespace mz::svc::ai {

// The offline writer's answer to a structured scene, as JSON text.
std::string offlineStructured(const Request& r, std::int64_t seed);

// The answer of a structured scene read and normalised: the first JSON object in the text (a
// fenced block or the outermost braces), with every field the interface reads in its type.
// nullopt when no object can be read, or when the scene's required field is missing.
std::optional<json> readStructured(std::string_view scene, std::string_view answer);

}  // namespace mz::svc::ai
