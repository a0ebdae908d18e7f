# The Debian package: built from this source tree in a Release build of its own under the
# test build directory (kept between runs, so later runs only rebuild what changed), then
# its files, control fields, desktop entry and manual page are checked.
add_test(NAME package
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh
    ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/package ${PROJECT_VERSION})
# The longest test, and the one that keeps the processor busy: started first, it builds while
# the others mostly wait for windows and programs.
set_tests_properties(package PROPERTIES TIMEOUT 900 LABELS package COST 1000)
