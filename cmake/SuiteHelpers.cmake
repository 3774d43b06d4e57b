# add_subdirectories_present(<dir>...): adds each listed sub-folder that has a CMakeLists.txt,
# so folders being built up in parallel join the build as they appear.
function(add_subdirectories_present)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# suite_add_gtest(<name> SOURCES <files...> LIBS <targets...>): one GoogleTest binary registered with CTest.
function(suite_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(TARGET test_support)
    target_link_libraries(${name} PRIVATE test_support)
  endif()
  # Test names come from the tests' own name generators; CTest must not append printed parameter
  # values (raw bytes that change between runs) to them.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ENVIRONMENT "HHS_TEST=1")
endfunction()
