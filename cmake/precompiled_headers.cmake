# Test programs spend most of their compile time parsing the same few headers
# (the test framework, the JSON library, the toolkit) once per source file.
# Each test program parses them once instead. Found by what a program links,
# so a new test program gets it without being listed here.
option(MIRVA_PCH "Precompile the common headers of the test programs" ON)

function(mirva_precompile_tests)
  if(NOT MIRVA_PCH)
    return()
  endif()
  foreach(dir IN LISTS ARGN)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      continue()
    endif()
    get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
        continue()
      endif()
      get_target_property(libs ${target} LINK_LIBRARIES)
      if(NOT libs MATCHES "GTest::")
        continue()
      endif()
      # With a single source file, the header would be parsed once either way.
      get_target_property(sources ${target} SOURCES)
      list(FILTER sources INCLUDE REGEX "\\.cpp$")
      list(LENGTH sources source_count)
      if(source_count LESS 2)
        continue()
      endif()
      set(headers <algorithm> <chrono> <filesystem> <functional> <map> <memory> <optional> <string> <string_view>
                  <vector> <gtest/gtest.h> <nlohmann/json.hpp>)
      # The toolkit's headers only where its include folders are given.
      if(libs MATCHES "PkgConfig::(E2E_GTK|GTK_E2E|WEBKIT)")
        list(APPEND headers <gtk/gtk.h>)
      endif()
      # Test programs are C++ only.
      target_precompile_headers(${target} PRIVATE ${headers})
    endforeach()
  endforeach()
endfunction()
