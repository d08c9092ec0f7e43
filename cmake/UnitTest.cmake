# sc_add_test(<name> LIBS <targets...> [SOURCES <files...>] [LABELS <labels...>])
# Builds tests/<folder>/<name>.cpp (relative to the calling directory) into a
# GoogleTest executable and registers its cases with CTest. Every case carries
# the labels of its folder (SC_TEST_LABELS: unit, cli, workflow, ...) and
# those given here: openmp, slow, install, and the topics classifier and
# tracking (ctest -L tracking runs the linking, track and tracking-tool
# tests). The executables of each label can be built together as
# tests_<label>, so a CI stage builds and runs what `ctest -L <label>` selects.
include(GoogleTest)
find_package(GTest REQUIRED)

function(sc_add_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES;LABELS" ${ARGN})
  add_executable(${name} ${name}.cpp ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    SC_BINARY_DIR="${CMAKE_BINARY_DIR}"
    SC_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60)
  sc_label_discovered_tests(${name} ${SC_TEST_LABELS} ${ARG_LABELS})
  sc_group_by_labels(${name} ${SC_TEST_LABELS} ${ARG_LABELS})
endfunction()

# The cases of a GoogleTest executable are known only after it is built, and
# gtest_discover_tests passes one value per property, so the labels are set by
# a CTest file read after the one that lists the cases (${name}_TESTS). The
# directory LABELS property would not do: CTest gives it only to tests that
# run in their own directory. GoogleTest's discovery leaves names with square
# brackets out of ${name}_TESTS, so parameters print without them.
function(sc_label_discovered_tests name)
  if(NOT ARGN)
    message(FATAL_ERROR "${name}: a test needs at least one label (SC_TEST_LABELS or LABELS)")
  endif()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${file}"
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARGN}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# sc_group_by_labels(<target> <labels...>): remembers the target under each
# label; sc_label_targets() then makes the tests_<label> targets.
function(sc_group_by_labels target)
  foreach(label ${ARGN})
    set_property(GLOBAL APPEND PROPERTY SC_TEST_LABELS ${label})
    set_property(GLOBAL APPEND PROPERTY SC_TESTS_${label} ${target})
  endforeach()
endfunction()

function(sc_label_targets)
  get_property(labels GLOBAL PROPERTY SC_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label ${labels})
    get_property(targets GLOBAL PROPERTY SC_TESTS_${label})
    add_custom_target(tests_${label})
    add_dependencies(tests_${label} ${targets})
  endforeach()
endfunction()
