# kx_library(<name> SOURCES ... [DEPS ...]): one library per source folder, shared or static (KX_SHARED_LIBS).
function(kx_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(KX_SHARED_LIBS)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  # The files of a library compile in batches: shared headers are parsed, and their inline code
  # generated, once per batch.
  if(KX_LIB_UNITY_BATCH GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KX_LIB_UNITY_BATCH})
  endif()
endfunction()

# kx_test(<name> SOURCES ... [DEPS ...] [LABELS ...]): a GoogleTest program whose cases CTest lists one by one.
function(kx_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Tests find their fixtures and the installation files (res/, config/) through this.
  target_compile_definitions(${name} PRIVATE KX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The test files themselves at -Og: the code under test keeps the build's optimisation, and the
  # tests' own code (long test bodies of assertions) compiles in about a quarter less time than at -O1.
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${name} PRIVATE -Og)
  endif()
  # Unity build: the test files of a program compile in batches, parsing GoogleTest and the shared
  # headers once per batch instead of once per file.
  if(KX_TEST_UNITY_BATCH GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KX_TEST_UNITY_BATCH})
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # Unit tests keep the UI library headless even where a display is there.
  set(env "")
  if(ARG_LABELS STREQUAL "unit")
    set(env "KX_UI_HEADLESS=1")
  endif()
  # A screen road on a busy machine (the whole suite at -j of the cores) takes up to twice its quiet time:
  # the longest pass 170 s quiet and 240 s at load 11.
  set(timeout 300)
  if(ARG_LABELS STREQUAL "integration")
    set(timeout 600)
  endif()
  # Sanitized builds run several times slower (a screen road takes 200-400 s under ThreadSanitizer):
  # there a test has four times as long, as the tests' own waits have (kTestWaitScale).
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    set(timeout 1200)
  endif()
  # A unit program runs in shards, a process each (one for every eight test files, at most eight): a
  # process of its own for each case spent most of the unit tests' time in the loader (~0.25 s a start, the
  # web engine's libraries among the objects). Each case of the other programs is a test of its own, so
  # that a screen road is timed and run again alone. `-DKX_UNIT_CASES=ON` lists the unit cases one by one too.
  if(ARG_LABELS STREQUAL "unit" AND NOT KX_UNIT_CASES)
    list(LENGTH ARG_SOURCES files)
    math(EXPR shards "(${files} + 7) / 8")
    if(shards GREATER 8)
      set(shards 8)
    endif()
    math(EXPR last "${shards} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}/${shard} COMMAND ${name} --gtest_also_run_disabled_tests)
      set_tests_properties(${name}/${shard} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${timeout}
        ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
    endforeach()
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${timeout} ENVIRONMENT "${env}")
endfunction()

# kx_embed_resources(<target> <dir> <symbol>): compiles the files of <dir> into <target> as a
# SOUI::ResourceModule named <symbol> (declare it `extern SOUI::ResourceModule <symbol>;`).
function(kx_embed_resources target dir symbol)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${dir}/*/*")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DRES_DIR=${dir} -DOUT=${out} -DSYMBOL=${symbol} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedResources.cmake
    DEPENDS ${inputs} ${CMAKE_SOURCE_DIR}/cmake/EmbedResources.cmake
    COMMENT "Embedding resources of ${dir}")
  target_sources(${target} PRIVATE "${out}")
endfunction()

# kx_line_tables_only(): line tables only (-g1) for the targets of the calling folder in RelWithDebInfo builds
# with debug information (KX_DEBUG_INFO).
# Backtraces and sanitizer reports keep their files and lines; a debugger shows no locals. Full debug
# information of long test bodies costs about a tenth of their compile time.
macro(kx_line_tables_only)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND KX_DEBUG_INFO)
    add_compile_options(-g1)
  endif()
endmacro()
