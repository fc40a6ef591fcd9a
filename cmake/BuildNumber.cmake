# Writes the build number into the generated BuildNumber.cpp; run in script mode at every build
# (src/app/CMakeLists.txt), so a commit made since the build was configured shows in the next build:
#   cmake -DSOURCE_DIR=<checkout> -DTEMPLATE=<BuildNumber.cpp.in> -DOUTPUT=<BuildNumber.cpp>
#         [-DFIXED=<packager's number>] -P BuildNumber.cmake
# The number is FIXED when given, else the checkout's commit count, else 0. configure_file leaves
# the file untouched when its text would not change, so an unchanged number recompiles nothing.
if(NOT "${FIXED}" STREQUAL "")
  set(VQ_BUILD_NUMBER "${FIXED}")
else()
  execute_process(COMMAND git rev-list --count HEAD
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  RESULT_VARIABLE vq_git_result
                  OUTPUT_VARIABLE vq_commit_count
                  OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  if(vq_git_result EQUAL 0 AND vq_commit_count MATCHES "^[0-9]+$")
    set(VQ_BUILD_NUMBER "${vq_commit_count}")
  else()
    set(VQ_BUILD_NUMBER 0)
  endif()
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
