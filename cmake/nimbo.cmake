# Shared build settings and the helpers every folder uses.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # The base directory lets a fresh clone in another folder reuse the cache.
  set(NIMBO_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${NIMBO_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${NIMBO_LAUNCHER})
endif()

# Recorded source paths (__FILE__, debug info) are relative to the repository root, also when
# ccache has turned the compiler's paths relative to the build folder.
file(RELATIVE_PATH NIMBO_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/+$" "" NIMBO_SOURCE_FROM_BUILD "${NIMBO_SOURCE_FROM_BUILD}")
add_compile_options(
  -Wall -Wextra -g -fno-omit-frame-pointer
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
  -ffile-prefix-map=${NIMBO_SOURCE_FROM_BUILD}/=
  -ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/)

# Every build links some 150 programs, each with its own copy of the common libraries: their
# debug sections are compressed (a third of the size; gdb and the backtrace naming read them) and
# their relative relocations packed, so the build folders stay a few GiB.
include(CheckLinkerFlag)
foreach(flag -Wl,--compress-debug-sections=zlib -Wl,-z,pack-relative-relocs)
  string(MAKE_C_IDENTIFIER "NIMBO_LINKER_HAS${flag}" flag_known)
  check_linker_flag(CXX ${flag} ${flag_known})
  if(${flag_known})
    add_link_options(${flag})
  endif()
endforeach()

# NIMBO_SANITIZE=address,undefined or thread builds the whole tree under those sanitizers, with
# NIMBO_SANITIZED defined so code can keep out what a sanitizer cannot run (ifunc resolvers).
set(NIMBO_SANITIZE "" CACHE STRING "Sanitizers for the whole build (e.g. address,undefined or thread)")
if(NIMBO_SANITIZE)
  # Line tables are enough for the reports' stacks, and keep the builds' size and memory down;
  # -O1 (after the build type's -O2, so it wins) compiles a third faster and keeps the stacks whole.
  add_compile_options(-fsanitize=${NIMBO_SANITIZE} -g1 -O1)
  # Instrumented code is twice the size: each program keeps only the functions it reaches.
  if(NOT APPLE)
    add_compile_options(-ffunction-sections -fdata-sections)
    add_link_options(-Wl,--gc-sections)
  endif()
  if(NIMBO_SANITIZE MATCHES "thread")
    # Asio's fenced blocks warn in every unit that posts work; its queues are guarded by mutexes,
    # which the sanitizer does see.
    add_compile_options(-Wno-tsan)
  endif()
  if(NIMBO_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  add_compile_definitions(NIMBO_SANITIZED=1)
  add_link_options(-fsanitize=${NIMBO_SANITIZE})
endif()

# NIMBO_COMPILE_JOBS caps the parallel compile jobs of a Ninja build (a sanitizer's compile units
# need up to 3 GiB each), whatever -j says; links share the cap.
set(NIMBO_COMPILE_JOBS "" CACHE STRING "Most compile and link jobs at once (Ninja job pool); empty: no cap")
if(NIMBO_COMPILE_JOBS)
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS nimbo_compile=${NIMBO_COMPILE_JOBS})
  set(CMAKE_JOB_POOL_COMPILE nimbo_compile)
  set(CMAKE_JOB_POOL_LINK nimbo_compile)
endif()

find_package(Boost 1.81.0 EXACT REQUIRED CONFIG)
find_package(Threads REQUIRED)

# The build target's platform text, as the Rust-style triple the plugin file names carry.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" NIMBO_ARCH)
if(APPLE)
  set(NIMBO_TARGET_TRIPLE "${NIMBO_ARCH}-apple-darwin")
  set(NIMBO_PLUGIN_SUFFIX ".dylib")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(NIMBO_TARGET_TRIPLE "${NIMBO_ARCH}-unknown-linux-gnu")
  set(NIMBO_PLUGIN_SUFFIX ".so")
else()
  message(FATAL_ERROR "unsupported platform ${CMAKE_SYSTEM_NAME}")
endif()

# Every deliverable, the schema library and the test programs land in one folder,
# so each finds the others through $ORIGIN.
set(NIMBO_OUTPUT_DIR ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${NIMBO_OUTPUT_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${NIMBO_OUTPUT_DIR})
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_BUILD_RPATH "$ORIGIN")
set(CMAKE_INSTALL_RPATH "$ORIGIN")

# nimbo_library(<target> [DEPS <targets>...] [PRIVATE_INCLUDES <dirs>...])
# A static, PIC common library made of every source below src/, with src/common as include root.
function(nimbo_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_INCLUDES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src/common)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    target_include_directories(${target} PRIVATE ${ARG_PRIVATE_INCLUDES})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src/common)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# nimbo_tests(<prefix> DEPS <targets>... [SUPPORT <support targets>...])
# One test program per tests/*.cpp beside the library, named <prefix>-<file stem>; each case is
# registered with CTest. Helpers shared by a library's tests live in tests/support/: they are
# compiled once into the object library <prefix>-support and linked whole into every program, so
# their test environments still register. SUPPORT links other folders' support libraries too.
function(nimbo_tests prefix)
  cmake_parse_arguments(ARG "" "" "DEPS;SUPPORT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  set(test_deps ${ARG_DEPS} GTest::gtest GTest::gmock)
  set(support_libraries ${ARG_SUPPORT})
  if(support)
    add_library(${prefix}-support OBJECT ${support})
    target_include_directories(${prefix}-support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                        ${CMAKE_SOURCE_DIR}/test-support/common)
    target_link_libraries(${prefix}-support PUBLIC ${test_deps} ${ARG_SUPPORT})
    list(PREPEND support_libraries ${prefix}-support)
  endif()
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    set(target ${prefix}-${stem})
    add_executable(${target} ${source})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                 ${CMAKE_SOURCE_DIR}/test-support/common)
    # Object libraries give their objects only to the targets that name them directly.
    target_link_libraries(${target} PRIVATE ${support_libraries} ${test_deps} GTest::gtest_main)
    # gtest_discover_tests flattens a list-valued ENVIRONMENT, so the variables come through
    # the executor instead.
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
      "${CMAKE_COMMAND};-E;env;NIMBO_SOURCE_DIR=${CMAKE_SOURCE_DIR};NIMBO_BIN_DIR=${NIMBO_OUTPUT_DIR}")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()

# nimbo_benchmarks(<target> DEPS <targets>...)
# One benchmark program of every benchmarks/*.cpp beside the library; built, not run by CTest.
function(nimbo_benchmarks target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/benchmarks/*.cpp)
  # Figures measured under a sanitizer mean nothing: its builds leave the benchmarks out.
  if(NOT sources OR NIMBO_SANITIZE)
    return()
  endif()
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/test-support/common)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# NIMBO_FUZZ builds the fuzz targets with libFuzzer (Clang; every library gets the coverage
# instrumentation). Each build folder lists its fuzz targets with their corpus folders, one
# "<target> <corpus>" a line, in fuzz-targets.txt.
option(NIMBO_FUZZ "Build the fuzz targets with libFuzzer (Clang)" OFF)
if(NIMBO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
set(NIMBO_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
file(WRITE ${NIMBO_FUZZ_LIST} "")

# nimbo_fuzz_targets(<prefix> DEPS <targets>...)
# One fuzz target per fuzz/<stem>_fuzz.cpp beside the library, named <prefix>-<stem> ("_" as "-"),
# with its seeds and past findings in fuzz/corpus/<stem>/. With NIMBO_FUZZ it links libFuzzer;
# otherwise it links a main that replays the corpus, registered with CTest as FuzzCorpus.<stem>.
function(nimbo_fuzz_targets prefix)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" stem ${stem})
    string(REPLACE "_" "-" name ${stem})
    set(target ${prefix}-${name})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${stem})
    add_executable(${target} ${source})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/test-support/common)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
    if(NIMBO_FUZZ)
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
      file(APPEND ${NIMBO_FUZZ_LIST} "${target} ${corpus}\n")
    else()
      target_link_libraries(${target} PRIVATE nimbo-fuzz-replay)
      add_test(NAME FuzzCorpus.${stem} COMMAND ${target} ${corpus})
    endif()
  endforeach()
endfunction()

# nimbo_deliverable_flags(<target> [EXPORTS <glob patterns>...])
# A shared deliverable keeps its copies of the common libraries to itself: only symbols that match
# EXPORTS (its C entry points) are visible. Hidden visibility alone is not enough, since inline and
# template statics of the standard library and Boost would otherwise bind to the host's copies.
function(nimbo_deliverable_flags target)
  cmake_parse_arguments(ARG "" "" "EXPORTS" ${ARGN})
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  if(ARG_EXPORTS)
    list(JOIN ARG_EXPORTS "; " patterns)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(WRITE ${script} "{\n  global: ${patterns};\n  local: *;\n};\n")
    target_link_options(${target} PRIVATE -Wl,--version-script=${script})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  endif()
endfunction()
