# Small helpers shared by every CMakeLists of the project.

# hf_library(NAME SOURCES... [DEPS ...]): a static library of one subsystem; its headers are
# included as "subsystem/Header.h" from the src/ folder.
function(hf_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# hf_test(NAME SOURCES... [DEPS ...]): one GoogleTest executable registered with CTest.
# Tests run from the build folder; HF_TESTDATA points at the shared vectors.
function(hf_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    HF_TESTDATA="${PROJECT_SOURCE_DIR}/tests/data"
    HF_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    HF_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator (Wine) each start is slow: one test per executable.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}"
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# hf_glob_library(NAME [DEPS ...]): a subsystem library made of every .cpp in its folder, so that
# parallel work on one subsystem never fights over a source list.
function(hf_glob_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  hf_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
endfunction()

# hf_glob_test(NAME [DEPS ...] [LABELS ...] [EXCLUDE REGEX]): one test executable of every
# *Test.cpp in the folder (but those whose names match EXCLUDE).
function(hf_glob_test name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(sources)
    hf_test(${name} SOURCES ${sources} DEPS ${ARG_DEPS} LABELS ${ARG_LABELS})
  endif()
endfunction()
