// Serving the embedded interface: the time to answer a request for the largest asset (lookup plus
// Brotli decompression), and for the start page.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "mz/assets.hpp"

namespace {

// Returns the entry with the greatest `size` field, or null only when the table is empty; main
// registers the largest-asset benchmark only when this is non-null.
const mz::AssetEntry* largest() {
  auto table = mz::assetTable();
  auto it = std::max_element(table.begin(), table.end(),
                             [](const mz::AssetEntry& a, const mz::AssetEntry& b) { return a.size < b.size; });
  return it == table.end() ? nullptr : &*it;
}

// Each iteration repeats the whole lookup against a freshly fetched table. The body size of the
// last lookup feeds the throughput figure and the label. A path that finds nothing ends the
// benchmark with an error instead of reporting zero bytes.
void serveAsset(benchmark::State& state, std::string path) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto served = mz::lookupAsset(mz::assetTable(), path);
    if (!served) {
      state.SkipWithError("asset missing");
      return;
    }
    bytes = served->body.size();
    benchmark::DoNotOptimize(served->body.data());
  }
  // Throughput is iterations times one body size: 1,000 iterations of a 2 MiB body report 2,000
  // MiB processed.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.SetLabel(path + " " + std::to_string(bytes) + " bytes");
}

}  // namespace

int main(int argc, char** argv) {
  const mz::AssetEntry* big = largest();
  if (big) {
    benchmark::RegisterBenchmark("serve/largest", serveAsset, std::string(big->path))->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("serve/start-page", serveAsset, std::string("/index.html"))
      ->Unit(benchmark::kMicrosecond);
  // This path names no asset file in the table, so it times whatever lookupAsset answers for such
  // a path, or reports "asset missing" if it answers nothing.
  benchmark::RegisterBenchmark("serve/deep-path", serveAsset, std::string("/writing/12/outline"))
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
