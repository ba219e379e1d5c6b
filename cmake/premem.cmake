# Helpers shared by the folders' CMake files.

# premem_module_sources(file...): adds module sources (relative to the calling
# folder) to the `peim` library.
function(premem_module_sources)
  foreach(source IN LISTS ARGN)
    target_sources(peim PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  endforeach()
endfunction()

# premem_add_test(name source...): a GoogleTest executable linked with the
# module, the sim backend of the facade and the host world. Host build only.
# The fuzz build defines the executables (their folders still configure
# them) but neither builds nor runs them.
function(premem_add_test name)
  if(NOT PREMEM_BUILD STREQUAL "host")
    return()
  endif()
  if(PREMEM_FUZZ)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARGN})
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE premem_sim GTest::gmock_main)
  # A test beside the module's code sees the module from the inside: its
  # folders are include roots. A test elsewhere sees its public headers only,
  # unless its folder says otherwise (premem_test_uses_module_internals).
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/peim/" in_module)
  if(in_module EQUAL 0)
    premem_test_uses_module_internals(${name})
  endif()
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  # Tests are listed when ctest runs, not right after linking: a freshly linked
  # executable run by the build can still be busy ("text file busy"). A
  # parameterised test is named by its suite's name generator alone
  # (Shipped/ImageBoot.X/s3_resume_at_fff81000), without the parameter's
  # bytes that googletest would print beside it.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT 300)
endfunction()

# premem_test_uses_module_internals(name): the test includes module headers
# outside peim/include (the entry point, a step it drives on its own).
function(premem_test_uses_module_internals name)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/peim)
endfunction()
