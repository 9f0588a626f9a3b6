// The maker's name and contact number, shown in the console banner and in
// the report page's footer.
#pragma once

namespace quorvel {

inline constexpr const char* kMakerName = "Tarsik Computers";
// Comes from the report page's script at build time, so the two never differ.
#ifndef QUORVEL_MAKER_PHONE
#define QUORVEL_MAKER_PHONE "03-5551234"
#endif
inline constexpr const char* kMakerPhone = QUORVEL_MAKER_PHONE;
// The project's version in CMakeLists.txt, the one place it is written.
#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION comes from the build"
#endif
inline constexpr const char* kVersion = QUORVEL_VERSION;

}  // namespace quorvel
