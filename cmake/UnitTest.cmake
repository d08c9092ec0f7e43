# sc_add_test(<name> LIBS <targets...>)
# Builds tests/<folder>/<name>.cpp (relative to the calling directory) into a
# GoogleTest executable and registers its cases with CTest.
include(GoogleTest)
find_package(GTest REQUIRED)

function(sc_add_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  add_executable(${name} ${name}.cpp ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    SC_BINARY_DIR="${CMAKE_BINARY_DIR}"
    SC_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60)
endfunction()
