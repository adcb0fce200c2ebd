# Precompiled headers: the standard library, Poco's base and the test and benchmark frameworks are
# parsed once per build instead of once per file. Three donor targets each build one precompiled
# header; every other C++ target reuses the one of its kind (kx_precompile_headers(), called once all
# targets exist, so targets added later get theirs without a line of their own):
#   targets linking GoogleTest         kx_pch_test:   the common headers and <gtest/gtest.h>
#   targets linking Google Benchmark   kx_pch_bench:  the common headers and <benchmark/benchmark.h>
#   every other target                 kx_pch_common: the common headers
# Only third-party and standard headers go in: the project's own headers stay where they are included,
# so the layers and the include check mean what they say.
#
# GCC uses a precompiled header only where the file being compiled defines the same macros (it warns
# through -Winvalid-pch and parses the headers instead otherwise), so every target gets the definitions
# of Poco's imported target, which most already have through their libraries; they only name the glibc
# feature set that g++ enables anyway. Clang refuses such a mismatch outright, and the fuzzing build
# (clang) adds flags per target: there the option is off by default.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(kx_pch_default ON)
else()
  set(kx_pch_default OFF)
endif()
option(KX_PRECOMPILED_HEADERS "Precompile the standard and third-party headers (see cmake/Precompiled.cmake)"
       ${kx_pch_default})

set(KX_PCH_COMMON
  <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional> <set> <sstream>
  <string> <string_view> <unordered_map> <utility> <vector>
  <Poco/Foundation.h> <Poco/LocalDateTime.h>)

# The definitions every target is compiled with, so that all of them can share the precompiled headers.
function(kx_pch_definitions target)
  target_compile_definitions(${target} PRIVATE
    $<TARGET_PROPERTY:Poco::Foundation,INTERFACE_COMPILE_DEFINITIONS>)
endfunction()

# kx_pch_donor(<name> <headers> [<libraries>]): the target that builds one precompiled header.
function(kx_pch_donor name headers)
  set(src "${CMAKE_BINARY_DIR}/pch/${name}.cpp")
  file(CONFIGURE OUTPUT "${src}" CONTENT "// Builds the precompiled header of ${name}.\n")
  add_library(${name} OBJECT "${src}")
  target_link_libraries(${name} PRIVATE ${ARGN})
  kx_pch_definitions(${name})
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

if(KX_PRECOMPILED_HEADERS)
  kx_pch_donor(kx_pch_common "${KX_PCH_COMMON}")
  if(KX_BUILD_TESTS)
    kx_pch_donor(kx_pch_test "${KX_PCH_COMMON};<gtest/gtest.h>" GTest::gtest)
  endif()
  if(KX_BUILD_BENCH)
    kx_pch_donor(kx_pch_bench "${KX_PCH_COMMON};<benchmark/benchmark.h>" benchmark::benchmark)
  endif()
endif()

function(kx_pch_targets_of dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kx_pch_targets_of("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# kx_precompile_headers(): gives every C++ target of the tree the precompiled header of its kind.
function(kx_precompile_headers)
  if(NOT KX_PRECOMPILED_HEADERS)
    return()
  endif()
  kx_pch_targets_of("${CMAKE_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    if(target MATCHES "^kx_pch_")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
      continue()
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(TARGET kx_pch_test AND "GTest::gtest" IN_LIST libs)
      set(donor kx_pch_test)
    elseif(TARGET kx_pch_bench AND ("benchmark::benchmark" IN_LIST libs OR "benchmark::benchmark_main" IN_LIST libs))
      set(donor kx_pch_bench)
    else()
      set(donor kx_pch_common)
    endif()
    kx_pch_definitions(${target})
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endforeach()
endfunction()
