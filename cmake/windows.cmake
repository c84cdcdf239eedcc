# What the Windows build takes instead of Debian's Linux libraries.
#
# - JSON: nlohmann's header-only library, from the host's package. Only its own
#   folder is put on the include path: the host's /usr/include would shadow the
#   MinGW C library.
# - Tests: GoogleTest from Debian's source package, built with the cross
#   compiler.
# - Domain names: the system's (src/url/idna_windows.cpp); no ICU.
# - Embedded pages: stored as they are; no Brotli.
find_path(MIRVA_HOST_NLOHMANN nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
set(nlohmann_copy ${CMAKE_BINARY_DIR}/host-include)
file(COPY ${MIRVA_HOST_NLOHMANN}/nlohmann DESTINATION ${nlohmann_copy})
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${nlohmann_copy})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# Static runtime libraries: the programs then run from any folder (and under
# Wine) without MinGW's DLLs beside them.
add_link_options(-static -static-libgcc -static-libstdc++)
# Unicode Win32 API throughout; nothing of <windows.h>'s min/max macros.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

if(MIRVA_BUILD_TESTS)
  enable_testing()
  set(gtest_source /usr/src/googletest)
  if(NOT EXISTS ${gtest_source}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest's sources are missing: scripts/setup installs googletest")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${gtest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
