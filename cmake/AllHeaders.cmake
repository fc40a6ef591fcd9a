# vq_all_headers: one translation unit that includes every header of src/ (the application
# folder aside), built with everything else. Two headers that cannot be included together (two
# types of one name, a header that misses its own includes) then fail the build, not the first
# program that happens to need both.
get_property(vq_all_libraries GLOBAL PROPERTY VQ_LIBRARIES)
file(GLOB_RECURSE vq_all_headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/*.h)
list(FILTER vq_all_headers EXCLUDE REGEX "^app/")
list(SORT vq_all_headers)
set(vq_all_headers_text "// Generated at configure time from the headers under src/.\n")
foreach(header IN LISTS vq_all_headers)
  string(APPEND vq_all_headers_text "#include \"${header}\"\n")
endforeach()
# Written only when the list changed, so an unchanged configure does not rebuild it.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/AllHeaders.cpp CONTENT "${vq_all_headers_text}" @ONLY)
add_library(vq_all_headers OBJECT ${VQ_ONLY_AS_NEEDED} ${CMAKE_BINARY_DIR}/generated/AllHeaders.cpp)
target_link_libraries(vq_all_headers PRIVATE ${vq_all_libraries})
