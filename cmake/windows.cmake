# What the Windows build takes instead of Debian's Linux libraries.
#
# Cross-built with MinGW on Debian:
# - JSON: nlohmann's header-only library, from the host's package. Only its own
#   folder is put on the include path: the host's /usr/include would shadow the
#   MinGW C library.
# - Tests: GoogleTest from Debian's source package, built with the cross
#   compiler.
# Built on Windows with MSVC: both from vcpkg.
# Either way:
# - Domain names: the system's (src/url/idna_windows.cpp); no ICU.
# - Embedded pages: stored as they are; no Brotli.
if(MINGW AND CMAKE_CROSSCOMPILING)
  find_path(MIRVA_HOST_NLOHMANN nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
  set(nlohmann_copy ${CMAKE_BINARY_DIR}/host-include)
  file(COPY ${MIRVA_HOST_NLOHMANN}/nlohmann DESTINATION ${nlohmann_copy})
  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${nlohmann_copy})
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
  # Static runtime libraries: the programs then run from any folder (and under
  # Wine) without MinGW's DLLs beside them.
  add_link_options(-static -static-libgcc -static-libstdc++)
else()
  # On Windows itself (MSVC, see CMakePresets.json and docs/windows.md), the
  # packages come from vcpkg's toolchain.
  find_package(nlohmann_json 3 REQUIRED)
endif()

# Unicode Win32 API throughout; nothing of <windows.h>'s min/max macros.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
if(MSVC)
  # The sources are UTF-8 (French texts); the static runtime, as with MinGW.
  add_compile_options(/utf-8)
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
endif()

if(MIRVA_BUILD_TESTS)
  enable_testing()
  if(MINGW AND CMAKE_CROSSCOMPILING)
    set(gtest_source /usr/src/googletest)
    if(NOT EXISTS ${gtest_source}/CMakeLists.txt)
      message(FATAL_ERROR "GoogleTest's sources are missing: scripts/setup installs googletest")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(${gtest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
