# kdv_module(<name> [SOURCES ...] [DEPS ...]): the library kdv_<name> of src/<name>/.
# Headers are included as "<module>/<file>.h" from src/.
function(kdv_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  if(M_SOURCES)
    add_library(kdv_${name} STATIC ${M_SOURCES})
    target_include_directories(kdv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(kdv_${name} PUBLIC ${M_DEPS})
  else()
    add_library(kdv_${name} INTERFACE)
    target_include_directories(kdv_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(kdv_${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# kdv_test(<name> SOURCES ... [DEPS ...] [LABEL unit|e2e]): a GoogleTest program;
# its cases are registered with CTest under the label (unit by default).
function(kdv_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} kdv_test_support GTest::gmock_main Threads::Threads)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()
