# Desktop host benchmarks, included from bench/CMakeLists.txt.
if(TARGET mz_host_assets)
  add_executable(mz-bench-host-assets ${CMAKE_CURRENT_LIST_DIR}/host-assets.cpp)
  target_link_libraries(mz-bench-host-assets PRIVATE mz_host_assets benchmark::benchmark)

  pkg_check_modules(MZ_BENCH_WEBKIT IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  if(MZ_BENCH_WEBKIT_FOUND)
    add_executable(mz-bench-host-bare ${CMAKE_CURRENT_LIST_DIR}/host-bare-webview.cpp)
    target_link_libraries(mz-bench-host-bare PRIVATE mz_host_assets PkgConfig::MZ_BENCH_WEBKIT)
  endif()
endif()
