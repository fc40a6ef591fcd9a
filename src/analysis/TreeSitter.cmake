# tree-sitter and the grammars, compiled from the C sources of their npm packages.
#
# These are vendored C: they get neither our -Werror nor the sanitizer flags (both are limited to
# C++ at the top level). They are always built at -O2, whatever the build type, so that parsing in
# Debug and sanitizer builds stays fast enough for the test suite. Measured on this machine, the two
# largest parser.c files (Kotlin 24 MB, Swift 18 MB) take 3-5 s each at -O2 and barely less at -O0,
# because they are mostly tables: there is nothing to gain from a per-file override.

set(VQ_TS_LIB ${VQ_NODE_MODULES}/tree-sitter/vendor/tree-sitter/lib)
if(NOT EXISTS ${VQ_TS_LIB}/src/lib.c)
  message(FATAL_ERROR "tree-sitter sources not found under ${VQ_NODE_MODULES}; run scripts/setup.sh (npm ci --ignore-scripts)")
endif()

set(VQ_TS_C_OPTIONS -O2 -w)

add_library(vq_tree_sitter STATIC ${VQ_TS_LIB}/src/lib.c)
set_target_properties(vq_tree_sitter PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
                                                POSITION_INDEPENDENT_CODE ON)
target_compile_definitions(vq_tree_sitter PRIVATE _DEFAULT_SOURCE)
target_compile_options(vq_tree_sitter PRIVATE ${VQ_TS_C_OPTIONS})
target_include_directories(vq_tree_sitter PRIVATE ${VQ_TS_LIB}/src PUBLIC ${VQ_TS_LIB}/include)

# vq_ts_grammar(NAME DIR): one grammar's parser.c (and scanner.c when the grammar has one).
function(vq_ts_grammar name dir)
  set(src ${VQ_NODE_MODULES}/${dir}/src)
  if(NOT EXISTS ${src}/parser.c)
    message(FATAL_ERROR "grammar sources not found: ${src}/parser.c; run scripts/setup.sh")
  endif()
  set(files ${src}/parser.c)
  if(EXISTS ${src}/scanner.c)
    list(APPEND files ${src}/scanner.c)
  endif()
  add_library(${name} STATIC ${files})
  set_target_properties(${name} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
                                           POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${name} PRIVATE ${VQ_TS_C_OPTIONS})
  target_include_directories(${name} PRIVATE ${src})
endfunction()

vq_ts_grammar(vq_ts_javascript tree-sitter-javascript)
vq_ts_grammar(vq_ts_typescript tree-sitter-typescript/typescript)
vq_ts_grammar(vq_ts_tsx tree-sitter-typescript/tsx)
vq_ts_grammar(vq_ts_python tree-sitter-python)
vq_ts_grammar(vq_ts_swift tree-sitter-swift)
vq_ts_grammar(vq_ts_go tree-sitter-go)
vq_ts_grammar(vq_ts_rust tree-sitter-rust)
vq_ts_grammar(vq_ts_kotlin tree-sitter-kotlin)

set(VQ_TS_GRAMMARS vq_ts_javascript vq_ts_typescript vq_ts_tsx vq_ts_python vq_ts_swift vq_ts_go
                   vq_ts_rust vq_ts_kotlin)
