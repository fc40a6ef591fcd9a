# Helpers shared by every folder's CMakeLists.txt.

# vq_library(NAME SOURCES... [DEPS targets...]): the static library of one subsystem folder.
# Its include root is src/, so headers are included as "core/Sha256.h".
function(vq_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY VQ_LIBRARIES ${name})
endfunction()

# vq_test(NAME LABEL label SOURCES... [DEPS targets...]): one GoogleTest binary; each test case
# becomes its own ctest entry so the suite runs in parallel.
function(vq_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vq_testsupport GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 300
               ENVIRONMENT "VQ_BUILD_DIR=${CMAKE_BINARY_DIR};VQ_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
