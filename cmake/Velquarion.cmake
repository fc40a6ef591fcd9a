# Helpers shared by every folder's CMakeLists.txt.

# One precompiled header serves every library and the developer command: nlohmann/json, the heaviest
# header nearly every file of ours includes, with the standard headers beside it, made once instead
# of once per library. A precompiled header serves only files compiled with the same code model and
# threading macros, so every library is compiled with -fPIC and -pthread, as those using Qt are anyway.
set(VQ_LIBRARY_COMPILE_OPTIONS $<$<COMPILE_LANGUAGE:CXX>:-pthread> $<$<COMPILE_LANGUAGE:CXX>:-fPIC>)
file(WRITE ${CMAKE_BINARY_DIR}/vq_library_pch.cpp "// The file the libraries' shared precompiled header is made for.\n")
add_library(vq_library_pch OBJECT ${CMAKE_BINARY_DIR}/vq_library_pch.cpp)
target_link_libraries(vq_library_pch PRIVATE nlohmann_json::nlohmann_json)
target_compile_options(vq_library_pch PRIVATE ${VQ_LIBRARY_COMPILE_OPTIONS})
target_precompile_headers(vq_library_pch PRIVATE
  <nlohmann/json.hpp> <functional> <map> <memory> <optional> <string> <string_view> <vector>)

# vq_header_set(TARGET BASE_DIR HEADERS...): the library's public headers, each compiled alone in a
# translation unit of its own by the target all_verify_interface_header_sets (scripts/test.sh builds
# it): a header that misses an include, or needs another header included before it, fails there.
function(vq_header_set target base)
  target_sources(${target} PUBLIC FILE_SET HEADERS BASE_DIRS ${base} FILES ${ARGN})
  set_target_properties(${target} PROPERTIES VERIFY_INTERFACE_HEADER_SETS ON)
endfunction()

# vq_library(NAME SOURCES... [DEPS targets...]): the static library of one subsystem folder.
# Its include root is src/, so headers are included as "core/Sha256.h". Its headers (vq_header_set)
# are the .h files listed in SOURCES, or, when none is listed, every .h under the folder.
set(VQ_LIBRARY_UNITY_BATCH 8 CACHE STRING "Library source files compiled together in one unity batch")
function(vq_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(sources ${ARG_SOURCES})
  set(headers ${ARG_SOURCES})
  list(FILTER sources EXCLUDE REGEX "\\.h$")
  list(FILTER headers INCLUDE REGEX "\\.h$")
  if(NOT headers)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  add_library(${name} STATIC ${sources})
  vq_header_set(${name} ${CMAKE_SOURCE_DIR}/src ${headers})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY VQ_LIBRARIES ${name})
  vq_compile_in_batches(${name})
endfunction()

# vq_compile_in_batches(TARGET): a library's or program's files are compiled in unity batches, as the
# tests are, each batch parsing the shared headers once, with the shared precompiled header. Names at
# file scope (anonymous namespaces, statics) must therefore be unique within the target.
function(vq_compile_in_batches target)
  target_compile_options(${target} PRIVATE ${VQ_LIBRARY_COMPILE_OPTIONS})
  target_precompile_headers(${target} REUSE_FROM vq_library_pch)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VQ_LIBRARY_UNITY_BATCH})
endfunction()

# vq_test(NAME LABEL label [SANITIZE] [LOCK resource] SOURCES... [APART sources...] [DEPS targets...]):
# one GoogleTest binary; each test case becomes its own ctest entry so the suite runs in parallel.
# Its files are compiled in unity batches; APART names the files (also listed in SOURCES) compiled
# on their own because they reuse a file-scope name of another file of the binary. LOCK names a
# machine-wide resource the tests take (such as the application's range of project ports): no two
# tests holding the same lock run at once.
#
# SANITIZE puts the binary in the sanitizer pass (VQ_SANITIZE=ON, ctest label "sanitize"): mark the
# tests that exercise our own parsing of outside input, memory handling (buffers, C libraries we
# wrap) or concurrency (threads, executors, processes), and the libraries and programs they use are
# built and run under AddressSanitizer and UndefinedBehaviorSanitizer. The sanitizer configuration
# builds nothing else; every test runs in the normal pass.
#
# Test code is compiled without optimisation: it waits on real servers and processes, and the
# optimiser would only slow the build. One precompiled header (GoogleTest, nlohmann/json and the
# standard library) serves every test binary.
# -pthread and -fPIC on every test, as some libraries' flags (libsecret, Qt) bring them: a precompiled
# header serves only files compiled with the same macros and code model.
# Test files are compiled in unity batches, where GCC takes every file after the first for a header
# and would flag each fixture of an anonymous namespace (-Wsubobject-linkage); the files are still
# compiled once each, so the warning does not apply.
set(VQ_TEST_COMPILE_OPTIONS $<$<COMPILE_LANGUAGE:CXX>:-O0> $<$<COMPILE_LANGUAGE:CXX>:-pthread>
                            $<$<COMPILE_LANGUAGE:CXX>:-fPIC> $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
# Test files compiled together per unity batch (see vq_test); 0 puts a whole binary in one file.
set(VQ_TEST_UNITY_BATCH 8 CACHE STRING "Test source files compiled together in one unity batch")
function(vq_test name)
  cmake_parse_arguments(ARG "SANITIZE" "LABEL;LOCK" "SOURCES;APART;DEPS" ${ARGN})
  if(VQ_SANITIZE AND NOT ARG_SANITIZE)
    # Declared (other folders may name it) but neither built nor registered with ctest.
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} vq_testsupport GTest::gtest GTest::gmock)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vq_testsupport GTest::gtest GTest::gmock)
  target_compile_options(${name} PRIVATE ${VQ_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM vq_testsupport)
  # Each test file instantiates the same GoogleTest, nlohmann/json and standard templates and emits
  # their code again; compiled in batches, that work is done once per batch. Names at file scope
  # (anonymous namespaces, statics) must therefore be unique within a test binary.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VQ_TEST_UNITY_BATCH})
  if(ARG_APART)
    set_source_files_properties(${ARG_APART} TARGET_DIRECTORY ${name} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  set(labels ${ARG_LABEL})
  if(ARG_SANITIZE)
    list(APPEND labels sanitize)
  endif()
  set(lock)
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 300 ${lock}
               ENVIRONMENT "VQ_BUILD_DIR=${CMAKE_BINARY_DIR};VQ_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
