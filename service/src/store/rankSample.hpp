// Sample ranking data: believable lists generated from word banks with a fixed seed, so that the
// same calendar day always gives the same lists. Each platform and gender has a pool of book
// slots; a slot's book lives through a cycle of some months (rising fast, then fading) and is
// followed by a new book, which brings new entries and exits; popularity drifts from day to day.
// Nothing refers to a real book, author or site page: links and covers stay empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/rank.hpp"

namespace mz::svc::store::rank::sample {

struct ListSpec {
  Source source;         // scope "all": every category of the group; else source.categoryCode
  double metricScale = 1;  // metric of the most popular book, roughly
  double sharpness = 1;    // exponent on popularity (how steep the list falls)
};

struct Group {
  std::string siteCode;
  std::string gender;
  std::vector<Category> categories;
  std::vector<ListSpec> lists;
  bool publishCategories = false;  // code-mode platforms list their categories
};

struct Shape {
  std::vector<Group> groups;
  int rowsPerList = 50;
  int slotsPerCategory = 60;
  // Category lists of different lengths (60–100 % of rowsPerList), as real category lists are.
  bool varyCategoryLists = false;
};

// The built-in sample: five platforms with overall lists, category lists, code mode, a list
// without metric and a gender without lists.
Shape defaultShape();
// A large store for benchmarks: `platforms` × `sources` lists of `rows` books each.
Shape benchShape(int platforms, int sources, int rows);

// The cutoff text of a sample snapshot.
std::string cutoffFor(const std::string& date);

// Writes the sources and categories of the shape and the snapshots of days [fromDay, toDay].
void generate(Conn& c, const Shape& shape, std::int64_t fromDay, std::int64_t toDay);

}  // namespace mz::svc::store::rank::sample
