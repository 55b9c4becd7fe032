// The build's identity, compiled once per program binary from the CMake settings (see
// host/CMakeLists.txt): the shipped host, and the update-test pair at this version and the next.
#include "mz/config.hpp"

#ifndef MZ_APP_VERSION
#error "MZ_APP_VERSION must be set by the build"
#endif
#ifndef MZ_UPDATER_PUBKEY
#define MZ_UPDATER_PUBKEY ""
#endif
#ifndef MZ_DEVELOPMENT_BUILD
#define MZ_DEVELOPMENT_BUILD 0
#endif
#ifndef MZ_SYSTEM_PACKAGE
#define MZ_SYSTEM_PACKAGE 0
#endif

namespace mz {

BuildIdentity buildIdentity() {
  return BuildIdentity{MZ_APP_VERSION, MZ_UPDATER_PUBKEY, MZ_DEVELOPMENT_BUILD != 0, MZ_SYSTEM_PACKAGE != 0};
}

}  // namespace mz
